/*
 * Checks how a projection set-up follows from three key characters (plane, angle pair, octant) and
 * what it then does to points. Each test fills a ProjectionChoices and passes it to
 * BuildProjectionSetup, then reads the set-up's fields, inspects the kernel made from it, or
 * converts points through that kernel. The tests share no state and can run in any order. Eye
 * components, flips and zero signs are compared exactly, while rotations and projected lengths and
 * angles get a tolerance.
 */
#include "projection/setup.h"

#include <gtest/gtest.h>

#include <cmath>

#include "projection/point_kernel.h"

namespace obl {
namespace {

// The arguments are digit characters, not numbers: passing 1 instead of '1' would compile and mean
// another key. Reduction and arcs keep their defaults, so a test that needs them sets those fields
// afterwards.
ProjectionChoices Choices(char plane, char angle_pair, char octant) {
  ProjectionChoices c;
  c.plane = plane;
  c.angle_pair = angle_pair;
  c.octant = octant;
  return c;
}

// The written (X, Y, depth) of a drawing point.
struct Written {
  long double x, y, z;
};
// The kernel is made from the same set-up on each call, so the two cannot get out of step. A
// failed EXPECT_EQ does not leave the function, and the 99s then show which components were never
// written.
Written Convert(const ProjectionSetup& setup, Point4 p) {
  long double out[3] = {99, 99, 99};
  EXPECT_EQ(TransformPoint(setup, MakePointKernel(setup), p, out), ProjectionStatus::kOk)
      << DumpSetup(setup);
  return {out[0], out[1], out[2]};
}

long double Degrees(long double radians) { return radians * 180 / kPi; }

TEST(BuildProjectionSetup, EyePointsAndFlipsOfTheExamples) {
  struct Case {
    char plane, angles, octant;
    Point4 eye;
    int x_flip, depth_flip;
  } cases[] = {
      {'1', '3', '1', {1000000, 1000000, 1414210, 1}, +1, +1},
      {'1', '1', '5', {267950, 1000000, -1035280, 1}, -1, -1},
      {'3', '1', '1', {1035280, 267950, 1000000, 1}, +1, +1},
      {'2', '5', '3', {-3732050, -3863700, 1000000, 1}, +1, -1},
      {'3', '4', '7', {-2000000, -1732050, -1000000, 1}, -1, -1},
  };
  for (const Case& c : cases) {
    const ProjectionSetup s = BuildProjectionSetup(Choices(c.plane, c.angles, c.octant));
    EXPECT_EQ(s.eye.x, c.eye.x) << DumpSetup(s);
    EXPECT_EQ(s.eye.y, c.eye.y) << DumpSetup(s);
    EXPECT_EQ(s.eye.z, c.eye.z) << DumpSetup(s);
    EXPECT_EQ(s.eye.w, 1);
    EXPECT_EQ(s.x_flip, c.x_flip) << DumpSetup(s);
    EXPECT_EQ(s.depth_flip, c.depth_flip) << DumpSetup(s);
  }
}

TEST(BuildProjectionSetup, XYRotationTurnsTheZAxisUpInOctantOne) {
  // Each key takes another 15° off a half turn: 180 − 15 × (key + 1), so key 0 gives 165 and key 4
  // gives 105.
  const long double expected_degrees[5] = {165, 150, 135, 120, 105};
  for (int key = 0; key < 5; ++key) {
    const ProjectionSetup s = BuildProjectionSetup(Choices('1', '1' + key, '1'));
    EXPECT_NEAR(static_cast<double>(Degrees(s.rotation)), static_cast<double>(expected_degrees[key]),
                1e-3)
        << DumpSetup(s);
  }
  const ProjectionSetup s = BuildProjectionSetup(Choices('1', '3', '1'));
  // Key '3' once more, 135° in radians, so an error in Degrees cannot hide one in the rotation.
  EXPECT_NEAR(static_cast<double>(s.rotation), 3 * M_PI / 4, 1e-5);
}

// Every plane, angle pair and octant: the flips follow the eye point, the
// output axes stay right-handed, and the oblique axis projects with unit
// length pointing up (XY) or at its angle pair (XZ, YZ).
TEST(BuildProjectionSetup, AllCombinationsAreConsistent) {
  for (char plane = '1'; plane <= '3'; ++plane) {
    for (char angles = '1'; angles <= '5'; ++angles) {
      for (char octant = '1'; octant <= '8'; ++octant) {
        const ProjectionSetup s = BuildProjectionSetup(Choices(plane, angles, octant));
        SCOPED_TRACE(DumpSetup(s));
        // The eye component along p3, the axis that the plane leaves out, decides both flips by
        // its sign.
        const long double normal = Component(s.eye, s.axes.p3);
        const int depth_flip = normal > 0 ? 1 : -1;
        EXPECT_EQ(s.depth_flip, depth_flip);
        // XZ takes its axes in an odd order, so X flips the opposite way from depth. In the '2',
        // '5', '3' example eye.y is negative, which gives depth_flip −1 and x_flip +1.
        EXPECT_EQ(s.x_flip, plane == '2' ? -depth_flip : depth_flip);
        if (plane != '1') {
          EXPECT_EQ(s.rotation, 0);
        }

        Point4 unit{0, 0, 0, 1};
        // Component returns a reference, so this puts the point one unit out on the oblique axis.
        Component(unit, s.axes.p3) = 1;
        const Written w = Convert(s, unit);
        // The tolerance covers the rounded eye constants: for XY with key '3' the length is √2 /
        // 1.41421, about 1.0000025.
        EXPECT_NEAR(static_cast<double>(std::hypot(w.x, w.y)), 1, 1e-4);
        if (plane == '1') {
          EXPECT_NEAR(static_cast<double>(w.x), 0, 1e-5);
          EXPECT_GT(w.y, 0);
        }
        EXPECT_EQ(w.z, depth_flip);

        // Right-handed: the images of the two plane axes keep (or, X flipped,
        // reverse) their turn, and with the axis permutation and the depth
        // flip the world-to-output map keeps its orientation.
        Point4 e1{0, 0, 0, 1}, e2{0, 0, 0, 1};
        Component(e1, s.axes.p1) = 1;
        Component(e2, s.axes.p2) = 1;
        const Written a = Convert(s, e1), b = Convert(s, e2);
        const int permutation_sign = plane == '2' ? -1 : 1;
        // The cross product is negative when X is flipped. In XY octant 5 the depth flip of −1
        // cancels that; in XZ with depth_flip +1 the permutation sign does. The product must
        // therefore be positive for each choice.
        EXPECT_GT((a.x * b.y - a.y * b.x) * depth_flip * permutation_sign, 0);
      }
    }
  }
}

// Every set-up the dialogue can ask for takes the per-point path on the split
// constants (TransformPoint's fast path), reductions at both ends included.
TEST(BuildProjectionSetup, SplitConstantsAreExactForEveryChoice) {
  // Zero stands for no reduction wanted, as the loop body turns it into the flag. The loops cover
  // 3 × 5 × 8 × 5 × 2 = 1200 set-ups.
  const long double reductions[] = {0, 0.00001L, 0.3L, 7, 100000};
  for (char plane = '1'; plane <= '3'; ++plane) {
    for (char angles = '1'; angles <= '5'; ++angles) {
      for (char octant = '1'; octant <= '8'; ++octant) {
        for (const long double reduction : reductions) {
          for (const bool arcs : {false, true}) {
            ProjectionChoices c = Choices(plane, angles, octant);
            c.reduction_wanted = reduction != 0;
            c.reduction = reduction;
            c.arcs_present = arcs;
            const ProjectionSetup s = BuildProjectionSetup(c);
            EXPECT_TRUE(MakePointKernel(s).exact) << DumpSetup(s);
          }
        }
      }
    }
  }
}

// In YZ the projected X axis makes the angle pair with the output X and Y.
TEST(BuildProjectionSetup, YZNormalMakesTheAnglePair) {
  // Both angles are above 90° because the axis points down and left. Each pair adds up to 270,
  // which makes the squared cosines add up to 1, as a direction in the plane requires.
  const long double pairs[5][2] = {{105, 165}, {120, 150}, {135, 135}, {150, 120}, {165, 105}};
  for (int key = 0; key < 5; ++key) {
    const ProjectionSetup s = BuildProjectionSetup(Choices('3', '1' + key, '1'));
    const Written w = Convert(s, {1, 0, 0, 1});
    const long double length = std::hypot(w.x, w.y);
    // Dividing by the length leaves only the direction and keeps the argument of acos within −1 to
    // 1.
    EXPECT_NEAR(static_cast<double>(Degrees(std::acos(w.x / length))),
                static_cast<double>(pairs[key][0]), 1e-2) << "key " << key + 1;
    EXPECT_NEAR(static_cast<double>(Degrees(std::acos(w.y / length))),
                static_cast<double>(pairs[key][1]), 1e-2) << "key " << key + 1;
  }
}

TEST(BuildProjectionSetup, ReductionDividesTheNormalComponent) {
  ProjectionChoices c = Choices('1', '3', '1');
  c.reduction_wanted = true;
  c.reduction = 0.5L;
  const ProjectionSetup s = BuildProjectionSetup(c);
  // 1414210 / 0.5 = 2828420: a larger normal component means a flatter shear, so the unit Z axis
  // below comes out half as long.
  EXPECT_EQ(s.eye.z, 2828420);
  const Written w = Convert(s, {0, 0, 1, 1});
  EXPECT_NEAR(static_cast<double>(w.y), 0.5, 1e-4);
  EXPECT_NEAR(static_cast<double>(w.x), 0, 1e-5);

  // The angle pair and octant stay as they were; for YZ the normal is X, so the division now lands
  // on eye.x. The expected quotient needs its L suffix, since one rounded to double would not
  // compare equal.
  c.plane = '3';
  c.reduction = 100000;
  EXPECT_EQ(BuildProjectionSetup(c).eye.x, 1414210 / 100000.0L);
}

TEST(BuildProjectionSetup, ArcsMeanNoRotationAndNoMirroring) {
  // Octants 5 to 8 would otherwise flip both X and depth in XY, so the loop has to reach them to
  // show that arcs_present overrides the flips.
  for (char octant = '1'; octant <= '8'; ++octant) {
    ProjectionChoices c = Choices('1', '2', octant);
    c.arcs_present = true;
    const ProjectionSetup s = BuildProjectionSetup(c);
    EXPECT_EQ(s.rotation, 0);
    EXPECT_EQ(s.x_flip, 1);
    EXPECT_EQ(s.depth_flip, 1);
  }
}

TEST(TransformPoint, SignedZerosOfTheOrigin) {
  const Written w = Convert(BuildProjectionSetup(Choices('1', '3', '1')), {0, 0, 0, 1});
  EXPECT_EQ(w.x, 0);
  EXPECT_FALSE(std::signbit(w.x));
  EXPECT_EQ(w.y, 0);
  // EXPECT_EQ treats −0 and 0 as equal, so only signbit can tell them apart. The cosine of 135° is
  // negative, which makes both products −0, and their sum keeps the sign.
  EXPECT_TRUE(std::signbit(w.y)) << "−x·sin + y·cos of two zeros is −0";
  EXPECT_FALSE(std::signbit(w.z));
  for (char octant = '5'; octant <= '8'; ++octant) {
    const Written d = Convert(BuildProjectionSetup(Choices('1', '3', octant)), {3, 4, 0, 1});
    EXPECT_TRUE(std::signbit(d.z)) << "octant " << octant << ": depth flip of 0 is −0";
  }
}

}  // namespace
}  // namespace obl
