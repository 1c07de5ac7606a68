#include "dialogue/option_dialogue.h"

#include <gtest/gtest.h>

#include "console/ranged_prompt.h"
#include "scripted_console.h"

namespace obl {
namespace {

constexpr const char* kPlanePrompt = "1 = XY plane    2 = XZ plane    3 = YZ plane    <1> ";

TEST(SingleKeyQuestion, KeysOutsideTheSetAreRefusedAndDefaultsTaken) {
  struct Case {
    const char* keys;
    char taken;
    const char* signals;
  } cases[] = {
      {"\r", '1', "A"},     {" ", '1', "A"},
      {"\x1b[A", '1', "A"},  // an arrow key arrives as a blank
      {"\x1bOB", '1', "A"},  // and in application cursor mode
      {"2", '2', "A"},      {"3", '3', "A"},
      {"4\r", '1', "RA"},   {"0x\x1b[1~3", '1', "RRA"},  // Home is a blank too: the default
      {"Q9 ", '1', "RRA"},
  };
  for (const Case& c : cases) {
    ScriptedConsole console(c.keys);
    EXPECT_EQ(AskSingleKey(9, kPlanePrompt, "\r 123", '1'), c.taken) << c.keys;
    EXPECT_EQ(Signals(RecordedTones()), c.signals) << c.keys;
    EXPECT_EQ(Row(9), std::string(kPlanePrompt) + c.taken) << c.keys;
  }
}

TEST(SingleKeyQuestion, RefusedKeyRewritesTheLine) {
  ScriptedConsole console("4");
  GotoXY(1, 9);
  WriteText("something left on the row that is longer than the prompt itself..........");
  EXPECT_THROW(AskSingleKey(9, kPlanePrompt, "\r 123", '1'), ConsoleBreak);
  EXPECT_EQ(ScreenRowText(CurrentScreen(), 9), std::string(kPlanePrompt) + std::string(28, ' '))
      << DumpScreen(CurrentScreen());
  EXPECT_EQ(WhereX(), 53);
  EXPECT_EQ(Signals(RecordedTones()), "R");
}

TEST(OptionDialogue, RefusalsAreSaidInWordsInAPlainLog) {
  ConsoleSetup setup = ScriptedSetup("9\r\x1b\r\ry0\r2\rq\r");
  setup.sink = ScreenSink::kCapture;
  setup.profile.style = OutputStyle::kPlain;
  setup.profile.line_charset = LineCharset::kAscii;
  ResetConsole();
  StartConsole(setup);
  AskProjectionOptions();
  FlushScreen();
  const std::string log = CapturedOutput();
  for (const char* line : {
           "<1> \nrejected: 9 is not one of 1 2 3\n1 = XY plane",
           "<3> \nrejected: key 27 is not one of 1 2 3 4 5\n1=105,165",
           "0.5000> 0\nrejected: 0 is not a number from 0.00001 to 100000\n <      0.5000> 2",
           "<N> \nrejected: q is not one of n y\nAre there arcs",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
  }
  ResetConsole();
}

TEST(OptionDialogue, EnterEverywhereGivesTheDefaults) {
  ScriptedConsole console("\r\r\r\r\r");
  const ProjectionChoices choices = AskProjectionOptions();
  EXPECT_EQ(choices.plane, '1');
  EXPECT_EQ(choices.angle_pair, '3');
  EXPECT_EQ(choices.octant, '1');
  EXPECT_FALSE(choices.reduction_wanted);
  EXPECT_FALSE(choices.arcs_present);
  EXPECT_EQ(Signals(RecordedTones()), "AAAAA");
  const std::string expected_rows[] = {
      "Projection plane",
      "1 = XY plane    2 = XZ plane    3 = YZ plane    <1> 1",
      "",
      "Angles between axes XZ and YZ after projection",
      "1=105,165  2=120,150  3=135,135  4= 150,120  5=165,105  <3> 3",
      "",
      "Octant:    Z axis positive   2 1     Z axis negative   6 5",
      "                             3 4                       7 8",
      "Input number of octant <1> 1",
      "",
      "Reduction along axe Z ? (Y..N) <N> N",
      "",
      "",
      "",
      "Are there arcs in your DXF file?  (Y..N) <N> N",
      "",
  };
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(Row(8 + i), expected_rows[i]) << "row " << 8 + i << "\n"
                                            << DumpScreen(CurrentScreen());
  }
}

TEST(OptionDialogue, PlaneDecidesAngleTitleAndReducedAxis) {
  struct Case {
    char plane;
    const char* angle_title;
    const char* reduction_row;
  } cases[] = {
      {'1', "Angles between axes XZ and YZ after projection",
       "Reduction along axe Z ? (Y..N) <N> n"},
      {'2', "Angles between axes XY and YZ after projection",
       "Reduction along axe Y ? (Y..N) <N> n"},
      {'3', "Angles between axes XY and XZ after projection",
       "Reduction along axe X ? (Y..N) <N> n"},
  };
  for (const Case& c : cases) {
    ScriptedConsole console(std::string(1, c.plane) + "5" + "8" + "n" + "\r");
    const ProjectionChoices choices = AskProjectionOptions();
    EXPECT_EQ(choices.plane, c.plane);
    EXPECT_EQ(choices.angle_pair, '5');
    EXPECT_EQ(choices.octant, '8');
    EXPECT_EQ(Row(11), c.angle_title);
    EXPECT_EQ(Row(18), c.reduction_row);
  }
}

TEST(OptionDialogue, ReductionAndArcs) {
  // y to the reduction, a refused 0, then 2; Y (folded to y) to the arcs.
  ScriptedConsole console("\r\r\ry0\r2\rY");
  const ProjectionChoices choices = AskProjectionOptions();
  EXPECT_TRUE(choices.reduction_wanted);
  EXPECT_EQ(choices.reduction, 2.0L);
  EXPECT_TRUE(choices.arcs_present);
  EXPECT_EQ(Row(18), "Reduction along axe Z ? (Y..N) <N> y");
  EXPECT_EQ(Row(19), "Reduction coefficient <      0.5000> 2");
  EXPECT_EQ(Row(22), "Are there arcs in your DXF file?  (Y..N) <N> y");
  EXPECT_EQ(Row(23), "I set rotation to zero! You must rotate the draw after DXFIN.");
  // No signal after the coefficient: only its error beep.
  EXPECT_EQ(Signals(RecordedTones()), "AAAAbbbA");
  const std::vector<ToneEvent>& tones = RecordedTones();
  ASSERT_FALSE(tones.empty());
  EXPECT_EQ(tones.back(), (ToneEvent{ToneEvent::kWait, 500}));
}

TEST(RangedPrompt, Entries) {
  struct Case {
    const char* keys;
    long double value;
    int beeps;
  } cases[] = {
      {"\r", 0.5L, 0},
      {"2\r", 2.0L, 0},
      {"0\r2\r", 2.0L, 1},
      {"0\r\r", 0.5L, 1},  // Enter after a beep: the default
      {"+\r-\r1\r", 1.0L, 2},
      {"+-1\r1-\r1.2.3\r\r", 0.5L, 3},
      {".\r-.\r.5\r", 0.5L, 2},  // a point alone is 0: below the range
      {"-.5\r5.\r", 5.0L, 1},
      {"1,5\r", 1.5L, 0},
      {"0.00001\r", 0.00001L, 0},
      {"100000\r", 100000.0L, 0},
      {"100000.1\r0.000009\r\r", 0.5L, 2},
      {"12x\r", 12.0L, 0},  // letters cannot be typed
  };
  for (const Case& c : cases) {
    ScriptedConsole console(c.keys);
    EXPECT_EQ(AskReal("Reduction coefficient", 0.5L, 0.00001L, 100000.0L), c.value) << c.keys;
    EXPECT_EQ(Signals(RecordedTones()), std::string(3 * c.beeps, 'b')) << c.keys;
  }
}

TEST(RangedPrompt, RetryRewritesTailOverTheRejectedEntry) {
  ScriptedConsole console("123456789\r");
  GotoXY(1, 19);
  EXPECT_THROW(AskReal("Reduction coefficient", 0.5L, 0.00001L, 100000.0L), ConsoleBreak);
  EXPECT_EQ(Row(19), "Reduction coefficient <      0.5000>");
  EXPECT_EQ(WhereX(), 38);
}

TEST(RangedPrompt, Bounds) {
  EXPECT_TRUE(InRange(1, 1, 2));
  EXPECT_TRUE(InRange(2, 1, 2));
  EXPECT_FALSE(InRange(0.999999L, 1, 2));
  EXPECT_FALSE(InRange(2.000001L, 1, 2));
}

}  // namespace
}  // namespace obl
