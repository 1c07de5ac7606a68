// A console session: the terminal (or a test's stand-in) from the first
// screen to the exit status. One session per process, held in module state.
//
// The break (Ctrl-C, or the end of piped keys) travels as one exception
// type, ConsoleBreak, thrown by key reads, screen writes and tone waits and
// caught once, by RunConsoleProgram; the dialogue code never checks for it.
// Run-time errors travel as RunError values returned up to RunConsoleProgram,
// which shows the fatal-error screen: no module ends the process itself.
//
// A program's main:
//   int main(int argc, char** argv) {
//     return obl::RunConsoleProgram([&] { return RunObl(argc, argv); });
//   }
//
// Tests drive the same code with a ConsoleSetup: scripted keys, the screen
// model alone (or the terminal bytes captured) and the tone recorder.
#ifndef OBL_CONSOLE_CONSOLE_H_
#define OBL_CONSOLE_CONSOLE_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ansi_output.h"
#include "platform/key_input.h"
#include "platform/run_error.h"
#include "platform/tone_device.h"

namespace obl {

// Thrown when the user breaks (Ctrl-C) or the piped keys end.
struct ConsoleBreak {
  bool keys_ran_out = false;  // the end of piped keys, not Ctrl-C
};

// Exit status when the terminal is too small to be used (EX_UNAVAILABLE).
inline constexpr int kExitSmallTerminal = 69;
// The smallest terminal obl draws on; with 24 rows the 25th (the progress
// word) is kept in the model but not drawn.
inline constexpr int kMinTerminalColumns = 80;
inline constexpr int kMinTerminalRows = 24;

enum class ScreenSink {
  kTerminal,  // standard output, styled from the environment
  kModel,     // the model only: nothing is written anywhere
  kCapture,   // the terminal bytes kept in memory (CapturedOutput), with `profile`
};

struct ConsoleSetup {
  bool scripted_keys = false;  // keys from `keys`, else standard input
  KeyScript keys;
  ScreenSink sink = ScreenSink::kTerminal;
  OutputProfile profile;        // for kCapture
  bool recorded_tones = false;  // the in-memory tone recorder, else OBL_TONES / automatic
  std::optional<ToneProbes> tone_probes;  // instead of the machine's (tests)
  bool check_size = true;       // kTerminal: refuse a terminal below 80 x 24
};

// The setup of the real program: standard input and output, tones from the
// environment.
ConsoleSetup TerminalSetup();

// Runs body in a session and returns the exit status: 0 when body returns
// no error; after an error the fatal-error screen, then its line on standard
// error, and error.code; 255 after a break, with "^C" and a line end written
// at the cursor, and the session note "obl: stopped PLACE: Ctrl-C" (or ": the
// keys ran out"; PLACE from SetBreakPlace). A std::bad_alloc out of body is the error
// kErrorOutOfMemory
// ("out of memory"); an error EINTR with the break flag set is the break. The terminal is restored
// before it returns. A terminal too small gives a one-line message on standard error and
// kExitSmallTerminal, without running body.
int RunConsoleProgram(const std::function<RunError()>& body);
int RunConsoleProgram(const ConsoleSetup& setup, const std::function<RunError()>& body);

// Lower level, for tests and RunConsoleProgram: starts a session (handlers,
// key mode, tones). False, with *refusal set, for a terminal too small.
bool StartConsole(const ConsoleSetup& setup, std::string* refusal = nullptr);
// Writes "^C" and CR LF at the cursor (no break check).
void MarkBreak();
// Ends the session: tones finished and closed, output flushed, colours
// reset, terminal modes and handlers restored. Safe to call twice.
void EndConsole();
// Ends any session and forgets all console state (tests).
void ResetConsole();

// Names where the run is, for the line a break ends it with: "at the octant
// question", "during the conversion". Forgotten when a session starts.
void SetBreakPlace(const std::string& place);

// Adds a line (a warning) that RunConsoleProgram writes on standard error
// after the session has ended, below the last screen, which it leaves as it
// is. Kept until the next session starts.
void AddSessionNote(const std::string& line);
const std::vector<std::string>& SessionNotes();

// What a test can look at.
const std::string& CapturedOutput();
const std::vector<ToneEvent>& RecordedTones();
// A note from the tone choice (a named backend that could not be opened), or "".
const std::string& ToneNote();

}  // namespace obl

#endif  // OBL_CONSOLE_CONSOLE_H_
