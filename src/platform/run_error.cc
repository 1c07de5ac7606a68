#include "platform/run_error.h"

#include <cstring>

namespace obl {

RunError SystemError(Operation operation, const std::string& file, int saved_errno,
                     const std::string& doing) {
  RunError error;
  error.code = saved_errno;
  error.operation = operation;
  error.file = file;
  error.what = doing + ": " + std::strerror(saved_errno);
  return error;
}

RunError ErrorAt(int code, Operation operation, const std::string& file, uint64_t line,
                 std::string what) {
  RunError error;
  error.code = code;
  error.operation = operation;
  error.file = file;
  error.line = line;
  error.what = std::move(what);
  return error;
}

std::string PrintableText(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    const unsigned char code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127) c = '?';
  }
  return shown;
}

std::string DescribeRunError(const RunError& error) {
  std::string text;
  if (!error.file.empty()) text += PrintableText(error.file) + ":";
  if (error.line != 0) text += std::to_string(error.line) + ":";
  if (!text.empty()) text += " ";
  text += error.what;
  text += " (run-time error " + std::to_string(error.code) + ")";
  return text;
}

}  // namespace obl
