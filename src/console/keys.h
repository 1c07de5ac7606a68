// The keyboard: key codes in the PC's form, the lower-case key reader and the
// two entry fields of the dialogue.
//
// Codes: Enter is 13 (CR; LF from piped keys too), Backspace 8 (BS and DEL
// both). Cursor, editing and function keys, in their xterm, tmux, rxvt and
// Linux-console forms (CSI and SS3 sequences, "ESC [ [ A"), arrive as the
// two-code extended form: 0, then a scan code (Up 72, Down 80, Left 75,
// Right 77, Home 71, End 79, PgUp 73, PgDn 81, Ins 82, Del 83, F1-F10 59-68,
// F11 133, F12 134, anything else 255). An Esc with nothing after it within
// kEscWaitMs is 27; Esc followed by another byte is 27, then that byte. A
// UTF-8 character of several bytes is one key (its first byte).
//
// Ctrl-C (SIGINT, or the byte 3 from piped keys) and the end of piped keys
// throw ConsoleBreak (console.h).
#ifndef OBL_CONSOLE_KEYS_H_
#define OBL_CONSOLE_KEYS_H_

#include <string>

namespace obl {

inline constexpr int kEscWaitMs = 100;
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyEscape = 27;

inline constexpr int kFileNameFieldWidth = 10;
inline constexpr int kNumberFieldWidth = 20;

// One key code without echo, 0..255 (an extended key gives 0 first, then
// its scan code on the next call).
int ReadKeyCode();
// True when a key code can be read without waiting.
bool KeyWaiting();

// One key, not echoed: an extended key comes back as a blank (both codes
// consumed), 'A'..'Z' as 'a'..'z'.
char ReadKeyLower();

// A file-name entry at the cursor: '!'..'z', at most 10, Backspace edits,
// other keys are ignored; Enter on an empty field asks again at the same
// place. Returns exactly 10 characters, blanks after the typed ones.
std::string ReadFileNameField();

// A number entry at the cursor: '+' ',' '-' '.' '0'..'9', at most 20; a comma
// is shown as typed but returned as '.'. Returns 0 to 20 characters (empty
// when nothing was typed).
std::string ReadNumberField();

}  // namespace obl

#endif  // OBL_CONSOLE_KEYS_H_
