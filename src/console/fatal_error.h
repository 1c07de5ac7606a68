// The fatal-error screen that ends a run after a run-time error.
//
// Layout, in the current colours on a cleared screen: "ERRORE !!!" at
// (34, 11); the error code right-aligned in 8 columns at (32, 13); at
// (29, 14) the location: the operation code (RunError::operation: 1 open,
// 2 create, 3 read, 4 write, 5 close, 6 number, 7 projection, 8 point
// structure) and the input line (0 outside the drawing pass), each
// right-aligned in 8 columns, one blank between.
#ifndef OBL_CONSOLE_FATAL_ERROR_H_
#define OBL_CONSOLE_FATAL_ERROR_H_

#include <string>

#include "platform/run_error.h"

namespace obl {

// Shows the screen for error (REQUIRES: !error.ok()), waits for one key and
// leaves the cursor on the line after the location. The end of piped keys
// counts as that key. Returns the exit status: error.code. A break while it
// waits throws ConsoleBreak like any other key read.
int ShowFatalError(const RunError& error);

// The line written to standard error after the screen:
// "obl: FILE:LINE: what (run-time error N)".
std::string FatalErrorLine(const RunError& error);

}  // namespace obl

#endif  // OBL_CONSOLE_FATAL_ERROR_H_
