#include "entities/transform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace obl {
namespace {

long double Dot(const Point4& a, const Point4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Point4 Column(const Affine& m, int j) { return {m.r[0][j], m.r[1][j], m.r[2][j], 0}; }

// The arbitrary-axis algorithm's axes, worked by hand from the DXF
// reference: Ax = (0,1,0)×N near the Z axis, else (0,0,1)×N; Ay = N×Ax.
TEST(OcsToWorld, AxesOfTheArbitraryAxisAlgorithm) {
  const long double h = std::sqrt(0.5L);
  struct Case {
    Point4 normal;
    Point4 ax, ay;
  } cases[] = {
      {{0, 0, -1, 0}, {-1, 0, 0, 0}, {0, 1, 0, 0}},
      {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}},
      {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}},
      {{0, 1, 1, 0}, {-1, 0, 0, 0}, {0, -h, h, 0}},
      // |Nx| just below 1/64: the (0,1,0) rule.
      {{0.015L, 0, 1, 0}, {1, 0, -0.015L, 0}, {0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    const Affine m = OcsToWorld(c.normal.x, c.normal.y, c.normal.z);
    const long double n_length = std::sqrt(Dot(c.normal, c.normal));
    const long double a_length = std::sqrt(Dot(c.ax, c.ax));
    for (int k = 0; k < 3; ++k) {
      const Point4 want_x{c.ax.x / a_length, c.ax.y / a_length, c.ax.z / a_length, 0};
      EXPECT_NEAR(Component(Column(m, 0), k + 1), Component(want_x, k + 1), 1e-18L)
          << "N=(" << (double)c.normal.x << "," << (double)c.normal.y << "," << (double)c.normal.z
          << ") Ax[" << k << "]";
      EXPECT_NEAR(Component(Column(m, 2), k + 1), Component(c.normal, k + 1) / n_length, 1e-18L);
    }
    // Ay = N × Ax, of unit length.
    EXPECT_NEAR(Dot(Column(m, 1), c.ay) / std::sqrt(Dot(c.ay, c.ay)), 1, 1e-18L);
    EXPECT_NEAR(Dot(Column(m, 0), Column(m, 1)), 0, 1e-18L);
  }
}

TEST(OcsToWorld, UsualAndDegenerateExtrusionsAreTheIdentity) {
  EXPECT_TRUE(IsIdentity(OcsToWorld(0, 0, 1)));
  EXPECT_TRUE(IsIdentity(OcsToWorld(0, 0, 5)));
  EXPECT_TRUE(IsIdentity(OcsToWorld(0, 0, 0)));
}

TEST(Affine, IdentityKeepsTheSignOfZero) {
  const Point4 p = Apply(Affine{}, {-0.0L, 0, -0.0L, 1});
  EXPECT_TRUE(std::signbit(p.x));
  EXPECT_TRUE(std::signbit(p.z));
}

TEST(Affine, ComposeAppliesTheRightOperandFirst) {
  // Scale, then turn a quarter, then move: (1, 0) -> (2, 0) -> (0, 2) -> (10, 2).
  const Affine m = Compose(Translation(10, 0, 0), Compose(RotationAboutZ(90), Scaling(2, 3, 4)));
  const Point4 p = Apply(m, {1, 0, 1, 1});
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 2);
  EXPECT_EQ(p.z, 4);
  // Quarter turns are exact; others match the C library.
  const Affine turned = RotationAboutZ(-270);
  EXPECT_EQ(turned.r[0][0], 0);
  EXPECT_EQ(turned.r[1][0], 1);
  const Affine thirty = RotationAboutZ(30);
  EXPECT_EQ(thirty.r[0][0], std::cos(30 * (kPi / 180)));
  EXPECT_EQ(thirty.r[1][0], std::sin(30 * (kPi / 180)));
}

}  // namespace
}  // namespace obl
