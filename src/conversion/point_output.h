// The point output: a projected point on its way out, written as its six
// lines straight into the output buffer, and the cache of the number lines
// of recent points.
#ifndef OBL_CONVERSION_POINT_OUTPUT_H_
#define OBL_CONVERSION_POINT_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "conversion/group_lines.h"
#include "numbers/number_text.h"
#include "platform/text_file.h"
#include "projection/projection.h"

namespace obl {

// A projected point on its way out. The pass writes each point while it
// reads the next one: formatting reads the bits of each long double, and
// reading them right after the FPU stored them stalls the processor (such a
// store cannot be forwarded to an integer load), by about as long as the
// formatting itself.
struct ProjectedPoint {
  // How its code lines go out: as words, each line with CR LF in the low
  // code_sizes[i] bytes of code_words[i], when all are that short (the usual
  // case); else as the lines code_x, code_y and code_z hold.
  enum class CodeLines { kWords, kSaved };
  CodeLines code_lines = CodeLines::kWords;
  uint64_t code_words[3];
  size_t code_sizes[3];
  SavedLine code_x, code_y, code_z;
  // Where its three number lines come from:
  // - kWritten: formatted from written;
  // - kDecimals: its value lines are short decimals (keys, see
  //   ReadShortDecimalLine): X and Y are formatted from written, the depth
  //   from its decimal, and the lines go into the PointCache;
  // - kMillionths: short decimals too, with the lines of X and Y made from
  //   their millionths (see SureCoordinateMillionths; written is not set);
  // - kCached: the PointCache had them, in text (written is not set).
  enum class Numbers { kWritten, kDecimals, kMillionths, kCached };
  Numbers numbers = Numbers::kWritten;
  Point4 read;  // the values ReadUsualCoordinate read itself (tokens of another form)
  long double written[3];
  CoordinateLineWords xy_lines[2];  // of kMillionths
  uint64_t keys[3];
  char text[3 * 16];
};

// Copies the 48 bytes of three number lines as three 16-byte blocks (a
// single 48-byte memcpy of unaligned buffers becomes a slow string move).
inline void CopyNumberLines(char* to, const char* from) {
  std::memcpy(to, from, 16);
  std::memcpy(to + 16, from + 16, 16);
  std::memcpy(to + 32, from + 32, 16);
}

// A code line of at most 6 bytes (8 readable at data) with CR LF, in the
// low bytes of a word.
inline uint64_t CodeLineWord(const char* data, size_t size) {
  uint64_t word;
  std::memcpy(&word, data, 8);
  return (word & ((1ULL << (8 * size)) - 1)) | (0x0A0DULL << (8 * size));
}

// Sets the code words of a point from its saved code lines.
void SetCodeWords(ProjectedPoint* point);

// Where a point's depth comes from: the value line that holds it (0 to 2)
// and whether it is written negated (the depth flip).
struct DepthSource {
  int axis = 2;
  bool negated = false;
};

// The number lines of recent points by the decimals of their value lines.
// A mesh of 3DFACEs lists each inner corner once for every face that meets
// there, a few faces apart, so in such drawings most points come again. The
// lines depend only on the values, which equal decimals share, so a point
// found here is neither projected nor formatted. Only points whose three
// lines have the 16-byte short form are kept. 256 slots stay in the
// first-level data cache.
struct PointCache {
  static constexpr int kSlotBits = 8;
  struct Slot {
    uint64_t keys[3] = {kNoShortDecimal, kNoShortDecimal, kNoShortDecimal};
    char text[3 * 16];
  };
  Slot slots[1 << kSlotBits];

  static size_t SlotOf(const uint64_t keys[3]) {
    const uint64_t mixed = keys[0] * 0x9E3779B97F4A7C15ULL + keys[1] * 0xC2B2AE3D27D4EB4FULL +
                           keys[2] * 0x165667B19E3779F9ULL;
    return static_cast<size_t>(mixed >> (64 - kSlotBits));
  }
  // Copies the point's lines into text if they are here.
  bool Find(const uint64_t keys[3], char* text) const {
    const Slot& slot = slots[SlotOf(keys)];
    if (slot.keys[0] != keys[0] || slot.keys[1] != keys[1] || slot.keys[2] != keys[2]) {
      return false;
    }
    CopyNumberLines(text, slot.text);
    return true;
  }
  void Add(const uint64_t keys[3], const CoordinateLineWords lines[3]) {
    Slot& slot = slots[SlotOf(keys)];
    std::memcpy(slot.keys, keys, sizeof slot.keys);
    for (int i = 0; i < 3; ++i) StoreLineWords(slot.text + 16 * i, lines[i]);
  }
  void Add(const uint64_t keys[3], const char* text) {
    Slot& slot = slots[SlotOf(keys)];
    std::memcpy(slot.keys, keys, sizeof slot.keys);
    CopyNumberLines(slot.text, text);
  }
};

// The point's six lines. False when the writer failed (out.error tells).
[[nodiscard]] bool WritePoint(OutputBuffer& out, const ProjectedPoint& point, PointCache& cache,
                              const DepthSource& depth);

// The point read last, written when the next line is not a point's or the
// pass ends, or after the next point is read.
struct PendingPoint {
  ProjectedPoint slots[2];
  ProjectedPoint* waiting = nullptr;
  int next = 0;
  PointCache cache;
  DepthSource depth;

  ProjectedPoint* Free() { return &slots[next]; }
  // Writes the waiting point, if any. False when the writer failed.
  [[nodiscard]] bool Flush(OutputBuffer& out) {
    ProjectedPoint* const point = waiting;
    waiting = nullptr;
    return point == nullptr || WritePoint(out, *point, cache, depth);
  }
  // The point in Free() is read: the one before it goes out. False when
  // the writer failed.
  [[nodiscard]] bool Push(OutputBuffer& out) {
    const bool written = Flush(out);
    waiting = &slots[next];
    next ^= 1;
    return written;
  }
};

}  // namespace obl

#endif  // OBL_CONVERSION_POINT_OUTPUT_H_
