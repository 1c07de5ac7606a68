// The whole of obl: the command line, then one interactive conversion from
// the title screen to the final help screen.
#ifndef OBL_RUN_RUN_SEQUENCE_H_
#define OBL_RUN_RUN_SEQUENCE_H_

#include <string>
#include <vector>

#include "console/console.h"
#include "platform/run_error.h"

namespace obl {

// The run inside a console session. With arguments: "?" first shows the
// help screen; any other first argument clears the screen and writes the
// hint line. Without: title, file names, options, the pass, help; after a
// drawing without an ENTITIES section, a session note (console.h) with
// kNoEntitiesWarning, after one that does not end with its EOF group one
// with kNoEofWarning. A failure
// is returned (the output file keeps everything converted before it, flushed).
RunError RunObl(const std::vector<std::string>& args);

// RunObl in a console session of `setup`; returns the exit status: 0, the
// run-time error code after the fatal-error screen, 255 after a break.
int RunOblProgram(const std::vector<std::string>& args,
                  const ConsoleSetup& setup = TerminalSetup());

}  // namespace obl

#endif  // OBL_RUN_RUN_SEQUENCE_H_
