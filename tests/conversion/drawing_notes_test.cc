#include "conversion/drawing_notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obl {
namespace {

// A long value line is noted as the same line whole would be, however it
// is cut into pieces.
TEST(NotedValueText, PiecesAreNotedAsTheWholeLine) {
  const std::string long_name(kMaxNotedValue, 'N');
  const std::string lines[] = {"",
                               "   ",
                               "INSERT",
                               "  INSERT \t ",
                               "\tA \t B  ",
                               long_name,
                               " " + long_name + "\t",
                               long_name + "N",
                               long_name.substr(1) + " N",
                               std::string(1000, ' ') + "x" + std::string(1000, '\t')};
  for (const std::string& line : lines) {
    for (size_t piece : {1, 3, 7, 64, 5000}) {
      NotedValueText noted;
      for (size_t at = 0; at < line.size(); at += piece) noted.Feed(line.substr(at, piece));
      EXPECT_EQ(noted.Value(), NotedValue(line)) << "\"" << line << "\" in pieces of " << piece;
    }
  }
  EXPECT_EQ(NotedValue(" \tA B\t "), "A B");
  EXPECT_EQ(NotedValue(long_name + "N"), std::nullopt);
}

TEST(DescribeTrouble, OneLineForEachKindThatWasSeen) {
  struct Case {
    TroubleCounts counts;
    bool arcs_option;
    std::vector<std::string> lines;
  } const cases[] = {
      {{}, false, {}},
      {{.inserts = 1},
       false,
       {"1 INSERT of a block with geometry is left in plan view; obl-convert --explode draws it"}},
      {{.inserts = 3},
       false,
       {"3 INSERTs of blocks with geometry are left in plan view; obl-convert --explode draws "
        "them"}},
      {{.extruded = 2},
       false,
       {"2 entities with an extrusion other than (0, 0, 1) are drawn in the wrong place; "
        "obl-convert --explode places them"}},
      {{.arcs = 1}, false, {"1 ARC is drawn wrong without --arcs; obl-convert --explode draws it"}},
      {{.arcs = 5}, true, {}},
      {{.thick = 1},
       false,
       {"1 entity with a thickness keeps it along Z, not projected; obl-convert --explode draws "
        "it"}},
      {{.inserts = 1, .extruded = 1, .arcs = 2, .thick = 4},
       true,
       {"1 INSERT of a block with geometry is left in plan view; obl-convert --explode draws it",
        "1 entity with an extrusion other than (0, 0, 1) is drawn in the wrong place; obl-convert "
        "--explode places it",
        "4 entities with a thickness keep it along Z, not projected; obl-convert --explode draws "
        "them"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeTrouble(c.counts, c.arcs_option), c.lines);
  }
}

}  // namespace
}  // namespace obl
