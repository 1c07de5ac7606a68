/*
 * Checks the fixed screens cell by cell in the console's screen model: the title, the help below
 * it and the progress word. No keys are scripted, since these screens are only drawn. Text,
 * colours and the final cursor position are all compared, because later output continues from
 * them.
 */
#include "run/screens.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../dialogue/scripted_console.h"

namespace obl {
namespace {

// Text colour fills the low four bits and background the high ones: text 1 on background 2 gives
// 0x21.
uint8_t Attr(int text, int background) { return static_cast<uint8_t>(text | background << 4); }

TEST(TitleScreen, ThreeGrayRowsOverABlueScreen) {
  ScriptedConsole console("");
  // Foreign colours and text come first, so the test fails if ShowTitle relies on a clean screen.
  SetTextColor(kWhite);
  SetTextBackground(kRed);
  WriteText("left over from before");
  ShowTitle();
  const ScreenModel& screen = CurrentScreen();
  EXPECT_EQ(Row(1).substr(0, 9), std::string(9, ' '));
  EXPECT_EQ(Row(1).substr(9, 3), "OBL");
  EXPECT_TRUE(Row(1).ends_with("ver. 1.0"));
  // Columns 10 to 80 hold 71 characters.
  EXPECT_LE(std::strlen(kTitleLine), 71u);  // fits from column 10
  EXPECT_EQ(Row(2), std::string(9, ' ') + kSubtitleLine);
  EXPECT_EQ(ScreenRowText(screen, 3), std::string(80, kHorizontalLine));
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const ScreenCell& cell = screen.at(column, row);
      const int background = cell.attr >> 4;
      EXPECT_EQ(background, row <= 3 ? kLightGray : kBlue) << "(" << column << ", " << row << ")\n"
                                                           << DumpScreen(screen, true);
      // A blank shows no text colour, so only its background is checked.
      if (row <= 3 && cell.code != ' ') {
        EXPECT_EQ(cell.attr, Attr(kYellow, kLightGray));
      }
      if (row > 3) {
        ASSERT_EQ(cell.code, ' ');
      }
    }
  }
  EXPECT_EQ(screen.attr, Attr(kLightCyan, kBlue));
}

TEST(HelpScreen, TwelveLinesUnderTheTitle) {
  ScriptedConsole console("");
  ShowHelp();
  EXPECT_EQ(Row(4), "");
  for (int i = 0; i < kHelpLineCount; ++i) EXPECT_EQ(Row(5 + i), kHelpLines[i]);
  // Twelve lines from row 5 end on row 16.
  EXPECT_EQ(Row(17), "");
  // The loop compares the screen with the program's own table; these literals pin the wording
  // itself, double blank included.
  EXPECT_EQ(Row(5), "The entities you can transform in oblique axonometry are:");
  EXPECT_EQ(Row(11), "vertical in final drawing, and also, in some  cases, it would be necessary");
  EXPECT_EQ(CurrentScreen().at(1, 5).attr, Attr(kLightCyan, kBlue));
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 24);
}

TEST(ProgressWord, AtColumn36OfTheLastRow) {
  ScriptedConsole console("");
  ShowTitle();
  ShowProgress();
  EXPECT_EQ(Row(25), std::string(35, ' ') + "COMPUTING");
  // Had writing on the last row scrolled the screen, the word would be here.
  EXPECT_EQ(Row(24), "");
}

}  // namespace
}  // namespace obl
