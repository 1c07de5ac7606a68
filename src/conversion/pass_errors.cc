/*
 * Builds the conversion pass's error reports. Each error function picks an error code and an
 * operation, puts the message together and hands both to ErrorAt with the file and a line number.
 * Text taken from the input goes through QuoteInput first, so a message stays short and printable
 * whatever the file holds. The functions share no state and depend on no order of calls.
 */
#include "conversion/pass_errors.h"

#include <utility>

namespace obl {

std::string QuoteInput(std::string_view text) {
  std::string quoted = "\"";
  for (size_t i = 0; i < text.size() && i < 40; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    quoted += (c < 32 || c >= 127) ? '?' : static_cast<char>(c);
  }
  // A text of exactly 40 bytes gets no dots; one of 41 shows its first 40 and then the dots,
  // inside the closing quote.
  if (text.size() > 40) quoted += "...";
  return quoted + "\"";
}

RunError OtherFileKindError(const std::string& file, OtherFileKind kind, std::string_view first) {
  std::string what;
  switch (kind) {
    case OtherFileKind::kBinaryDxf:
      what = "a binary DXF drawing: only ASCII DXF can be read";
      break;
    case OtherFileKind::kUtf16:
      what = "a UTF-16 text (it starts with a byte order mark): only ASCII DXF can be read";
      break;
    case OtherFileKind::kDwg:
      // substr from 0 accepts a text shorter than six bytes, even an empty one, and quotes what
      // there is.
      what = "a DWG drawing (version " + QuoteInput(first.substr(0, 6)) +
             "), not DXF: convert it to ASCII DXF first";
      break;
    case OtherFileKind::kNoGroupCode:
      what = "no DXF drawing: its first line, " + QuoteInput(first) + ", is not a group code";
      break;
    case OtherFileKind::kBlankFirstLine:
      what = "no DXF drawing: its first line is blank, where a group code belongs";
      break;
  }
  return ErrorAt(kErrorNotAsciiDrawing, Operation::kRead, file, 1, what);
}

RunError BadNumberError(const std::string& file, uint64_t line, TokenStatus status,
                        std::string_view token) {
  return ErrorAt(kErrorBadNumber, Operation::kNumber, file, line,
                 std::string(DescribeTokenStatus(status)) + " " + QuoteInput(token));
}

RunError NotAGroupCodeError(const std::string& file, uint64_t line, std::string_view text) {
  return ErrorAt(kErrorBadStructure, Operation::kPoint, file, line,
                 "group code expected, found " + QuoteInput(text));
}

RunError EndsInsidePointError(const std::string& file, uint64_t x_code_line, int digit) {
  return ErrorAt(kErrorBadStructure, Operation::kPoint, file, x_code_line,
                 "the input ends inside the point of group " + std::to_string(10 + digit));
}

RunError WrongGroupError(const std::string& file, uint64_t x_code_line, int digit, int expected,
                         uint64_t code_line, std::string_view text) {
  return ErrorAt(kErrorBadStructure, Operation::kPoint, file, x_code_line,
                 "group " + std::to_string(10 + digit) + " is not followed by group " +
                     std::to_string(expected) + " (line " + std::to_string(code_line) + " holds " +
                     QuoteInput(text) + "): a 2D point or groups in another order; " +
                     "obl-convert --explode reads them");
}

RunError ProjectionError(const std::string& file, uint64_t x_code_line, ProjectionStatus status) {
  switch (status) {
    case ProjectionStatus::kOk:
      return {};
    case ProjectionStatus::kParallel:
      // Shares its code with kDivideByZero below; only the words tell the two apart.
      return ErrorAt(kErrorDivideByZero, Operation::kProjection, file, x_code_line,
                     "the point's line of sight is parallel to the projection plane");
    case ProjectionStatus::kInvalid:
      return ErrorAt(kErrorInvalidOperation, Operation::kProjection, file, x_code_line,
                     "invalid floating-point operation: the point is the eye point");
    case ProjectionStatus::kDivideByZero:
      return ErrorAt(kErrorDivideByZero, Operation::kProjection, file, x_code_line,
                     "floating-point division by zero");
    case ProjectionStatus::kOverflow:
      return ErrorAt(kErrorOverflow, Operation::kProjection, file, x_code_line,
                     "floating-point overflow in the projection");
  }
  // Reached only by a status without a case above, and the result equals that of kOk, so a new
  // failing status needs its own case.
  return {};
}

}  // namespace obl
