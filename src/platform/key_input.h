// Raw key bytes from standard input or from a script, with the timeout the
// key decoder needs to tell a lone Esc from the start of a sequence.
#ifndef OBL_PLATFORM_KEY_INPUT_H_
#define OBL_PLATFORM_KEY_INPUT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace obl {

// Results of ReadInputByte besides a byte (0..255).
inline constexpr int kInputTimeout = -1;  // nothing arrived within the timeout
inline constexpr int kInputEnd = -2;      // end of the keys (piped input or script)
inline constexpr int kInputBreak = -3;    // the break flag is set (Ctrl-C)
inline constexpr int kInputResumed = -4;  // the process was stopped and continued (TakeResumed)

// Keys for tests: bytes that arrive at once, except where a pause stands.
// A pause lasts longer than any timeout: a read with a timeout returns
// kInputTimeout there once, a read without one just goes on.
struct KeyScript {
  std::string bytes;
  std::vector<size_t> pauses;  // byte positions a pause comes before, ascending
};

// Appends bytes to a script; AddPause then puts a pause after them.
void AddKeys(KeyScript& script, std::string_view bytes);
void AddPause(KeyScript& script);

struct ByteSource {
  int fd = -1;  // read when not scripted (usually 0)
  bool scripted = false;
  KeyScript script;
  size_t pos = 0;         // next script byte
  size_t next_pause = 0;  // index into script.pauses
  bool ended = false;     // the end was seen (it is sticky)
};

ByteSource FileByteSource(int fd);
ByteSource ScriptByteSource(KeyScript script);

// The next byte; waits at most timeout_ms (-1: no limit). A set break flag
// wins over waiting bytes. Read errors other than EINTR count as the end.
int ReadInputByte(ByteSource& source, int timeout_ms);
// True when a byte can be read without waiting.
bool InputByteWaiting(ByteSource& source);

}  // namespace obl

#endif  // OBL_PLATFORM_KEY_INPUT_H_
