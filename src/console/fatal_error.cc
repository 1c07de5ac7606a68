/*
 * Paints a run-time error on the cleared screen, waits for one key and hands the error code back
 * as the exit status; the text for standard error is built separately from the same error.
 */
#include "console/fatal_error.h"

#include <cstdio>

#include "console/console_state.h"
#include "console/keys.h"
#include "console/screen.h"
#include "platform/terminal.h"

namespace obl {
namespace {

std::string RightAligned(unsigned long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%8llu", value);
  return text;
}

}  // namespace

int ShowFatalError(const RunError& error) {
  ClearScreen();
  GotoXY(34, 11);
  WriteText("ERRORE !!!");
  GotoXY(32, 13);
  char code[32];
  std::snprintf(code, sizeof code, "%8d", error.code);
  WriteText(code);
  GotoXY(29, 14);
  WriteText(RightAligned(static_cast<unsigned long long>(error.operation)) + " " +
            RightAligned(error.line));
  SetBreakPlace("at the error screen");
  try {
    // An extended key arrives as 0 with its scan code queued, so the second read takes that code
    // and one press counts as one key.
    if (ReadKeyCode() == 0 && KeyWaiting()) ReadKeyCode();
  } catch (const ConsoleBreak&) {
    // The end of piped keys is the awaited key here; a real break is not.
    if (BreakPending()) throw;
  }
  WriteText("\r\n");
  return error.code;
}

std::string FatalErrorLine(const RunError& error) { return "obl: " + DescribeRunError(error); }

}  // namespace obl
