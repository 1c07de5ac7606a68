// The 80 x 25 PC text screen: a model of its cells, colours and cursor, and
// the console primitives that change it. The model is the truth: WhereX and
// WhereY read it, tests read it, and the terminal output only mirrors it.
//
// DOS semantics: writing the 80th character of a row moves the cursor to
// column 1 of the next row at once; writing past (80, 25) scrolls the screen
// up one row, the new row in the current colours. CR goes to column 1, LF one
// row down (scrolling at row 25), BS one column left (not past column 1)
// without erasing; BEL and other control bytes are dropped. Clears paint
// exactly 80 columns in the current background.
//
// The text window is always the whole screen.
//
// Every primitive throws ConsoleBreak (console.h) when the break flag is set.
#ifndef OBL_CONSOLE_SCREEN_H_
#define OBL_CONSOLE_SCREEN_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace obl {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// PC text colours.
inline constexpr int kBlack = 0;
inline constexpr int kBlue = 1;
inline constexpr int kGreen = 2;
inline constexpr int kCyan = 3;
inline constexpr int kRed = 4;
inline constexpr int kMagenta = 5;
inline constexpr int kBrown = 6;
inline constexpr int kLightGray = 7;
inline constexpr int kDarkGray = 8;
inline constexpr int kLightBlue = 9;
inline constexpr int kLightGreen = 10;
inline constexpr int kLightCyan = 11;
inline constexpr int kLightRed = 12;
inline constexpr int kLightMagenta = 13;
inline constexpr int kYellow = 14;
inline constexpr int kWhite = 15;

// The box-drawing character 196 of code page 437 (a horizontal line).
inline constexpr char kHorizontalLine = static_cast<char>(196);

struct ScreenCell {
  unsigned char code = ' ';   // code page 437
  uint8_t attr = kLightGray;  // text colour in bits 0-3, background in bits 4-7
  bool operator==(const ScreenCell&) const = default;
};

struct ScreenModel {
  std::array<ScreenCell, kScreenColumns * kScreenRows> cells{};
  int x = 1;                  // cursor column, 1..80
  int y = 1;                  // cursor row, 1..25
  uint8_t attr = kLightGray;  // colours of the next character written

  ScreenCell& at(int column, int row) { return cells[(row - 1) * kScreenColumns + column - 1]; }
  const ScreenCell& at(int column, int row) const {
    return cells[(row - 1) * kScreenColumns + column - 1];
  }
};

// The console primitives. Positions are (column, row) from 1.
void ClearScreen();                // every cell blank in the current colours; cursor (1, 1)
void GotoXY(int column, int row);  // ignored when outside 1..80 x 1..25
int WhereX();
int WhereY();
void ClearToEol();                      // blanks from the cursor to column 80; cursor stays
void WriteText(std::string_view text);  // at the cursor, with the control bytes above
void WriteLine(std::string_view text);  // text, then CR LF
void EchoChar(char c);                  // one character at the cursor
void EraseChar();                       // BS, blank, BS: wipes the character left of the cursor
void SetTextColor(int pc);              // 0..15
void SetTextBackground(int pc);         // 0..7 (the bright bit is dropped, as on the PC)

// Screen output is buffered; key reads, tones and the session's end write it
// to the terminal. FlushScreen writes it now (before long work).
void FlushScreen();

// The model of the current console session (console.h).
const ScreenModel& CurrentScreen();

// Text of one row (80 cells, code page 437 as bytes: 196 stays 196).
std::string ScreenRowText(const ScreenModel& screen, int row);
// A readable dump for test failures: one line per row, "NN|text|"; with
// colours, each run of cells that share an attribute is marked {fg,bg:...}.
std::string DumpScreen(const ScreenModel& screen, bool with_colors = false);

}  // namespace obl

#endif  // OBL_CONSOLE_SCREEN_H_
