/*
 * Pins AciRgb to known palette entries, then feeds its colours back through NearestAci for indices
 * 1 to 255.
 */
#include "entities/true_colour.h"

#include <gtest/gtest.h>

namespace obl {
namespace {

TEST(TrueColour, PaletteKnownEntries) {
  struct Case {
    int index;
    uint32_t rgb;
  } cases[] = {
      {1, 0xFF0000},   {7, 0xFFFFFF},   {10, 0xFF0000},  {11, 0xFF7F7F},  {12, 0xA50000},
      {21, 0xFF9F7F},  {23, 0xA56752},  {60, 0xBFFF00},  {171, 0x7F7FFF}, {200, 0xBF00FF},
      {248, 0x260009}, {249, 0x261317}, {250, 0x333333}, {255, 0xFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(AciRgb(c.index), c.rgb) << c.index;
}

TEST(TrueColour, EveryPaletteColourIsItsOwnNearestUnlessAnEarlierHasIt) {
  for (int index = 1; index <= 255; ++index) {
    const int nearest = NearestAci(AciRgb(index));
    EXPECT_EQ(AciRgb(nearest), AciRgb(index)) << index;
    // Colours repeat: 1 and 10 are both 0xFF0000, so index 10 may come back as 1.
    EXPECT_LE(nearest, index);
  }
  // Each channel is one off 0xFF0000, and the tie with 10 goes to 1.
  EXPECT_EQ(NearestAci(0xFE0101), 1);
}

}  // namespace
}  // namespace obl
