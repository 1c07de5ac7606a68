#include "platform/ansi_output.h"

#include <gtest/gtest.h>

namespace obl {
namespace {

TEST(AnsiOutput, PcColoursMapToAnsiByMeaning) {
  struct Row {
    int pc;
    const char* name;
    int fg;
    int bg;
  } rows[] = {
      {0, "black", 30, 40},         {1, "blue", 34, 44},
      {2, "green", 32, 42},         {3, "cyan", 36, 46},
      {4, "red", 31, 41},           {5, "magenta", 35, 45},
      {6, "brown", 33, 43},         {7, "light gray", 37, 47},
      {8, "dark gray", 90, 100},    {9, "light blue", 94, 104},
      {10, "light green", 92, 102}, {11, "light cyan", 96, 106},
      {12, "light red", 91, 101},   {13, "light magenta", 95, 105},
      {14, "yellow", 93, 103},      {15, "white", 97, 107},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SgrForeground(row.pc), row.fg) << row.name;
    EXPECT_EQ(SgrBackground(row.pc), row.bg) << row.name;
  }
}

TEST(AnsiOutput, ProfileFollowsTheTerminalAndTheEnvironment) {
  struct Case {
    bool tty;
    const char* term;
    const char* no_color;
    const char* codeset;
    int rows;
    OutputStyle style;
    LineCharset charset;
    bool bold;
    int drawn_rows;
  } cases[] = {
      {true, "xterm-256color", nullptr, "UTF-8", 50, OutputStyle::kAnsi, LineCharset::kUtf8, false,
       25},
      {true, "xterm", nullptr, "ANSI_X3.4-1968", 25, OutputStyle::kAnsi, LineCharset::kDecGraphics,
       false, 25},
      {true, "linux", nullptr, "UTF-8", 0, OutputStyle::kAnsi, LineCharset::kUtf8, true, 25},
      {true, "tmux-256color", "1", "UTF-8", 24, OutputStyle::kAnsiNoColor, LineCharset::kUtf8,
       false, 24},
      {true, "xterm", "", "UTF-8", 25, OutputStyle::kAnsi, LineCharset::kUtf8, false, 25},
      {true, "dumb", nullptr, "UTF-8", 25, OutputStyle::kPlain, LineCharset::kAscii, false, 25},
      {true, nullptr, nullptr, "UTF-8", 25, OutputStyle::kPlain, LineCharset::kAscii, false, 25},
      {false, "xterm", nullptr, "UTF-8", 0, OutputStyle::kPlain, LineCharset::kAscii, false, 25},
  };
  for (const Case& c : cases) {
    OutputProfile profile = ChooseOutputProfile(c.tty, c.term, c.no_color, c.codeset, c.rows);
    std::string label = std::string(c.term ? c.term : "(unset)") + " tty=" + std::to_string(c.tty);
    EXPECT_EQ(profile.style, c.style) << label;
    EXPECT_EQ(profile.line_charset, c.charset) << label;
    EXPECT_EQ(profile.bright_by_bold, c.bold) << label;
    EXPECT_EQ(profile.rows, c.drawn_rows) << label;
  }
}

TEST(AnsiOutput, AttributesAndCharacters) {
  OutputProfile profile;
  std::string out;
  AppendAttribute(&out, profile, 14 | (7 << 4));
  EXPECT_EQ(out, "\033[0;93;47m");
  profile.bright_by_bold = true;
  out.clear();
  AppendAttribute(&out, profile, 11 | (1 << 4));
  EXPECT_EQ(out, "\033[0;1;36;44m");
  profile.style = OutputStyle::kAnsiNoColor;
  out.clear();
  AppendAttribute(&out, profile, 11 | (1 << 4));
  EXPECT_EQ(out, "");

  struct Char {
    LineCharset charset;
    unsigned char code;
    const char* bytes;
  } chars[] = {
      {LineCharset::kUtf8, 196, "\xE2\x94\x80"},
      {LineCharset::kDecGraphics, 196, "\033(0q\033(B"},
      {LineCharset::kAscii, 196, "-"},
      {LineCharset::kUtf8, 'A', "A"},
      {LineCharset::kUtf8, 200, "?"},
  };
  for (const Char& c : chars) {
    profile.line_charset = c.charset;
    out.clear();
    AppendScreenChar(&out, profile, c.code);
    EXPECT_EQ(out, c.bytes) << int(c.code);
  }
}

}  // namespace
}  // namespace obl
