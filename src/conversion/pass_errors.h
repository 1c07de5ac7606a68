// The errors of the conversion pass, worded in one place so that its fast
// and its reference path report a fault alike: code, operation, input line
// and words.
#ifndef OBL_CONVERSION_PASS_ERRORS_H_
#define OBL_CONVERSION_PASS_ERRORS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "numbers/number_text.h"
#include "platform/run_error.h"
#include "projection/geometry.h"

namespace obl {

// A piece of the input as a message shows it: in quotes, at most 40
// characters, control and non-ASCII bytes as '?', "..." after a longer text.
std::string QuoteInput(std::string_view text);

// What a first line tells of a file that is no ASCII drawing.
enum class OtherFileKind {
  kBinaryDxf,       // the first line is "AutoCAD Binary DXF"
  kUtf16,           // the file starts with a UTF-16 byte order mark
  kDwg,             // the file starts with a DWG drawing's version, "AC1015" and the like
  kNoGroupCode,     // the first line (a byte order mark left off) is no group code
  kBlankFirstLine,  // the same, the line being empty or only blanks and tabs
};

// Error 108 on line 1. `first` is the first line (or its first piece) with
// any UTF-8 byte order mark left off: the DWG version comes from it, and
// a line that is no group code is quoted from it.
[[nodiscard]] RunError OtherFileKindError(const std::string& file, OtherFileKind kind,
                                          std::string_view first = {});

// Error 106 on the value line `line`, naming the token.
// REQUIRES: status != TokenStatus::kOk.
[[nodiscard]] RunError BadNumberError(const std::string& file, uint64_t line, TokenStatus status,
                                      std::string_view token);

// Error 107 on `line`, a line where a group code belongs.
[[nodiscard]] RunError NotAGroupCodeError(const std::string& file, uint64_t line,
                                          std::string_view text);

// Error 107 on the X code line of the point of group 10 + digit, when the
// input ends before its six lines are read.
[[nodiscard]] RunError EndsInsidePointError(const std::string& file, uint64_t x_code_line,
                                            int digit);

// Error 107 on the X code line of the point of group 10 + digit, whose
// code line `code_line` (holding text) is not group `expected`; the words
// point to --explode, which reads such points.
[[nodiscard]] RunError WrongGroupError(const std::string& file, uint64_t x_code_line, int digit,
                                       int expected, uint64_t code_line, std::string_view text);

// Error 200, 205 or 207 for a point (its X code line) whose projection
// failed; an ok RunError for ProjectionStatus::kOk.
[[nodiscard]] RunError ProjectionError(const std::string& file, uint64_t x_code_line,
                                       ProjectionStatus status);

}  // namespace obl

#endif  // OBL_CONVERSION_PASS_ERRORS_H_
