// The projection names a floating-point fault by the first operation that
// raises it. This test replays the same operations one by one with the
// hardware's exception flags and compares.
#include <fenv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "projection/geometry.h"
#include "projection/point_kernel.h"
#include "projection/setup.h"

namespace obl {
namespace {

// Each operation goes through a volatile, so it happens where it is written
// and its flags are read right after it.
struct FlagReplay {
  ProjectionStatus first = ProjectionStatus::kOk;

  long double Op(long double value) {
    volatile long double stored = value;
    if (first == ProjectionStatus::kOk) {
      if (std::fetestexcept(FE_INVALID)) {
        first = ProjectionStatus::kInvalid;
      } else if (std::fetestexcept(FE_DIVBYZERO)) {
        first = ProjectionStatus::kDivideByZero;
      } else if (std::fetestexcept(FE_OVERFLOW)) {
        first = ProjectionStatus::kOverflow;
      }
    }
    std::feclearexcept(FE_ALL_EXCEPT);
    return stored;
  }
};

ProjectionStatus ReplayProjection(long double px_in, long double py_in, long double pz_in,
                                  const Point4& v, const PlaneEquation& pl) {
  volatile long double px = px_in, py = py_in, pz = pz_in;
  FlagReplay r;
  std::feclearexcept(FE_ALL_EXCEPT);
  const long double dx = r.Op(v.x - px), dy = r.Op(v.y - py), dz = r.Op(v.z - pz);
  const long double sum = r.Op(r.Op(r.Op(dx * dx) + r.Op(dy * dy)) + r.Op(dz * dz));
  const long double l = r.Op(std::sqrt(sum));
  const long double ux = r.Op(dx / l), uy = r.Op(dy / l), uz = r.Op(dz / l);
  const long double den = r.Op(r.Op(r.Op(pl.a * ux) + r.Op(pl.b * uy)) + r.Op(pl.c * uz));
  const long double num =
      r.Op(r.Op(r.Op(r.Op(pl.a * px) + r.Op(pl.b * py)) + r.Op(pl.c * pz)) + pl.d);
  if (r.first != ProjectionStatus::kOk) return r.first;
  if (std::fabs(den) < 1e-6L) return ProjectionStatus::kParallel;
  const long double t = r.Op(num / den);
  r.Op(px - r.Op(t * ux));
  r.Op(py - r.Op(t * uy));
  r.Op(pz - r.Op(t * uz));
  return r.first;
}

TEST(ProjectTowardEye, FaultMatchesTheFirstHardwareFlag) {
  std::mt19937_64 random(7);
  const long double magnitudes[] = {0, 1, 1e6L, 1e2400L, 1e2466L, 1e2467L, 1e3000L, 1e4931L,
                                    std::numeric_limits<long double>::max()};
  int seen[5] = {};
  for (char plane = '1'; plane <= '3'; ++plane) {
    ProjectionChoices choices;
    choices.plane = plane;
    choices.octant = '1' + plane % 8;
    const ProjectionSetup s = BuildProjectionSetup(choices);
    for (int i = 0; i < 20000; ++i) {
      long double p[3];
      for (long double& c : p) {
        const long double m = magnitudes[random() % std::size(magnitudes)];
        c = (random() % 2 ? -m : m) * (0.5L + static_cast<long double>(random() % 1000) / 1000);
        if (!std::isfinite(c)) c = std::numeric_limits<long double>::max();  // tokens are finite
        if (random() % 8 == 0) c = Component(s.eye, 1 + static_cast<int>(&c - p));
      }
      Point4 q;
      const ProjectionStatus got = ProjectTowardEye({p[0], p[1], p[2], 1}, s.eye, s.plane, &q);
      const ProjectionStatus want = ReplayProjection(p[0], p[1], p[2], s.eye, s.plane);
      ASSERT_EQ(got, want) << std::hexfloat << p[0] << " " << p[1] << " " << p[2];
      ++seen[static_cast<int>(got)];
    }
  }
  // A division by zero needs a subnormal distance to the eye, which the
  // set-ups' eye points never leave (see ZeroLengthWithNonZeroFirstComponent...).
  for (ProjectionStatus status : {ProjectionStatus::kOk, ProjectionStatus::kParallel,
                                  ProjectionStatus::kInvalid, ProjectionStatus::kOverflow}) {
    EXPECT_GT(seen[static_cast<int>(status)], 50) << "status " << static_cast<int>(status);
  }
}

// TransformPoint checks only its results; on every kind of point it must
// give what checking each stage gives: the same status, the same bits.
TEST(TransformPoint, SameAsCheckingEveryStage) {
  std::mt19937_64 random(11);
  const long double magnitudes[] = {0, 1e-4940L, 1e-30L, 1, 1e6L, 1e2400L, 1e2466L, 1e2467L,
                                    1e4931L, std::numeric_limits<long double>::max()};
  int seen[5] = {};
  for (char plane = '1'; plane <= '3'; ++plane) {
    for (char angles = '1'; angles <= '5'; ++angles) {
      for (char octant = '1'; octant <= '8'; ++octant) {
        ProjectionChoices choices;
        choices.plane = plane;
        choices.angle_pair = angles;
        choices.octant = octant;
        ProjectionSetup s = BuildProjectionSetup(choices);
        // An eye point by the origin as well, where L can be zero with d not.
        ProjectionSetup near_origin = s;
        near_origin.eye = {1e-4940L, 0, 0, 1};
        for (int i = 0; i < 2000; ++i) {
          if (i == 1000) std::swap(s, near_origin);
          Point4 p{0, 0, 0, 1};
          for (int k = 1; k <= 3; ++k) {
            const long double m = magnitudes[random() % std::size(magnitudes)];
            long double c = (random() % 2 ? -m : m) * (0.5L + static_cast<long double>(random() % 1000) / 1000);
            if (!std::isfinite(c)) c = std::numeric_limits<long double>::max();
            if (random() % 8 == 0) c = Component(s.eye, k);
            Component(p, k) = c;
          }
          long double fast[3] = {1, 2, 3}, checked[3] = {1, 2, 3};
          const ProjectionStatus got = TransformPoint(s, MakePointKernel(s), p, fast);
          const ProjectionStatus want = TransformPointChecked(s, p, checked);
          ASSERT_EQ(got, want) << DumpSetup(s) << std::hexfloat << " p " << p.x << " " << p.y
                               << " " << p.z;
          for (int k = 0; k < 3; ++k) {  // the 10 bytes of each value, not the padding
            ASSERT_EQ(std::memcmp(&fast[k], &checked[k], 10), 0) << DumpSetup(s) << " output " << k;
          }
          ++seen[static_cast<int>(got)];
        }
      }
    }
  }
  for (int status = 0; status < 5; ++status) {
    EXPECT_GT(seen[status], 0) << "no point gave status " << status;
  }
}

}  // namespace
}  // namespace obl
