// The parallel projection: every point moves along one direction, so the
// picture of a figure does not depend on where the figure stands, and the
// axes come out as the angle pair and the reduction describe them.
#include <gtest/gtest.h>

#include <cmath>

#include "projection/point_kernel.h"
#include "projection/setup.h"

namespace obl {
namespace {

ProjectionChoices ParallelChoices(char plane, char angle_pair, char octant) {
  ProjectionChoices c;
  c.plane = plane;
  c.angle_pair = angle_pair;
  c.octant = octant;
  c.parallel = true;
  return c;
}

struct Written {
  long double x = 0, y = 0, z = 0;
};

Written Convert(const ProjectionSetup& setup, long double x, long double y, long double z) {
  long double out[3] = {99, 99, 99};
  EXPECT_EQ(TransformPoint(setup, MakePointKernel(setup), {x, y, z, 1}, out), ProjectionStatus::kOk)
      << DumpSetup(setup);
  return {out[0], out[1], out[2]};
}

// The picture of the edge from a to a + (dx, dy, dz).
Written Edge(const ProjectionSetup& setup, const long double a[3], long double dx, long double dy,
             long double dz) {
  const Written p = Convert(setup, a[0], a[1], a[2]);
  const Written q = Convert(setup, a[0] + dx, a[1] + dy, a[2] + dz);
  return {q.x - p.x, q.y - p.y, q.z - p.z};
}

long double Degrees(long double radians) { return radians * 180 / kPi; }

long double AngleBetween(const Written& a, const Written& b) {
  return Degrees(
      std::acos((a.x * b.x + a.y * b.y) / (std::hypot(a.x, a.y) * std::hypot(b.x, b.y))));
}

TEST(ParallelProjection, AMovedDrawingGivesTheSamePicture) {
  const long double figure[][3] = {{0, 0, 0},    {10, 0, 0},     {0, 10, 0},       {0, 0, 10},
                                   {3.5, -7, 2}, {-40, 25, -13}, {123.25, 4.5, 99}};
  for (char plane = '1'; plane <= '3'; ++plane) {
    for (char key = '1'; key <= '5'; ++key) {
      for (char octant = '1'; octant <= '8'; ++octant) {
        const ProjectionSetup s = BuildProjectionSetup(ParallelChoices(plane, key, octant));
        const Written origin = Convert(s, 0, 0, 0);
        const Written moved_origin = Convert(s, 1e6L, 1e6L, 0);
        for (const auto& p : figure) {
          const Written here = Convert(s, p[0], p[1], p[2]);
          const Written there = Convert(s, p[0] + 1e6L, p[1] + 1e6L, p[2]);
          EXPECT_NEAR(static_cast<double>(there.x - moved_origin.x),
                      static_cast<double>(here.x - origin.x), 1e-9)
              << DumpSetup(s);
          EXPECT_NEAR(static_cast<double>(there.y - moved_origin.y),
                      static_cast<double>(here.y - origin.y), 1e-9)
              << DumpSetup(s);
          EXPECT_NEAR(static_cast<double>(there.z - moved_origin.z),
                      static_cast<double>(here.z - origin.z), 1e-9)
              << DumpSetup(s);
        }
      }
    }
  }
}

// The central projection is what makes far-off drawings go wrong: the
// same unit edge at (1e6, 1e6) shrinks to nothing there.
TEST(ParallelProjection, AUnitEdgeFarOffKeepsItsLength) {
  const long double far[3] = {1e6L, 1e6L, 0};
  ProjectionChoices central = ParallelChoices('1', '3', '1');
  central.parallel = false;
  const Written squeezed = Edge(BuildProjectionSetup(central), far, 0, 0, 1);
  EXPECT_LT(std::hypot(squeezed.x, squeezed.y), 1e-3L);
  const Written edge = Edge(BuildProjectionSetup(ParallelChoices('1', '3', '1')), far, 0, 0, 1);
  EXPECT_NEAR(static_cast<double>(edge.x), 0, 1e-9);
  EXPECT_NEAR(static_cast<double>(edge.y), 1, 1e-5);
}

// A 10-unit pole on map coordinates stands straight up, 10 long.
TEST(ParallelProjection, APoleOnMapCoordinatesStandsUp) {
  const long double foot[3] = {500000, 5000000, 0};
  const Written pole = Edge(BuildProjectionSetup(ParallelChoices('1', '3', '1')), foot, 0, 0, 10);
  EXPECT_NEAR(static_cast<double>(pole.x), 0, 1e-9);
  EXPECT_NEAR(static_cast<double>(pole.y), 10, 1e-4);
  EXPECT_EQ(pole.z, 10);
}

// For each plane the first, second and oblique axis, and for each angle
// pair: the plane's axes keep unit length and their right angle, the
// oblique one has the reduction's length and makes the pair's angles with
// them, wherever the axes start.
TEST(ParallelProjection, AxesOfEveryAnglePair) {
  const long double pairs[5][2] = {{105, 165}, {120, 150}, {135, 135}, {150, 120}, {165, 105}};
  struct PlaneAxes {
    char key;
    int first, second, normal;  // 0 x, 1 y, 2 z
  };
  const PlaneAxes planes[] = {{'1', 0, 1, 2}, {'2', 0, 2, 1}, {'3', 1, 2, 0}};
  const long double reductions[] = {1, 0.5L, 0.25L};
  const long double starts[][3] = {{0, 0, 0}, {1e6L, 1e6L, 0}, {-3e5L, 2e6L, 7e5L}};
  for (const PlaneAxes& plane : planes) {
    for (int key = 0; key < 5; ++key) {
      for (long double reduction : reductions) {
        ProjectionChoices c = ParallelChoices(plane.key, static_cast<char>('1' + key), '1');
        c.reduction_wanted = reduction != 1;
        c.reduction = reduction;
        const ProjectionSetup s = BuildProjectionSetup(c);
        for (const auto& start : starts) {
          long double unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
          const long double* e1 = unit[plane.first];
          const long double* e2 = unit[plane.second];
          const long double* en = unit[plane.normal];
          const Written a = Edge(s, start, e1[0], e1[1], e1[2]);
          const Written b = Edge(s, start, e2[0], e2[1], e2[2]);
          const Written n = Edge(s, start, en[0], en[1], en[2]);
          const std::string where = DumpSetup(s);
          EXPECT_NEAR(static_cast<double>(std::hypot(a.x, a.y)), 1, 1e-12) << where;
          EXPECT_NEAR(static_cast<double>(std::hypot(b.x, b.y)), 1, 1e-12) << where;
          EXPECT_NEAR(static_cast<double>(AngleBetween(a, b)), 90, 1e-9) << where;
          // The eye points are rounded table values, good to about 5e-6.
          EXPECT_NEAR(static_cast<double>(std::hypot(n.x, n.y)), static_cast<double>(reduction),
                      1e-5)
              << where;
          EXPECT_NEAR(static_cast<double>(AngleBetween(n, a)), static_cast<double>(pairs[key][0]),
                      1e-3)
              << where;
          EXPECT_NEAR(static_cast<double>(AngleBetween(n, b)), static_cast<double>(pairs[key][1]),
                      1e-3)
              << where;
        }
      }
    }
  }
}

// Without the option nothing of the set-up changes.
TEST(ParallelProjection, TheCentralSetUpIsUntouched) {
  for (char key = '1'; key <= '5'; ++key) {
    ProjectionChoices c = ParallelChoices('1', key, '3');
    c.parallel = false;
    const ProjectionSetup s = BuildProjectionSetup(c);
    EXPECT_FALSE(s.parallel);
    EXPECT_TRUE(MakePointKernel(s).exact) << DumpSetup(s);
  }
}

}  // namespace
}  // namespace obl
