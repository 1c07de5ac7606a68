#include "console/console.h"

#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "console/console_state.h"
#include "console/fatal_error.h"
#include "platform/terminal.h"

namespace obl {
namespace {

ConsoleState g_console;

std::string LocaleCodeset() {
  const char* current = setlocale(LC_CTYPE, nullptr);
  std::string saved = current ? current : "C";
  setlocale(LC_CTYPE, "");
  std::string codeset = nl_langinfo(CODESET);
  setlocale(LC_CTYPE, saved.c_str());
  return codeset;
}

void WriteStandardError(const std::string& line) {
  std::string text = line + "\n";
  WriteToTerminal(STDERR_FILENO, text.data(), text.size(), false);
}

void SyncCursor(ConsoleState& state) {
  if (state.sink == ScreenSink::kModel || state.profile.style == OutputStyle::kPlain) return;
  int row = std::min(state.screen.y, state.profile.rows);
  if (state.shown_x == state.screen.x && state.shown_y == row) return;
  AppendCursorTo(&state.pending, state.screen.x, row);
  state.shown_x = state.screen.x;
  state.shown_y = row;
}

bool WritePending(ConsoleState& state, bool stop_on_break) {
  SyncCursor(state);
  if (state.pending.empty()) return true;
  bool ok = true;
  if (state.sink == ScreenSink::kCapture) {
    state.captured += state.pending;
  } else if (state.sink == ScreenSink::kTerminal) {
    ok = WriteToTerminal(STDOUT_FILENO, state.pending.data(), state.pending.size(), stop_on_break);
  }
  state.pending.clear();
  return ok;
}

RunError OutOfMemoryError() {
  RunError error;
  error.code = kErrorOutOfMemory;
  error.what = "out of memory";
  return error;
}

// body's result; an allocation that failed inside it is error 203 (what it
// held is freed by then, so the error screen can still be shown). A call
// that Ctrl-C cut short (an open waiting for a FIFO's writer, the pass's
// reading) fails with EINTR: that is the break, not an error to report.
RunError RunBody(const std::function<RunError()>& body) {
  RunError error;
  try {
    error = body();
  } catch (const std::bad_alloc&) {
    return OutOfMemoryError();
  }
  if (error.code == EINTR && BreakPending()) throw ConsoleBreak{};
  return error;
}

}  // namespace

ConsoleState& Console() { return g_console; }

void ThrowIfBreak() {
  if (BreakPending()) throw ConsoleBreak{};
}

void FlushScreen() {
  ThrowIfBreak();
  // A failed write to a vanished terminal leaves nothing to show; the run
  // goes on and its keys end it.
  WritePending(g_console, true);
  ThrowIfBreak();
}

void FlushScreenUnchecked() { WritePending(g_console, false); }

ConsoleSetup TerminalSetup() { return ConsoleSetup{}; }

bool StartConsole(const ConsoleSetup& setup, std::string* refusal) {
  ResetConsole();
  ConsoleState& state = g_console;
  state.sink = setup.sink;
  state.profile = setup.profile;
  if (setup.sink == ScreenSink::kTerminal) {
    bool tty = isatty(STDOUT_FILENO) == 1;
    TerminalSize size = tty ? QueryTerminalSize(STDOUT_FILENO) : TerminalSize{};
    state.profile = ChooseOutputProfile(tty, getenv("TERM"), getenv("NO_COLOR"),
                                        LocaleCodeset().c_str(), size.rows);
    bool known = size.columns > 0 && size.rows > 0;
    if (setup.check_size && state.profile.style != OutputStyle::kPlain && known &&
        (size.columns < kMinTerminalColumns || size.rows < kMinTerminalRows)) {
      if (refusal) {
        *refusal = "the terminal is " + std::to_string(size.columns) + "x" +
                   std::to_string(size.rows) + " but obl needs 80x25 (80x24 at the least)";
      }
      return false;
    }
  }
  InstallTerminalHandlers();
  ClearBreak();
  if (setup.sink == ScreenSink::kTerminal && state.profile.style != OutputStyle::kPlain) {
    SetEmergencyText(SessionEndText(state.profile) + "\r\n");
  } else {
    SetEmergencyText("");
  }
  if (setup.scripted_keys) {
    state.keys = ScriptByteSource(setup.keys);
  } else {
    state.keys = FileByteSource(STDIN_FILENO);
    if (isatty(STDIN_FILENO) == 1) {
      EnterKeyMode(STDIN_FILENO);
    } else if (setup.sink == ScreenSink::kTerminal && isatty(STDOUT_FILENO) == 1) {
      // Keys piped in, screen on a terminal: keys typed meanwhile must not
      // echo into the screen (nor a second "^C" beside ours).
      EnterKeyMode(STDOUT_FILENO);
    }
  }
  state.keys_from_terminal = !setup.scripted_keys && isatty(STDIN_FILENO) == 1;
  state.bell_heard = setup.sink == ScreenSink::kCapture ||
                     (setup.sink == ScreenSink::kTerminal && isatty(STDOUT_FILENO) == 1);
  state.tones = setup.recorded_tones
                    ? TraceToneDevice()
                    : OpenToneDevice(setup.tone_probes ? *setup.tone_probes : MachineToneProbes(),
                                     &state.tone_note);
  state.active = true;
  return true;
}

void MarkBreak() {
  ClearBreak();
  // "^C" goes through the model, so the screen and the cursor agree.
  WriteText("^C\r\n");
  FlushScreenUnchecked();
}

void EndConsole() {
  ConsoleState& state = g_console;
  if (!state.active) return;
  state.active = false;
  if (!BreakPending()) FinishTones(state.tones);
  CloseToneDevice(state.tones);
  FlushScreenUnchecked();
  state.pending = SessionEndText(state.profile);
  if (state.sink == ScreenSink::kModel) state.pending.clear();
  WritePending(state, false);
  LeaveKeyMode();
  SetEmergencyText("");
  RemoveTerminalHandlers();
  ClearBreak();
}

void ResetConsole() {
  EndConsole();
  g_console = ConsoleState{};
}

void SetBreakPlace(const std::string& place) { g_console.break_place = place; }

void AddSessionNote(const std::string& line) { g_console.notes.push_back(line); }

const std::vector<std::string>& SessionNotes() { return g_console.notes; }

int RunConsoleProgram(const std::function<RunError()>& body) {
  return RunConsoleProgram(TerminalSetup(), body);
}

int RunConsoleProgram(const ConsoleSetup& setup, const std::function<RunError()>& body) {
  std::string refusal;
  if (!StartConsole(setup, &refusal)) {
    WriteStandardError("obl: " + refusal);
    return kExitSmallTerminal;
  }
  int status = 0;
  RunError error;
  try {
    error = RunBody(body);
    if (!error.ok()) status = ShowFatalError(error);
  } catch (const ConsoleBreak& stop) {
    MarkBreak();
    status = kErrorBreak;
    // The screen alone does not tell a script's author which key was missing.
    const std::string& place = g_console.break_place;
    AddSessionNote("obl: stopped" + (place.empty() ? "" : " " + place) +
                   (stop.keys_ran_out ? ": the keys ran out" : ": Ctrl-C"));
  } catch (const std::bad_alloc&) {
    // Memory is still short: no error screen, but its code and line all the same.
    if (error.ok()) error = OutOfMemoryError();
    status = error.code;
  }
  EndConsole();
  if (!error.ok()) WriteStandardError(FatalErrorLine(error));
  for (const std::string& note : g_console.notes) WriteStandardError(note);
  if (!g_console.tone_note.empty()) WriteStandardError("obl: " + g_console.tone_note);
  return status;
}

const std::string& CapturedOutput() { return g_console.captured; }

const std::vector<ToneEvent>& RecordedTones() { return g_console.tones.events; }

const std::string& ToneNote() { return g_console.tone_note; }

}  // namespace obl
