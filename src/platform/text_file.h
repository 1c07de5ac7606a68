// Text files over POSIX descriptors: open, create, buffered line reading and
// buffered writing, close. Every operation reports failure as a RunError.
// A call cut short by a signal is made again, unless the break flag is set
// (terminal.h): then it fails with EINTR, which obl takes for the break.
//
// Lines end at CR LF, at CR alone or at LF alone; a Ctrl-Z (26) ends the
// input wherever it stands, and nothing from it on is read. Lines of any
// length are delivered whole or, when longer than the buffer, in pieces, so
// memory stays constant.
#ifndef OBL_PLATFORM_TEXT_FILE_H_
#define OBL_PLATFORM_TEXT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/line_scan.h"
#include "platform/run_error.h"

namespace obl {

struct TextFile {
  int fd = -1;
  std::string name;      // as shown in messages
  bool owned = false;    // closed by CloseTextFile (not for standard input/output)
  bool created = false;  // made by CreateTextFileKeepingContent: it was not there before
  // If set, WriteBytes hands each run of bytes it has written to this too,
  // in order (obl-convert --render reads its own output as it goes).
  void (*on_written)(void* context, const char* data, size_t size) = nullptr;
  void* on_written_context = nullptr;
  // If set, ReadBytes takes its bytes from this and WriteBytes hands them to
  // this, instead of the descriptor: a text held in memory (the parallel
  // pass's chunks). read_from sets *got to 0 at the end.
  RunError (*read_from)(void* context, char* buffer, size_t capacity, size_t* got) = nullptr;
  void (*write_to)(void* context, const char* data, size_t size) = nullptr;
  void* memory_context = nullptr;
};

// Opens path for reading; "-" is standard input.
RunError OpenTextFileForReading(const std::string& path, TextFile* file);
// Creates path or empties it, for writing; "-" is standard output.
RunError CreateTextFile(const std::string& path, TextFile* file);
// Creates path if it is missing, for writing, but keeps what it holds until
// EmptyTextFile: a run stopped before its pass leaves an earlier file whole.
// An existing path is opened as it is: a symbolic link leads to its target
// and stays a link. file->created tells that this call made the file (never
// for a file reached through a link); from then until RemoveUnwrittenFile or
// KeepCreatedFile, a fatal signal removes the file while it is still empty
// (SetEmergencyRemoval, terminal.h).
RunError CreateTextFileKeepingContent(const std::string& path, TextFile* file);
// For a file that CreateTextFileKeepingContent made: removes it if it is
// still empty and its name still leads to it, so that a run ending before
// it wrote leaves no new empty file behind. True when removed. Anything
// else (an earlier file, a written one) is left alone.
bool RemoveUnwrittenFile(TextFile* file);
// For a file that CreateTextFileKeepingContent made: it stays, empty or not.
void KeepCreatedFile(TextFile* file);
// Unlinks path when it leads to the regular file open on fd and that file
// is empty. Async-signal-safe.
bool UnlinkIfEmpty(int fd, const char* path);
RunError EmptyTextFile(TextFile& file);
RunError CloseTextFile(TextFile* file);

// Reads up to capacity bytes; *got is 0 at the end of the file.
RunError ReadBytes(TextFile& file, char* buffer, size_t capacity, size_t* got);
// Writes all of data. A write that stores fewer bytes than asked because the
// disk is full is error 101.
RunError WriteBytes(TextFile& file, const char* data, size_t size);

inline constexpr size_t kDefaultBufferBytes = 1 << 20;

// Both buffers keep this many readable bytes past their capacity, so short
// copies and scans can move whole 16- and 32-byte blocks.
inline constexpr size_t kBufferSlack = 64;

// A piece of a line: the whole line unless `continues`, in which case the
// next NextLine returns the rest of the same line.
struct LineView {
  const char* data = nullptr;
  size_t size = 0;
  bool continues = false;

  std::string_view text() const { return {data, size}; }
};

struct LineReader {
  TextFile* file = nullptr;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  size_t pos = 0;          // first byte not yet returned
  size_t end = 0;          // end of the bytes held
  bool file_done = false;  // the file (or a Ctrl-Z) gave its last byte
  bool skip_lf = false;    // the last line ended with a CR at the buffer's end
  bool in_long_line = false;
  uint64_t line_number = 0;  // the line last returned, from 1
  uint64_t bytes_read = 0;
  RunError error;
  // Called after each read from the file (a progress display, a check for
  // the break); may be null. Returning false stops the reading: the reader
  // fails with EINTR, as a read that the break cut short does.
  bool (*on_read)(void* context, uint64_t bytes_read) = nullptr;
  void* on_read_context = nullptr;
};

// A line no longer than kMinBufferBytes always comes whole, so keywords and
// group codes are never split; smaller capacities are raised to it.
inline constexpr size_t kMinBufferBytes = 64;
void InitLineReader(LineReader* reader, TextFile* file, size_t capacity = kDefaultBufferBytes);

// The next line (or piece of a long line). False at the end of the input or
// on a read error (then reader->error is set). The line's data stays valid
// until the next call and has kBufferSlack readable bytes after it.
[[nodiscard]] bool NextLineSlow(LineReader& reader, LineView* line);

[[nodiscard]] __attribute__((always_inline)) inline bool NextLine(LineReader& r, LineView* line) {
  if (!r.skip_lf && !r.in_long_line) {
    char* base = r.buffer.get();
    const char* hit = FindLineSpecial(base + r.pos, base + r.end);
    // The usual case: a whole line and its end in the buffer.
    if (hit + 1 < base + r.end && *hit != 26) {
      line->data = base + r.pos;
      line->size = static_cast<size_t>(hit - line->data);
      line->continues = false;
      ++r.line_number;
      r.pos = static_cast<size_t>(hit - base) + 1;
      if (*hit == '\r' && base[r.pos] == '\n') ++r.pos;
      return true;
    }
  }
  return NextLineSlow(r, line);
}

// The bytes the reader holds from its next line on, for a reader of the
// lines themselves (the conversion's in-buffer path); empty unless the
// reader stands at the start of a line (not inside a long one, not after a
// CR whose LF may still come). kBufferSlack readable bytes follow them.
inline std::span<const char> HeldBytes(const LineReader& r) {
  if (r.skip_lf || r.in_long_line) return {};
  return {r.buffer.get() + r.pos, r.end - r.pos};
}

// Moves the reader past `lines` whole lines of HeldBytes, which end just
// before next.
inline void SkipHeldLines(LineReader& r, const char* next, uint64_t lines) {
  r.pos = static_cast<size_t>(next - r.buffer.get());
  r.line_number += lines;
}

// The input byte at which `line`, a whole line the reader's last NextLine
// returned, begins (bytes after a Ctrl-Z, which the reader drops, count as
// read).
inline uint64_t LineOffset(const LineReader& r, const LineView& line) {
  return r.bytes_read - (r.end - static_cast<size_t>(line.data - r.buffer.get()));
}

// Moves the reader back before `line`, a whole line (not a piece of one) its
// last NextLine returned: the next NextLine returns it again. Its line end
// is read again too, so a CR whose LF has not come yet is no matter.
inline void UnreadLine(LineReader& r, const LineView& line) {
  r.pos = static_cast<size_t>(line.data - r.buffer.get());
  r.skip_lf = false;
  --r.line_number;
}

struct OutputBuffer {
  TextFile* file = nullptr;
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  size_t used = 0;
  uint64_t bytes_written = 0;
  RunError error;  // the first failure; nothing reaches the file after it
};

void InitOutputBuffer(OutputBuffer* out, TextFile* file, size_t capacity = kDefaultBufferBytes);
// Hands the buffered bytes to the system.
[[nodiscard]] bool FlushOutput(OutputBuffer& out);
[[nodiscard]] bool AppendSlow(OutputBuffer& out, const char* data, size_t size);

[[nodiscard]] inline bool Append(OutputBuffer& out, const char* data, size_t size) {
  if (out.capacity - out.used < size) return AppendSlow(out, data, size);
  std::memcpy(out.buffer.get() + out.used, data, size);
  out.used += size;
  return true;
}

// Writes text and the CR LF line end.
[[nodiscard]] inline bool AppendLine(OutputBuffer& out, const char* data, size_t size) {
  if (out.capacity - out.used < size + 2) {
    return AppendSlow(out, data, size) && AppendSlow(out, "\r\n", 2);
  }
  char* at = out.buffer.get() + out.used;
  std::memcpy(at, data, size);
  at[size] = '\r';
  at[size + 1] = '\n';
  out.used += size + 2;
  return true;
}

// AppendLine for the conversion's hot path: a line of up to 32 bytes moves as
// one fixed-size block.
// REQUIRES: 32 readable bytes at data (the lines of a LineReader and texts in
// buffers of at least 32 bytes have them).
[[nodiscard]] inline bool AppendShortLine(OutputBuffer& out, const char* data, size_t size) {
  if (size <= 32 && out.capacity - out.used >= 34) {
    char* at = out.buffer.get() + out.used;
    std::memcpy(at, data, 32);
    at[size] = '\r';
    at[size + 1] = '\n';
    out.used += size + 2;
    return true;
  }
  return AppendLine(out, data, size);
}

}  // namespace obl

#endif  // OBL_PLATFORM_TEXT_FILE_H_
