// How the PC text screen is told to a real terminal: ECMA-48 cursor moves
// and SGR colours, the box-drawing character by locale, and the plain mode
// for output that is not a terminal. Pure functions over a profile, so the
// bytes are the same in tests and in use.
#ifndef OBL_PLATFORM_ANSI_OUTPUT_H_
#define OBL_PLATFORM_ANSI_OUTPUT_H_

#include <cstdint>
#include <string>

namespace obl {

enum class OutputStyle {
  kAnsi,         // cursor moves and colours
  kAnsiNoColor,  // cursor moves, no colours (NO_COLOR)
  kPlain,        // no escape sequences: the text in order (not a terminal, TERM=dumb)
};

enum class LineCharset {
  kUtf8,         // character 196 as U+2500
  kDecGraphics,  // ESC ( 0, 'q', ESC ( B
  kAscii,        // '-'
};

struct OutputProfile {
  OutputStyle style = OutputStyle::kAnsi;
  LineCharset line_charset = LineCharset::kUtf8;
  bool bright_by_bold = false;  // TERM=linux: bright colours as 1;3x, no 9x/10x
  int rows = 25;                // rows of the terminal that can be drawn on
};

// The profile from the facts of the process: whether standard output is a
// terminal, TERM, NO_COLOR, the locale's codeset and the terminal's rows
// (0 if unknown). Null strings stand for unset variables.
OutputProfile ChooseOutputProfile(bool stdout_is_tty, const char* term, const char* no_color,
                                  const char* codeset, int terminal_rows);

// SGR colour numbers for a PC colour 0..15 (bits: 1 blue, 2 green, 4 red,
// 8 bright): 30-37/90-97 for text, 40-47/100-107 for the background.
int SgrForeground(int pc);
int SgrBackground(int pc);

// "ESC[row;colH" (1-based).
void AppendCursorTo(std::string* out, int column, int row);
// The SGR that sets the attribute (PC colours: text in bits 0-3, background
// in bits 4-7) from scratch; nothing unless the style has colours.
void AppendAttribute(std::string* out, const OutputProfile& profile, uint8_t attr);
// One screen character (a byte of code page 437): printable ASCII as itself,
// 196 per line_charset, anything else as '?'.
void AppendScreenChar(std::string* out, const OutputProfile& profile, unsigned char code);
// Text for the end of a session: SGR reset (and the G0 charset) in the ANSI
// styles, nothing in plain output.
std::string SessionEndText(const OutputProfile& profile);

}  // namespace obl

#endif  // OBL_PLATFORM_ANSI_OUTPUT_H_
