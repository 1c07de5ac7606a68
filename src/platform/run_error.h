// The one error value of obl: every failure travels up as a RunError to a
// single exit point (the fatal-error screen of obl, the message of
// obl-convert). No module ends the process on its own.
#ifndef OBL_PLATFORM_RUN_ERROR_H_
#define OBL_PLATFORM_RUN_ERROR_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace obl {

// Run-time error codes besides the system's error numbers (errno).
inline constexpr int kErrorShortWrite = 101;   // a write stored fewer bytes (disk full)
inline constexpr int kErrorBadNumber = 106;    // a value that is not a valid number
inline constexpr int kErrorBadStructure = 107; // a point without its Y and Z groups, a group code that is not a number
inline constexpr int kErrorNotAsciiDrawing = 108;  // a binary DXF or a UTF-16 file
inline constexpr int kErrorDivideByZero = 200; // incl. a line of sight parallel to the plane
inline constexpr int kErrorOutOfMemory = 203;  // more memory needed than the process may have
inline constexpr int kErrorOverflow = 205;
inline constexpr int kErrorInvalidOperation = 207;
inline constexpr int kErrorBreak = 255;

// The failing operation, shown as the first location number of the
// fatal-error screen.
enum class Operation : int {
  kNone = 0,
  kOpen = 1,
  kCreate = 2,
  kRead = 3,
  kWrite = 4,
  kClose = 5,
  kNumber = 6,
  kProjection = 7,
  kPoint = 8,
};

struct [[nodiscard]] RunError {
  int code = 0;                      // 0: no error
  Operation operation = Operation::kNone;
  std::string file;                  // the file concerned, if any
  uint64_t line = 0;                 // 1-based input line, 0 outside the drawing pass
  std::string what;                  // what is wrong, in words

  bool ok() const { return code == 0; }
};

// A RunError for a failed system call on file, from errno (saved by the caller).
RunError SystemError(Operation operation, const std::string& file, int saved_errno,
                     const std::string& doing);

// A RunError of code at line of file (a fault in the drawing's content).
RunError ErrorAt(int code, Operation operation, const std::string& file, uint64_t line,
                 std::string what);

// text with its control characters (codes below 32, and 127) shown as '?',
// so that a name from the command line or the keyboard cannot drive the
// terminal that shows a message.
std::string PrintableText(std::string_view text);

// "FILE:LINE: what (run-time error N)"; the line is left out when it is 0,
// the file when it is empty. The file name is shown as PrintableText.
std::string DescribeRunError(const RunError& error);

}  // namespace obl

#endif  // OBL_PLATFORM_RUN_ERROR_H_
