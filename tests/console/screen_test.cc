#include "console/screen.h"

#include <gtest/gtest.h>

#include "console/console.h"
#include "console_fixture.h"
#include "platform/ansi_output.h"

namespace obl {
namespace {

uint8_t Attr(int fg, int bg) { return static_cast<uint8_t>(fg | (bg << 4)); }

TEST(Screen, ClearPaintsEveryCellInTheBackgroundAndHomesTheCursor) {
  ConsoleSession session;
  GotoXY(40, 12);
  WriteText("left over");
  SetTextBackground(kBlue);
  SetTextColor(kLightCyan);
  ClearScreen();
  for (const ScreenCell& cell : CurrentScreen().cells) {
    ASSERT_EQ(cell, (ScreenCell{' ', Attr(kLightCyan, kBlue)}))
        << DumpScreen(CurrentScreen(), true);
  }
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
}

TEST(Screen, WritingThe80thCharacterWrapsAtOnce) {
  ConsoleSession session;
  GotoXY(76, 3);
  WriteText("abcdef");
  EXPECT_EQ(TrimmedRow(3), std::string(75, ' ') + "abcde");
  EXPECT_EQ(TrimmedRow(4), "f");
  EXPECT_EQ(WhereX(), 2);
  EXPECT_EQ(WhereY(), 4);
  GotoXY(1, 5);
  WriteText(std::string(80, kHorizontalLine));
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 6);
}

TEST(Screen, WritingPastTheLastCellScrollsInTheCurrentColours) {
  ConsoleSession session;
  GotoXY(1, 1);
  WriteText("top");
  GotoXY(1, 2);
  WriteText("second");
  SetTextBackground(kBlue);
  GotoXY(80, 25);
  WriteText("xy");
  EXPECT_EQ(TrimmedRow(1), "second");
  EXPECT_EQ(TrimmedRow(24), std::string(79, ' ') + "x");
  EXPECT_EQ(TrimmedRow(25), "y");
  EXPECT_EQ(CurrentScreen().at(40, 25).attr, Attr(kLightGray, kBlue));
  EXPECT_EQ(WhereY(), 25);
}

TEST(Screen, ControlBytesMoveTheCursorLikeTheDosConsole) {
  ConsoleSession session;
  GotoXY(5, 10);
  WriteText("ab\r\ncd\b\bX\a");
  EXPECT_EQ(TrimmedRow(10), "    ab");
  EXPECT_EQ(TrimmedRow(11), "Xd");
  EXPECT_EQ(WhereX(), 2);
  EXPECT_EQ(WhereY(), 11);
  GotoXY(1, 12);
  WriteText("\b");  // not past column 1
  EXPECT_EQ(WhereX(), 1);
}

TEST(Screen, ClearToEolBlanksToColumn80AndKeepsTheCursor) {
  ConsoleSession session;
  GotoXY(1, 7);
  WriteText(std::string(80, '#'));
  SetTextBackground(kBlue);
  GotoXY(11, 7);
  ClearToEol();
  EXPECT_EQ(TrimmedRow(7), std::string(10, '#'));
  EXPECT_EQ(CurrentScreen().at(80, 7).attr, Attr(kLightGray, kBlue));
  EXPECT_EQ(CurrentScreen().at(10, 7).attr, Attr(kLightGray, kBlack));
  EXPECT_EQ(WhereX(), 11);
}

TEST(Screen, EraseCharWipesTheCharacterLeftOfTheCursor) {
  ConsoleSession session;
  GotoXY(3, 2);
  EchoChar('a');
  EchoChar('b');
  EraseChar();
  EXPECT_EQ(TrimmedRow(2), "  a");
  EXPECT_EQ(WhereX(), 4);
}

TEST(Screen, GotoOutsideTheScreenIsIgnored) {
  ConsoleSession session;
  GotoXY(7, 8);
  for (auto [column, row] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}}) {
    GotoXY(column, row);
    EXPECT_EQ(WhereX(), 7);
    EXPECT_EQ(WhereY(), 8);
  }
}

TEST(Screen, BackgroundDropsTheBrightBit) {
  ConsoleSession session;
  SetTextColor(kYellow);
  SetTextBackground(kWhite);
  EXPECT_EQ(CurrentScreen().attr, Attr(kYellow, kLightGray));
}

TEST(Screen, DumpMarksColourRuns) {
  ConsoleSession session;
  SetTextBackground(kBlue);
  ClearScreen();
  SetTextColor(kYellow);
  WriteText("ab");
  std::string dump = DumpScreen(CurrentScreen(), true);
  EXPECT_EQ(dump.substr(0, dump.find('\n')), "01|{14,1:ab}{7,1:" + std::string(78, ' ') + "}|");
}

OutputProfile Profile(OutputStyle style, int rows = 25) {
  OutputProfile profile;
  profile.style = style;
  profile.line_charset = style == OutputStyle::kPlain ? LineCharset::kAscii : LineCharset::kUtf8;
  profile.rows = rows;
  return profile;
}

TEST(ScreenOutput, SendsOnlyChangedPositionsAndColours) {
  ConsoleSession session(CaptureSetup(Profile(OutputStyle::kAnsi)));
  GotoXY(34, 11);
  SetTextColor(kLightCyan);
  SetTextBackground(kBlue);
  WriteText("ab");
  WriteText("c");
  GotoXY(1, 24);
  FlushScreen();
  EXPECT_EQ(CapturedOutput(), "\033[11;34H\033[0;96;44mabc\033[24;1H");
}

TEST(ScreenOutput, ClearScreenErasesTheTerminalThenPaints80x25) {
  ConsoleSession session(CaptureSetup(Profile(OutputStyle::kAnsi)));
  SetTextBackground(kBlue);
  ClearScreen();
  FlushScreen();
  std::string row = std::string(80, ' ');
  std::string expected = "\033[0m\033[2J\033[1;1H\033[0;37;44m" + row;
  for (int r = 2; r <= 25; ++r) expected += "\033[" + std::to_string(r) + ";1H" + row;
  expected += "\033[1;1H";
  EXPECT_EQ(CapturedOutput(), expected);
}

TEST(ScreenOutput, TheLastColumnForcesAnExplicitMove) {
  // A terminal defers the wrap after column 80; the model does not.
  ConsoleSession session(CaptureSetup(Profile(OutputStyle::kAnsiNoColor)));
  GotoXY(79, 3);
  WriteText("abc");
  FlushScreen();
  EXPECT_EQ(CapturedOutput(), "\033[3;79Hab\033[4;1Hc");
}

TEST(ScreenOutput, RowsBelowASmallTerminalAreNotDrawn) {
  ConsoleSession session(CaptureSetup(Profile(OutputStyle::kAnsiNoColor, 24)));
  GotoXY(36, 25);
  WriteText("COMPUTING");
  GotoXY(1, 24);
  WriteText("x");
  FlushScreen();
  EXPECT_EQ(CapturedOutput(), "\033[24;1Hx");
  EXPECT_EQ(TrimmedRow(25), std::string(35, ' ') + "COMPUTING");
}

TEST(ScreenOutput, PlainOutputIsTheTextInOrder) {
  ConsoleSession session(CaptureSetup(Profile(OutputStyle::kPlain)));
  SetTextBackground(kBlue);
  ClearScreen();
  GotoXY(10, 1);
  WriteText("TITLE");
  GotoXY(1, 3);
  WriteText(std::string(80, kHorizontalLine));
  GotoXY(1, 5);
  WriteLine("help one");
  WriteLine("help two");
  GotoXY(1, 20);
  WriteText("Name: ");
  EchoChar('a');
  EraseChar();
  GotoXY(1, 21);
  FlushScreen();
  EXPECT_EQ(CapturedOutput(),
            "TITLE\n" + std::string(80, '-') + "\nhelp one\nhelp two\nName: a\b \b\n");
}

}  // namespace
}  // namespace obl
