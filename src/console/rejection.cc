/*
 * Words a refused answer for a script's log, appending straight to the pending output, and gives a
 * key a displayable form.
 */
#include "console/rejection.h"

#include "console/console_state.h"

namespace obl {

void SayRejected(std::string_view reason) {
  ThrowIfBreak();
  ConsoleState& state = Console();
  if (state.sink == ScreenSink::kModel || state.profile.style != OutputStyle::kPlain ||
      state.keys_from_terminal) {
    return;
  }
  if (state.plain_line_open) state.pending += '\n';
  state.pending += "rejected: ";
  state.pending += reason;
  state.pending += '\n';
  // These bytes bypass PutCell and PlainLineEnd, so the flag is cleared here; left set, the next
  // row change would add an empty line.
  state.plain_line_open = false;
}

std::string KeyForMessage(char key) {
  const unsigned char code = static_cast<unsigned char>(key);
  if (code > ' ' && code < 127) return std::string(1, key);
  return "key " + std::to_string(code);
}

}  // namespace obl
