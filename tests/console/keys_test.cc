#include "console/keys.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/console.h"
#include "console_fixture.h"
#include "platform/terminal.h"

namespace obl {
namespace {

// Reads codes until the keys end; the break that ends them is the last entry.
std::vector<int> Codes(const KeyScript& script) {
  ConsoleSetup setup = ModelSetup();
  setup.keys = script;
  ConsoleSession session(setup);
  std::vector<int> codes;
  try {
    for (;;) codes.push_back(ReadKeyCode());
  } catch (const ConsoleBreak&) {
    codes.push_back(-1);
  }
  return codes;
}

std::vector<int> Codes(std::string_view bytes) {
  KeyScript script;
  AddKeys(script, bytes);
  return Codes(script);
}

TEST(Keys, DecodesTerminalFormsIntoThePcForm) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> codes;
  } cases[] = {
      {"Enter as CR", "\r", {13, -1}},
      {"Enter as LF from a pipe", "\n", {13, -1}},
      {"Backspace as DEL", "\x7f", {8, -1}},
      {"Backspace as BS", "\b", {8, -1}},
      {"Up, normal mode", "\033[A", {0, 72, -1}},
      {"Left, application mode", "\033OD", {0, 75, -1}},
      {"Home, vt220", "\033[1~", {0, 71, -1}},
      {"End, xterm", "\033[F", {0, 79, -1}},
      {"End, rxvt", "\033[8~", {0, 79, -1}},
      {"Del", "\033[3~", {0, 83, -1}},
      {"PgDn", "\033[6~", {0, 81, -1}},
      {"F1, xterm", "\033OP", {0, 59, -1}},
      {"F1, Linux console", "\033[[A", {0, 59, -1}},
      {"F5, Linux console", "\033[[E", {0, 63, -1}},
      {"F5, xterm", "\033[15~", {0, 63, -1}},
      {"F10", "\033[21~", {0, 68, -1}},
      {"F12", "\033[24~", {0, 134, -1}},
      {"Ctrl-Up", "\033[1;5A", {0, 72, -1}},
      {"unknown CSI", "\033[200~", {0, 255, -1}},
      {"mouse report", "\033[<0;10;5M", {0, 255, -1}},
      {"keys after a sequence", "\033[Bab", {0, 80, 'a', 'b', -1}},
      {"Esc then a letter", "\033x", {27, 'x', -1}},
      {"Esc then Esc", "\033\033[C", {27, 0, 77, -1}},
      {"Ctrl-@", std::string(1, '\0') + "a", {0, 3, 'a', -1}},
      {"byte 3 breaks",
       "a\x03"
       "b",
       {'a', -1}},
      {"a UTF-8 character is one key", "\xc3\xa9\xe2\x82\xacz", {0xc3, 0xe2, 'z', -1}},
      {"a lone Latin-1 byte stays itself", "\xe9z", {0xe9, 'z', -1}},
      {"sequence cut by a CR", "\033[1\r", {0, 255, 13, -1}},
      {"sequence cut by the end", "\033[1", {0, 255, -1}},
  };
  for (const Case& c : cases) EXPECT_EQ(Codes(c.bytes), c.codes) << c.name;
}

TEST(Keys, AnEscAloneIsEscapeAfterTheWait) {
  KeyScript script;
  AddKeys(script, "\033");
  AddPause(script);
  AddKeys(script, "[A");
  EXPECT_EQ(Codes(script), (std::vector<int>{27, '[', 'A', -1}));
}

TEST(Keys, GarbageSequencesEndWithinTheirCap) {
  std::vector<int> codes = Codes("\033[" + std::string(40, '1') + "x");
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(codes[1], 255);
  EXPECT_EQ(codes.back(), -1);
}

TEST(Keys, ReadKeyLowerFoldsLettersAndBlanksExtendedKeys) {
  ConsoleSession session("AbZ\033[A1\033[[B");
  std::string got;
  for (int i = 0; i < 6; ++i) got += ReadKeyLower();
  EXPECT_EQ(got, "abz 1 ");
  EXPECT_THROW(ReadKeyLower(), ConsoleBreak);
}

TEST(Keys, BreakFlagStopsAKeyRead) {
  ConsoleSession session("abc");
  RaiseBreak();
  EXPECT_THROW(ReadKeyCode(), ConsoleBreak);
}

struct FieldCase {
  const char* name;
  std::string keys;
  std::string result;
  std::string shown;  // the row after the prompt, trailing blanks cut
};

TEST(Fields, FileNameField) {
  FieldCase cases[] = {
      {"capitals fold", "ABC\r", "abc       ", "abc"},
      {"ten kept, eleventh ignored", "abcdefghijk\r", "abcdefghij", "abcdefghij"},
      {"backspace with nothing typed", "\x7f\ba\r", "a         ", "a"},
      {"backspace erases", "abc\x7f\bd\r", "ad        ", "ad"},
      {"blank, braces, tilde, arrow ignored", "a {|}~\033[Ab\r", "ab        ", "ab"},
      {"edges of the set", "!z\r", "!z        ", "!z"},
      {"empty Enter asks again", "\r\rx\r", "x         ", "x"},
      {"all erased asks again", "ab\b\b\rcd\r", "cd        ", "cd"},
  };
  for (const FieldCase& c : cases) {
    ConsoleSession session(c.keys);
    GotoXY(1, 5);
    WriteText("Name: ");
    EXPECT_EQ(ReadFileNameField(), c.result) << c.name;
    EXPECT_EQ(TrimmedRow(5), "Name: " + c.shown) << c.name;
  }
}

TEST(Fields, FileNameFieldEndsWithAtBreak) {
  ConsoleSession session("abc");
  EXPECT_THROW(ReadFileNameField(), ConsoleBreak);
}

TEST(Fields, NumberField) {
  FieldCase cases[] = {
      {"comma shown, point stored", "1,5\r", "1.5", "1,5"},
      {"nothing typed", "\r", "", ""},
      {"signs and digits", "+-.09\r", "+-.09", "+-.09"},
      {"letters, blanks and arrows ignored", "1a 2\033[D3\r", "123", "123"},
      {"nineteen", std::string(19, '7') + "\r", std::string(19, '7'), std::string(19, '7')},
      {"twenty", std::string(20, '7') + "\r", std::string(20, '7'), std::string(20, '7')},
      {"twenty-first ignored", std::string(21, '7') + "\r", std::string(20, '7'),
       std::string(20, '7')},
      {"backspace",
       "12\x7f"
       "3\r",
       "13", "13"},
      {"backspace with nothing typed", "\b5\r", "5", "5"},
  };
  for (const FieldCase& c : cases) {
    ConsoleSession session(c.keys);
    GotoXY(1, 19);
    WriteText("Value: ");
    EXPECT_EQ(ReadNumberField(), c.result) << c.name;
    EXPECT_EQ(ScreenRowText(CurrentScreen(), 19).substr(0, 27),
              "Value: " + c.shown + std::string(20 - c.shown.size(), ' '))
        << c.name;
  }
}

}  // namespace
}  // namespace obl
