/*
 * Checks the plane, projection and angle geometry on hand-computed values. Planes built from three
 * points feed the projection tests, which move a point along its line to the eye until it meets
 * the plane. Exact comparison is used where the arithmetic should lose nothing or repeat the same
 * rounding, a tolerance where rounding or an approximate expected value enters. Output points
 * start with filler values, so a result left unwritten shows.
 */
#include "projection/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace obl {
namespace {

constexpr Point4 kOrigin{0, 0, 0, 1};

// The normal is the negated cross product of the edges from the first point: (100,0,0) × (0,100,0)
// = (0,0,10000) becomes c = -1. Swapping two points flips the sign.
TEST(PlaneThroughPoints, ReferenceTrianglesGiveUnitCoordinatePlanes) {
  struct Case {
    Point4 a, b, c;
    PlaneEquation expected;
  } cases[] = {
      {kOrigin, {100, 0, 0, 1}, {0, 100, 0, 1}, {0, 0, -1, 0}},
      {kOrigin, {100, 0, 0, 1}, {0, 0, 100, 1}, {0, 1, 0, 0}},
      {kOrigin, {0, 100, 0, 1}, {0, 0, 100, 1}, {-1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const PlaneEquation p = PlaneThroughPoints(c.a, c.b, c.c);
    EXPECT_EQ(p.a, c.expected.a);
    EXPECT_EQ(p.b, c.expected.b);
    EXPECT_EQ(p.c, c.expected.c);
    EXPECT_EQ(p.d, c.expected.d);
  }
}

// The three points lie on one line, so the cross product is zero; dividing by its length would
// give NaN, which fails these comparisons.
TEST(PlaneThroughPoints, DegenerateTriangleIsNotNormalised) {
  const PlaneEquation p = PlaneThroughPoints({1, 1, 1, 1}, {2, 2, 2, 1}, {3, 3, 3, 1});
  EXPECT_EQ(p.a, 0);
  EXPECT_EQ(p.b, 0);
  EXPECT_EQ(p.c, 0);
  // A tiny but proper triangle (m just under 1e-20) is left as computed, too.
  const PlaneEquation tiny = PlaneThroughPoints({0, 0, 0, 1}, {1e-10L, 0, 0, 1}, {0, 9e-11L, 0, 1});
  EXPECT_EQ(tiny.c, -1e-10L * 9e-11L);
}

// With z = 0 the plane equation gives 0, so the step along the line is 0 and x and y survive bit
// for bit. The input's w of 7 must not carry over: the result has w = 1.
TEST(ProjectTowardEye, PointInThePlaneComesBackUnchanged) {
  const PlaneEquation z0 = PlaneThroughPoints(kOrigin, {100, 0, 0, 1}, {0, 100, 0, 1});
  Point4 q{9, 9, 9, 9};
  ASSERT_EQ(ProjectTowardEye({12.5L, -3, 0, 7}, {1e6L, 1e6L, 1414210, 1}, z0, &q),
            ProjectionStatus::kOk);
  EXPECT_EQ(q.x, 12.5L);
  EXPECT_EQ(q.y, -3);
  EXPECT_EQ(q.z, 0);
  EXPECT_EQ(q.w, 1);
}

TEST(ProjectTowardEye, ResultMayBeTheInput) {
  const PlaneEquation z0 = PlaneThroughPoints(kOrigin, {100, 0, 0, 1}, {0, 100, 0, 1});
  const Point4 eye{1e6L, 1e6L, 1414210, 1};
  Point4 separate;
  ASSERT_EQ(ProjectTowardEye({3, 4, 5, 1}, eye, z0, &separate), ProjectionStatus::kOk);
  Point4 p{3, 4, 5, 1};
  ASSERT_EQ(ProjectTowardEye(p, eye, z0, &p), ProjectionStatus::kOk);
  EXPECT_EQ(p.x, separate.x);
  EXPECT_EQ(p.y, separate.y);
  EXPECT_EQ(p.z, separate.z);
}

// The line drops 1 in z over the eye's 1414209 above the point, so x = y = -1000000/1414209, about
// -0.70711.
TEST(ProjectTowardEye, UnitZPointLandsOppositeTheEye) {
  const PlaneEquation z0 = PlaneThroughPoints(kOrigin, {100, 0, 0, 1}, {0, 100, 0, 1});
  Point4 q;
  ASSERT_EQ(ProjectTowardEye({0, 0, 1, 1}, {1e6L, 1e6L, 1414210, 1}, z0, &q),
            ProjectionStatus::kOk);
  EXPECT_NEAR(static_cast<double>(q.x), -0.7071, 1e-4);  // central, so not exactly 1/√2
  EXPECT_NEAR(static_cast<double>(q.y), -0.7071, 1e-4);  // central, so not exactly 1/√2
  EXPECT_EQ(q.z, 0);
}

// The eye point also has the eye's depth, yet 0/0 comes before the parallel test and wins. 1e2000
// squares to 1e4000, within the 80-bit limit of about 1.19e4932.
TEST(ProjectTowardEye, FaultsAreNamedByTheirFirstOperation) {
  const PlaneEquation z0 = PlaneThroughPoints(kOrigin, {100, 0, 0, 1}, {0, 100, 0, 1});
  const Point4 eye{1e6L, 1e6L, 1414210, 1};
  struct Case {
    const char* name;
    Point4 p;
    ProjectionStatus expected;
  } cases[] = {
      {"at the eye point: 0/0", eye, ProjectionStatus::kInvalid},
      {"depth of the eye: parallel", {0, 0, 1414210, 1}, ProjectionStatus::kParallel},
      {"1e4000: its square overflows", {1e4000L, 0, 0, 1}, ProjectionStatus::kOverflow},
      {"max: d·d overflows", {0, 0, -std::numeric_limits<long double>::max(), 1},
       ProjectionStatus::kOverflow},
      {"1e2000 still fits", {1e2000L, 1e2000L, 1e2000L, 1}, ProjectionStatus::kOk},
  };
  for (const Case& c : cases) {
    Point4 q{7, 7, 7, 7};
    EXPECT_EQ(ProjectTowardEye(c.p, eye, z0, &q), c.expected) << c.name;
    if (c.expected != ProjectionStatus::kOk) {
      EXPECT_EQ(q.x, 7) << c.name << ": Q untouched";
    }
  }
}

// y and z would give 0/0 next, so the status depends on x being divided first.
TEST(ProjectTowardEye, ZeroLengthWithNonZeroFirstComponentIsDivisionByZero) {
  // Only an unnormalised plane and a subnormal difference reach this branch:
  // dx² underflows to zero while dx itself is not zero.
  const PlaneEquation z0{0, 0, 1, 0};
  Point4 q;
  EXPECT_EQ(ProjectTowardEye({0, 0, 0, 1}, {1e-4940L, 0, 0, 1}, z0, &q),
            ProjectionStatus::kDivideByZero);
}

// Angles run counterclockwise from 0 up to below 2π, and coinciding points give 0.
TEST(DirectionAngle, QuadrantsAndAxes) {
  struct Case {
    long double x2, y2, expected;
  } cases[] = {
      {0, 0, 0},           {1, 0, 0},          {0, 5, kHalfPi},        {-1, 0, kPi},
      {0, -2, kThreeHalfPi}, {1, -1, kTwoPi - std::atan(1.0L)},
      {-1, -1, kPi + std::atan(1.0L)}, {-1, 1, kPi - std::atan(1.0L)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectionAngle(0, 0, c.x2, c.y2), c.expected) << c.x2 << "," << c.y2;
  }
  EXPECT_NEAR(static_cast<double>(DirectionAngle(0, 0, 1, -1)), 7 * M_PI / 4, 1e-15);
  EXPECT_NEAR(static_cast<double>(DirectionAngle(0, 0, -1, -1)), 5 * M_PI / 4, 1e-15);
  EXPECT_EQ(DirectionAngle(3, 4, 3, 4), 0);
}

// If y were computed from the already overwritten x, it would come out as -1 instead of 0.
TEST(RotatePoint, IsClockwiseAndAliasSafe) {
  long double x = 0, y = 1;
  RotatePoint(x, y, kHalfPi, &x, &y);
  EXPECT_NEAR(static_cast<double>(x), 1, 1e-18);
  EXPECT_NEAR(static_cast<double>(y), 0, 1e-18);
}

}  // namespace
}  // namespace obl
