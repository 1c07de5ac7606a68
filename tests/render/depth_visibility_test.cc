// The depth buffer and the per-edge judgement against it, on small scenes
// whose answers are known exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "render/depth_buffer.h"
#include "render/drawn_edges.h"
#include "render/edge_visibility.h"

namespace obl {
namespace {

// A square face from (10, 10) to (30, 30) at depth z, in buffer coordinates.
void AddSquare(DepthBuffer& buffer, double z, int colour = 1) {
  const Vec3 corners[4] = {{10, 10, z}, {30, 10, z}, {30, 30, z}, {10, 30, z}};
  RasterizeFace(buffer, corners, 4, colour);
}

TEST(DepthBuffer, CoversTheSamplesWhoseCentresLieInTheFace) {
  DepthBuffer buffer;
  InitDepthBuffer(&buffer, 40, 40, true);
  AddSquare(buffer, 1.0);
  int covered = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      const bool inside = x >= 10 && x < 30 && y >= 10 && y < 30;
      const size_t i = static_cast<size_t>(y) * 40 + x;
      EXPECT_EQ(buffer.depth[i] == 1.0f, inside) << x << "," << y;
      EXPECT_EQ(buffer.colour[i], inside ? 1 : 0);
      covered += inside;
    }
  }
  EXPECT_EQ(covered, 400);
}

TEST(DepthBuffer, TheNearerFaceWinsWhateverTheOrder) {
  for (bool near_first : {false, true}) {
    DepthBuffer buffer;
    InitDepthBuffer(&buffer, 40, 40, true);
    if (near_first) AddSquare(buffer, 5.0, 2);
    AddSquare(buffer, -5.0, 3);
    if (!near_first) AddSquare(buffer, 5.0, 2);
    EXPECT_EQ(buffer.depth[20 * 40 + 20], 5.0f);
    EXPECT_EQ(buffer.colour[20 * 40 + 20], 2);
  }
}

TEST(DepthBuffer, SlopeIsTheDepthChangePerSample) {
  DepthBuffer buffer;
  InitDepthBuffer(&buffer, 40, 40, false);
  // Depth rises by 0.5 per sample in x and falls by 0.25 in y.
  const Vec3 a{0, 0, 0}, b{40, 0, 20}, c{0, 40, -10};
  RasterizeTriangle(buffer, a, b, c, 1);
  EXPECT_FLOAT_EQ(buffer.slope[5 * 40 + 5], 0.75f);
  EXPECT_FLOAT_EQ(buffer.depth[5 * 40 + 5], 5.5f * 0.5f - 5.5f * 0.25f);
}

TEST(DepthBuffer, AFaceSeenEdgeOnOrOffTheBufferCoversNothing) {
  DepthBuffer buffer;
  InitDepthBuffer(&buffer, 10, 10, false);
  RasterizeTriangle(buffer, {1, 1, 0}, {8, 8, 5}, {4.5, 4.5, 9}, 1);  // a line in plan
  RasterizeTriangle(buffer, {-50, -50, 0}, {-20, -50, 0}, {-20, -20, 0}, 1);
  RasterizeTriangle(buffer, {1e12, 1e12, 0}, {2e12, 1e12, 0}, {1e12, 2e12, 0}, 1);
  for (float d : buffer.depth) EXPECT_TRUE(std::isinf(d));
}

// Page positions beyond the double range (a huge scale times a huge
// coordinate) are infinities or NaN: such a face covers nothing, such an
// edge is judged in one step, and nothing is converted to int unchecked.
TEST(DepthBuffer, CornersAndEndsThatAreNoNumberCoverNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  DepthBuffer buffer;
  InitDepthBuffer(&buffer, 10, 10, false);
  RasterizeTriangle(buffer, {nan, 1, 0}, {8, nan, 5}, {4.5, 4.5, 9}, 1);
  RasterizeTriangle(buffer, {-inf, 1, 0}, {inf, 1, 0}, {1, inf, 0}, 1);
  for (float d : buffer.depth) EXPECT_TRUE(std::isinf(d));
  // With no face in the buffer every edge is seen whole.
  std::vector<SeenRun> runs;
  SegmentVisibleRuns(buffer, {nan, 0, 0}, {5, 5, 0}, 0, &runs);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].from, 0);
  EXPECT_EQ(runs[0].to, 1);
  SegmentVisibleRuns(buffer, {-inf, 0, 0}, {inf, 5, 0}, 0, &runs);
  ASSERT_EQ(runs.size(), 1u);
  ArcVisibleRuns(buffer, {5, 5, 0}, inf, 0, 1, 0, &runs);
  ASSERT_EQ(runs.size(), 1u);
}

TEST(PointVisible, JudgesAgainstTheFaceAtThePoint) {
  DepthBuffer buffer;
  InitDepthBuffer(&buffer, 40, 40, false);
  AddSquare(buffer, 1.0);
  struct Case {
    double x, y, z;
    bool seen;
  } cases[] = {
      {20, 20, 0.5, false},  // behind the face
      {20, 20, 1.0, true},   // on it
      {20, 20, 1.5, true},   // in front
      {5, 5, -100, true},    // no face there
      {-3, 20, -100, true},  // off the buffer
      {20, 45, -100, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PointVisible(buffer, c.x, c.y, c.z, 1e-6), c.seen) << c.x << "," << c.y << "," << c.z;
  }
}

double SeenLength(const std::vector<SeenRun>& runs) {
  double sum = 0;
  for (const SeenRun& r : runs) sum += r.to - r.from;
  return sum;
}

TEST(SegmentVisibleRuns, ALineBehindAFaceIsSeenOnlyOutsideIt) {
  DepthBuffer buffer;
  InitDepthBuffer(&buffer, 40, 40, false);
  AddSquare(buffer, 1.0);
  std::vector<SeenRun> runs;
  // From x = 0 to 40 at y = 20, behind: hidden over 10..30.
  SegmentVisibleRuns(buffer, {0, 20, 0}, {40, 20, 0}, 1e-6, &runs);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_DOUBLE_EQ(runs[0].from, 0);
  EXPECT_NEAR(runs[0].to * 40, 10, 0.75);
  EXPECT_NEAR(runs[1].from * 40, 30, 0.75);
  EXPECT_DOUBLE_EQ(runs[1].to, 1);
  // In front of the face: all of it.
  SegmentVisibleRuns(buffer, {0, 20, 2}, {40, 20, 2}, 1e-6, &runs);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(SeenLength(runs), 1.0);
  // Piercing it: seen from where it comes out in front (z = 1 at x = 20).
  SegmentVisibleRuns(buffer, {0, 20, 0}, {40, 20, 2}, 1e-6, &runs);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NEAR(runs[1].from * 40, 20, 0.75);
  // Wholly behind: nothing.
  SegmentVisibleRuns(buffer, {12, 12, 0}, {28, 28, 0}, 1e-6, &runs);
  EXPECT_TRUE(runs.empty());
}

TEST(SegmentVisibleRuns, AFaceKeepsItsOwnEdgesAndTheEdgesItShares) {
  // Two faces meeting at a fold along x = 20, one tilted steeply in depth:
  // the shared edge and the borders lie on their own faces and stay seen.
  DepthBuffer buffer;
  InitDepthBuffer(&buffer, 40, 40, false);
  const Vec3 left[4] = {{10, 10, 0}, {20, 10, 5}, {20, 30, 5}, {10, 30, 0}};
  const Vec3 right[4] = {{20, 10, 5}, {30, 10, -7}, {30, 30, -7}, {20, 30, 5}};
  RasterizeFace(buffer, left, 4, 1);
  RasterizeFace(buffer, right, 4, 1);
  std::vector<SeenRun> runs;
  for (const auto* face : {left, right}) {
    for (int i = 0; i < 4; ++i) {
      SegmentVisibleRuns(buffer, face[i], face[(i + 1) % 4], 1e-5, &runs);
      EXPECT_EQ(runs.size(), 1u) << i;
      EXPECT_DOUBLE_EQ(SeenLength(runs), 1.0) << i;
    }
  }
}

TEST(SegmentVisibleRuns, AHiddenEdgeEndingAtTheSilhouetteLeavesNoStub) {
  // An edge from behind the face's middle out to its corner at the same
  // depth as the face there: its last fraction of a sample cannot be told
  // from the corner, and is not drawn.
  DepthBuffer buffer;
  InitDepthBuffer(&buffer, 40, 40, false);
  const Vec3 front[3] = {{10, 10, 0}, {30, 10, 0}, {10, 30, 0}};
  RasterizeFace(buffer, front, 3, 1);
  std::vector<SeenRun> runs;
  SegmentVisibleRuns(buffer, {15, 15, -10}, {10, 10, 0}, 1e-5, &runs);
  EXPECT_TRUE(runs.empty()) << runs.size();
}

TEST(ArcVisibleRuns, ACircleAroundAFaceBehindItIsCutWhereItCrosses) {
  DepthBuffer buffer;
  InitDepthBuffer(&buffer, 40, 40, false);
  AddSquare(buffer, 1.0);
  std::vector<SeenRun> runs;
  // Radius 10 about (10, 20): the half inside the square (x > 10) is hidden.
  ArcVisibleRuns(buffer, {10, 20, 0}, 10, 0, 2 * M_PI, 1e-6, &runs);
  EXPECT_NEAR(SeenLength(runs), 0.5, 0.02);
  ArcVisibleRuns(buffer, {10, 20, 3}, 10, 0, 2 * M_PI, 1e-6, &runs);
  EXPECT_EQ(SeenLength(runs), 1.0);
}

}  // namespace
}  // namespace obl

namespace obl {
namespace {

TEST(DrawnEdges, KnowsASegmentAgainEitherWayRoundInItsColourAndDepth) {
  struct Case {
    const char* what;
    Vec3 a, b;
    int colour;
    bool seen_before;
  };
  const Case cases[] = {
      {"the first time", {1, 2, 3}, {4, 5, 6}, 7, false},
      {"again", {1, 2, 3}, {4, 5, 6}, 7, true},
      {"the other way round", {4, 5, 6}, {1, 2, 3}, 7, true},
      {"in another colour", {1, 2, 3}, {4, 5, 6}, 8, false},
      {"the same outline at another depth", {1, 2, 3}, {4, 5, 7}, 7, false},
      {"a dot at the origin", {0, 0, 0}, {0, 0, 0}, 7, false},
      {"the same dot, one zero negative", {-0.0, 0, 0}, {0, 0, -0.0}, 7, true},
  };
  DrawnEdges edges;
  InitDrawnEdges(&edges, 8);
  for (const Case& c : cases) {
    EXPECT_EQ(SeenBefore(edges, c.a, c.b, c.colour), c.seen_before) << c.what;
  }
}

TEST(DrawnEdges, ASegmentPushedOutIsDrawnAgainNotLost) {
  DrawnEdges edges;
  InitDrawnEdges(&edges, 2);  // four slots
  for (int i = 0; i < 64; ++i) {
    EXPECT_FALSE(SeenBefore(edges, {double(i), 0, 0}, {double(i), 1, 0}, 7)) << i;
  }
  // Most of the first ones have been pushed out by now: asked again, each
  // is either still known or new, and in both cases known right after.
  for (int i = 0; i < 64; ++i) {
    SeenBefore(edges, {double(i), 0, 0}, {double(i), 1, 0}, 7);
    EXPECT_TRUE(SeenBefore(edges, {double(i), 0, 0}, {double(i), 1, 0}, 7)) << i;
  }
}

}  // namespace
}  // namespace obl
