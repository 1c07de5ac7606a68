#include <gtest/gtest.h>

#include "render/drawn_edges.h"

namespace obl {
namespace {

// A hidden edge met by two faces is a fold when both lie on one side of
// it in the picture, whichever way round each goes along the edge.
TEST(IsFold, TwoFacesOnOneSideOfTheirEdge) {
  const Vec3 a{1, 2, 0.5}, b{4, 6, -1};
  struct Case {
    const char* what;
    bool reversed;  // the second face goes along the edge from b to a
    double first, second;
    bool fold;
  } cases[] = {
      {"both on the left", false, 3, 0.5, true},
      {"both on the right", false, -2, -7, true},
      {"either side: the surface runs on", false, 3, -3, false},
      {"either side, met the other way round", true, 3, 3, false},
      {"one side, met the other way round", true, 3, -1, true},
      {"a face seen edge-on", false, 0, 2, false},
  };
  for (const Case& c : cases) {
    FoldEdges folds;
    InitFoldEdges(&folds, 4);
    EXPECT_FALSE(IsFold(folds, a, b, c.first)) << c.what;
    EXPECT_EQ(IsFold(folds, c.reversed ? b : a, c.reversed ? a : b, c.second), c.fold) << c.what;
  }
}

TEST(IsFold, AnEdgeIsSharedByTwoFacesOnly) {
  // Once paired, the edge is forgotten: a third face starts a new pair.
  // Another edge, or the same ends at another depth, is not the same edge.
  const Vec3 a{0, 0, 0}, b{5, 0, 0}, deeper{5, 0, -1};
  FoldEdges folds;
  InitFoldEdges(&folds, 6);
  EXPECT_FALSE(IsFold(folds, a, b, 1));
  EXPECT_FALSE(IsFold(folds, a, deeper, 1));
  EXPECT_TRUE(IsFold(folds, a, b, 1));
  EXPECT_FALSE(IsFold(folds, a, b, 1));
  EXPECT_TRUE(IsFold(folds, b, a, -1));
}

}  // namespace
}  // namespace obl
