// The state of the console session, shared by the console's own modules
// (screen, keys, tones, session). Not for use outside console/.
#ifndef OBL_CONSOLE_CONSOLE_STATE_H_
#define OBL_CONSOLE_CONSOLE_STATE_H_

#include <deque>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/screen.h"

namespace obl {

struct ConsoleState {
  bool active = false;
  ScreenModel screen;

  ScreenSink sink = ScreenSink::kModel;
  OutputProfile profile;
  std::string pending;   // terminal bytes not yet written
  std::string captured;  // kCapture: every byte so far
  int shown_x = 0;       // where the terminal's cursor is; 0 when unknown
  int shown_y = 0;
  int shown_attr = -1;           // the attribute last sent; -1 when unknown
  bool plain_line_open = false;  // kPlain: text written since the last line end

  ByteSource keys;
  int pushed_back = -1;          // a byte read ahead by the Esc decoder
  std::deque<int> queued_codes;  // second codes of extended keys

  ToneDevice tones;
  bool bell_heard = false;          // a BEL written to standard output reaches a terminal
  bool keys_from_terminal = false;  // the keys are typed, not piped or scripted
  std::string tone_note;
  std::vector<std::string> notes;  // AddSessionNote
  std::string break_place;         // SetBreakPlace
};

ConsoleState& Console();

// Throws ConsoleBreak when the break flag is set.
void ThrowIfBreak();
// Sends the whole screen model to the terminal again.
void RepaintTerminal();
// Like FlushScreen, but writes even when the break flag is set.
void FlushScreenUnchecked();

}  // namespace obl

#endif  // OBL_CONSOLE_CONSOLE_STATE_H_
