// What the pass notes on its way through a drawing that its point rewrite
// draws wrong: INSERTs of blocks that hold geometry (the blocks stay in plan
// view), entities with an extrusion other than (0, 0, 1) (their points are
// in their own coordinate system), ARCs (their angles do not follow a turned
// or mirrored drawing) and entities with a thickness. The output is the same
// whatever is noted; the programs warn after the run.
//
// The rules, which the reference path (reference_pass.h) reads plainly:
// - Code and value lines alternate from the first line on. A value is its
//   line with the blanks and tabs around it left off; a value of more than
//   kMaxNotedValue characters is not looked at (names are at most 255).
// - Before the entity section, a group 0 BLOCK starts a block, whose name is
//   the first group 2 after it. The block holds geometry when, before its
//   group 0 ENDBLK (or an ENDSEC), a group 0 other than ATTDEF follows the
//   name. Names are compared without regard to case, as CAD programs do.
// - In the entity section, a group 0 starts an entity: ARC is counted; an
//   INSERT whose first group 2 names a block with geometry is counted. An
//   entity is counted once for an extrusion when one of its groups 210 or
//   220 is a number other than 0, or a 230 one other than 1; once for a
//   thickness when a group 39 is a number other than 0. A value that is no
//   number (ParseNumberToken) is passed over.
#ifndef OBL_CONVERSION_DRAWING_NOTES_H_
#define OBL_CONVERSION_DRAWING_NOTES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace obl {

struct TroubleCounts {
  uint64_t inserts = 0;   // INSERTs of blocks with geometry
  uint64_t extruded = 0;  // entities with an extrusion other than (0, 0, 1)
  uint64_t arcs = 0;      // ARCs
  uint64_t thick = 0;     // entities with a thickness
  bool operator==(const TroubleCounts&) const = default;
};

inline constexpr size_t kMaxNotedValue = 255;

// The value of a whole value line as the notes see it: blanks and tabs
// around it left off; nothing when it is longer than kMaxNotedValue.
[[nodiscard]] std::optional<std::string_view> NotedValue(std::string_view line);

// NotedValue of a line fed piece by piece, in constant memory.
struct NotedValueText {
  char kept[kMaxNotedValue];
  size_t size = 0;
  uint64_t blanks = 0;  // blanks and tabs after the kept text, not yet kept
  bool too_long = false;

  void Feed(std::string_view piece);
  std::optional<std::string_view> Value() const {
    if (too_long) return std::nullopt;
    return std::string_view(kept, size);
  }
};

// The key a block name is looked up by: in capitals.
[[nodiscard]] std::string BlockNameKey(std::string_view name);

// The blocks before the entity section, fed its lines one by one.
class BlockNotes {
 public:
  std::unordered_set<std::string> with_geometry;  // BlockNameKey of each

  // Whether the next line is a code line, and if not, whether its value is
  // looked at (of a group 0, or the group 2 that names a block).
  bool ExpectsCode() const { return expect_ == Expect::kCode; }
  bool WantsValue() const { return expect_ == Expect::kValue0 || expect_ == Expect::kName; }
  // A code line, with its group number if it is one.
  void Code(std::optional<int> code);
  // A value line; value is NotedValue of it, looked at when WantsValue().
  void Value(std::optional<std::string_view> value);

 private:
  enum class Expect { kCode, kValue, kValue0, kName };
  enum class Block { kOutside, kHead, kBody };
  Expect expect_ = Expect::kCode;
  Block block_ = Block::kOutside;
  std::optional<std::string> name_;
};

// The entities, fed their groups but for the points.
class EntityNotes {
 public:
  EntityNotes(const std::unordered_set<std::string>* blocks_with_geometry, TroubleCounts* counts)
      : blocks_with_geometry_(blocks_with_geometry), counts_(counts) {}

  // A group 0, whose value line is `line` (whole): a new entity. Inline,
  // for the in-buffer path: only ARC and INSERT are looked at further, and
  // their lines start with their letter or a blank.
  void EntityLine(std::string_view line) {
    seen_ = 0;
    if (line.empty()) return;
    const char c = line[0];
    if (static_cast<unsigned char>(c) <= ' ' || c == 'A' || c == 'I') Entity(NotedValue(line));
  }
  // A group 0, whose value is NotedValue of its line.
  void Entity(std::optional<std::string_view> name);
  // Whether the value of a group of this code is looked at. Inline: the
  // in-buffer path asks for every group.
  // Group 2 is wanted in any entity (Value passes over it outside an
  // INSERT): one bit test is cheaper than a look at the entity.
  static bool Wants(int code) {
    constexpr uint64_t kLow = (1ULL << 2) | (1ULL << 39);
    // Negative codes (-5, say) take the second test, and fail it.
    return static_cast<unsigned>(code) < 64 ? (kLow >> code) & 1
                                            : static_cast<unsigned>(code - 210) <= 20;
  }
  void Value(int code, std::optional<std::string_view> value);
  // Value for a whole value line.
  void ValueLine(int code, std::string_view line);

 private:
  const std::unordered_set<std::string>* blocks_with_geometry_;
  TroubleCounts* counts_;
  // What is known of the entity, cleared by one store at each group 0.
  static constexpr unsigned char kInsert = 1;    // an INSERT whose block name is still to come
  static constexpr unsigned char kExtruded = 2;  // counted for its extrusion
  static constexpr unsigned char kThick = 4;     // counted for its thickness
  unsigned char seen_ = 0;
};

// One line for each kind of trouble counted, for after "PROGRAM: NAME: ".
// ARCs are trouble only without the arcs option.
[[nodiscard]] std::vector<std::string> DescribeTrouble(const TroubleCounts& counts,
                                                       bool arcs_option);

}  // namespace obl

#endif  // OBL_CONVERSION_DRAWING_NOTES_H_
