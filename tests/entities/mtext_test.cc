#include "entities/mtext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obl {
namespace {

// The lines joined by '|', so that a failure shows where a break went.
std::string Dump(const std::vector<std::string>& lines) {
  if (lines.empty()) return "none";
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "|" : "") + lines[i];
  return "[" + text + "]";
}

TEST(MTextLines, PlainLinesOfTheContent) {
  struct Case {
    const char* content;
    const char* lines;
  } cases[] = {
      {"", "none"},
      {"one line", "[one line]"},
      {"a\\Pb\\Pc", "[a|b|c]"},
      {"a\\P", "[a|]"},
      {"\\Pa", "[|a]"},
      {"a^Jb", "[a|b]"},
      {"a\\Nb\\Xc", "[a|b|c]"},
      {"{\\fArial|b1|i0|c0|p34;Hello} {\\H2.5x;Big}", "[Hello Big]"},
      {"\\Farial.shx;x\\C1;y\\c16711680;z", "[xyz]"},
      {"\\Q15;q\\W0.8;w\\T1.1;t\\A1;a\\pxi-3,l3,t5;p", "[qwtap]"},
      {"\\Lunder\\l \\Oover\\o \\Kstrike\\k", "[under over strike]"},
      {"\\S1^2; \\S3/4; \\S5#6;", "[1/2 3/4 5/6]"},
      {"\\S+0.1^-0.2;mm", "[+0.1/-0.2mm]"},
      {"\\S1\\/2/3;", "[1/2/3]"},
      {"a\\~b", "[a b]"},
      {"a\\\\b \\{c\\}", "[a\\b {c}]"},
      {"a\\\\Pb", "[a\\Pb]"},
      {"{{nested}{\\H3;braces}}", "[nestedbraces]"},
      {"%%c10 %%d %%p %%%", "[%%c10 %%d %%p %%%]"},
      {"\\U+00B0 \\M+1A2B3", "[\\U+00B0 \\M+1A2B3]"},
      {"x^Iy ^ z", "[x y ^z]"},
      {"2^3 ^", "[2^3 ^]"},
      {"a^Mb", "[ab]"},
      {"tail\\", "[tail\\]"},
      {"\\Zunknown", "[\\Zunknown]"},
      {"\\H2.5", "[]"},  // a value without its ';' runs to the end
      {"\\S1^2", "[1/2]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dump(MTextLines(c.content)), c.lines) << "content: " << c.content;
  }
}

// Three lines of height 3 and spacing 1: the pitch is 5, the block of
// lines 3 + 2·5 = 13 high.
TEST(PlaceMTextLine, BaselinesAndAlignmentByAttachment) {
  struct Case {
    int attachment;
    long double y[3];
    int horizontal;
  } cases[] = {
      {1, {-3, -8, -13}, 0},        {2, {-3, -8, -13}, 1},        {3, {-3, -8, -13}, 2},
      {4, {3.5L, -1.5L, -6.5L}, 0}, {5, {3.5L, -1.5L, -6.5L}, 1}, {6, {3.5L, -1.5L, -6.5L}, 2},
      {7, {10, 5, 0}, 0},           {8, {10, 5, 0}, 1},           {9, {10, 5, 0}, 2},
      {0, {-3, -8, -13}, 0},        {12, {-3, -8, -13}, 0},
  };
  for (const Case& c : cases) {
    for (int k = 0; k < 3; ++k) {
      const MTextLinePlace place = PlaceMTextLine(c.attachment, k, 3, 3, 1);
      EXPECT_NEAR(place.y, c.y[k], 1e-17L) << "attachment " << c.attachment << " line " << k;
      EXPECT_EQ(place.horizontal, c.horizontal) << "attachment " << c.attachment;
    }
  }
}

TEST(PlaceMTextLine, SpacingFactorScalesThePitchOnly) {
  // One line sits by its height alone; a factor of 2 doubles the pitch.
  EXPECT_NEAR(PlaceMTextLine(5, 0, 1, 2, 2).y, -1, 1e-18L);
  EXPECT_NEAR(PlaceMTextLine(1, 1, 2, 3, 2).y, -13, 1e-17L);
  EXPECT_NEAR(PlaceMTextLine(7, 0, 2, 3, 0.5L).y, 2.5L, 1e-17L);
}

}  // namespace
}  // namespace obl
