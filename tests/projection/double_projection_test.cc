// The projection in doubles against the 80-bit one it stands in for: where
// it answers, the 80-bit result must lie within its bound. The bound is
// checked without its safety factor (with 1 % room), so that an error term
// left out of it shows here long before a written number could differ.
#include "projection/double_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "numbers/number_text.h"
#include "projection/point_kernel.h"
#include "projection/setup.h"

namespace obl {
namespace {

// A decimal as ReadShortDecimalLine makes it.
uint64_t Decimal(uint64_t digits, int fraction_count, bool negative) {
  return digits | (static_cast<uint64_t>(fraction_count) << kDecimalCountShift) |
         (static_cast<uint64_t>(negative) << kDecimalSignShift);
}

// The decimal nearest to v with `fraction_count` decimals (|v| < 10^7).
uint64_t DecimalNear(long double v, int fraction_count) {
  const long double scaled = std::round(std::fabs(v) * std::pow(10.0L, fraction_count));
  return Decimal(static_cast<uint64_t>(scaled), fraction_count, v < 0);
}

struct Tally {
  int points = 0;
  int answered = 0;
};

// Projects the points four at a time both ways and checks every answered
// lane: the 80-bit path took the point too, and its X and Y lie within the
// bound.
void CheckPoints(const ProjectionSetup& setup, const std::vector<std::array<uint64_t, 3>>& points,
                 Tally* tally) {
  const PointKernel kernel = MakePointKernel(setup);
  const DoubleKernel doubles = MakeDoubleKernel(kernel);
  for (size_t first = 0; first < points.size(); first += kLanes) {
    PointLanes in;
    for (int lane = 0; lane < kLanes; ++lane) {
      const auto& p = points[std::min(first + lane, points.size() - 1)];
      for (int axis = 0; axis < 3; ++axis) {
        in.p[axis][lane] = ShortDecimalDouble(p[axis]);
        in.p_error[axis][lane] = 3 * kDoubleUnit * std::fabs(in.p[axis][lane]);
      }
    }
    const ProjectedLanes projected = ProjectInDoubles(doubles, in);
    for (int lane = 0; lane < kLanes && first + lane < points.size(); ++lane) {
      const auto& p = points[first + lane];
      long double out[3];
      const bool fast = TransformPointFast(kernel, ShortDecimalValue(p[0]), ShortDecimalValue(p[1]),
                                           ShortDecimalValue(p[2]), out, false);
      ++tally->points;
      if (projected.ok[lane] == 0) continue;
      ++tally->answered;
      ASSERT_TRUE(fast) << "answered a point the 80-bit path declines: " << DumpSetup(setup)
                        << " point " << ShortDecimalValue(p[0]) << "," << ShortDecimalValue(p[1])
                        << "," << ShortDecimalValue(p[2]);
      for (int axis = 0; axis < 2; ++axis) {
        const long double off = std::fabs(out[axis] - projected.value[axis][lane]);
        const long double raw_bound = projected.bound[axis][lane] / kBoundSafety;
        ASSERT_LE(off, raw_bound * 1.01L)
            << "axis " << axis << ": " << DumpSetup(setup) << " point " << ShortDecimalValue(p[0])
            << "," << ShortDecimalValue(p[1]) << "," << ShortDecimalValue(p[2]);
      }
    }
  }
}

// Points of many kinds: any digits, few decimals (whose pictures often
// fall on a half of a millionth), grid values, zeros.
std::vector<std::array<uint64_t, 3>> MixedPoints(std::mt19937_64& random, int count) {
  std::vector<std::array<uint64_t, 3>> points;
  for (int i = 0; i < count; ++i) {
    std::array<uint64_t, 3> p;
    const int kind = static_cast<int>(random() % 4);
    for (uint64_t& d : p) {
      const bool negative = random() % 2;
      switch (kind) {
        case 0: {
          const int integer_digits = static_cast<int>(random() % 8);
          const int fraction_count = static_cast<int>(random() % 8);
          uint64_t limit = 1;
          for (int k = 0; k < integer_digits + fraction_count; ++k) limit *= 10;
          d = Decimal(random() % limit, fraction_count, negative);
          break;
        }
        case 1:
          d = Decimal(random() % 100000, 1 + static_cast<int>(random() % 4), negative);
          break;
        case 2:
          d = Decimal((random() % 200) * 5, static_cast<int>(random() % 2), negative);
          break;
        default:
          d = random() % 3 == 0 ? Decimal(0, 0, negative) : Decimal(random() % 10000, 2, negative);
      }
    }
    points.push_back(p);
  }
  return points;
}

TEST(DoubleProjection, BoundHoldsOnEveryChoiceOfTheDialogue) {
  std::mt19937_64 random(7);
  Tally tally;
  for (char plane : {'1', '2', '3'}) {
    for (char angle_pair : {'1', '2', '3', '4', '5'}) {
      for (char octant = '1'; octant <= '8'; ++octant) {
        for (int reduction = 0; reduction < 2; ++reduction) {
          ProjectionChoices choices;
          choices.plane = plane;
          choices.angle_pair = angle_pair;
          choices.octant = octant;
          choices.reduction_wanted = reduction != 0;
          choices.reduction = 0.37L;
          CheckPoints(BuildProjectionSetup(choices), MixedPoints(random, 400), &tally);
        }
      }
    }
  }
  // Nearly all are answered: a kernel that declined everything would pass
  // the checks above.
  EXPECT_GT(tally.answered, tally.points * 95 / 100) << tally.answered << " of " << tally.points;
}

TEST(DoubleProjection, BoundHoldsOnArbitraryPlanesEyesAndRotations) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> unit(-1, 1);
  Tally tally;
  for (int round = 0; round < 300; ++round) {
    ProjectionSetup setup;
    const long double scale = std::pow(10.0L, static_cast<int>(random() % 7));
    // Thirds, so that the constants have more bits than a double holds.
    const auto coordinate = [&](long double size) { return unit(random) * size / 3.0L; };
    setup.eye = {coordinate(scale * 30), coordinate(scale * 30), coordinate(scale * 30), 1};
    long double a = unit(random), b = unit(random), c = unit(random);
    if (round % 3 == 0) a = 0;  // planes along an axis too
    const long double norm = std::sqrt(a * a + b * b + c * c);
    setup.plane = {a / norm, b / norm, c / norm, coordinate(scale * 3)};
    if (round % 5 == 1) {  // a plane x, y or z = 0, as the dialogue's, seen from anywhere
      setup.plane = {};
      long double* const normal[3] = {&setup.plane.a, &setup.plane.b, &setup.plane.c};
      *normal[random() % 3] = random() % 2 ? 1 : -1;
    }
    const int order[6][3] = {{1, 2, 3}, {1, 3, 2}, {2, 3, 1}, {2, 1, 3}, {3, 1, 2}, {3, 2, 1}};
    const int* axes = order[random() % 6];
    setup.axes = {axes[0], axes[1], axes[2]};
    if (round % 2 == 0) {
      setup.rotation = unit(random) * kPi;
      setup.cos_rotation = std::cos(setup.rotation);
      setup.sin_rotation = std::sin(setup.rotation);
    }
    setup.x_flip = random() % 2 ? 1 : -1;
    setup.depth_flip = random() % 2 ? 1 : -1;
    CheckPoints(setup, MixedPoints(random, 200), &tally);
  }
  EXPECT_GT(tally.answered, tally.points * 80 / 100) << tally.answered << " of " << tally.points;
}

// Points whose line of sight is nearly parallel to the plane (|den| about
// the threshold 1e-6), points at and near the eye: the guards decide, on
// both sides of each.
TEST(DoubleProjection, GuardsNearTheThresholdAndTheEye) {
  ProjectionChoices choices;  // the plane z = 0, the eye (1e6, 1e6, 1414210)
  const ProjectionSetup setup = BuildProjectionSetup(choices);
  ASSERT_EQ(setup.plane.c, -1);
  std::vector<std::array<uint64_t, 3>> points;
  // den = (pz - eye z) / L: 1e-6 at about 1.7 below the eye's height.
  for (int step = 0; step < 4000; ++step) {
    const long double depth = 1.0L + step * 0.0003L;
    points.push_back({DecimalNear(0, 0), DecimalNear(0, 0), DecimalNear(1414210 - depth, 7)});
    points.push_back(
        {DecimalNear(3e5L, 2), DecimalNear(-2e5L, 1), DecimalNear(1414210 + depth * 0.9L, 7)});
  }
  for (int step = -50; step <= 50; ++step) {
    const long double offset = step * 1e-7L;
    points.push_back({DecimalNear(1000000 + offset, 7), DecimalNear(1000000, 0),
                      DecimalNear(1414210 - offset, 7)});
  }
  Tally tally;
  CheckPoints(setup, points, &tally);
  // Most points far enough from the threshold and the eye are answered.
  EXPECT_GT(tally.answered, tally.points / 2) << tally.answered << " of " << tally.points;
  EXPECT_LT(tally.answered, tally.points) << "the points at the threshold and the eye are not";
}

uint64_t Bits(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// The form for AVX2 against the one for SSE2, which a processor without
// AVX2 runs: the same bits in every lane.
TEST(DoubleProjection, TheFormsForEachInstructionSetAgree) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 here";
  std::mt19937_64 random(13);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int round = 0; round < 2000; ++round) {
    ProjectionChoices choices;
    choices.plane = static_cast<char>('1' + random() % 3);
    choices.angle_pair = static_cast<char>('1' + random() % 5);
    choices.octant = static_cast<char>('1' + random() % 8);
    ProjectionSetup setup = BuildProjectionSetup(choices);
    if (round % 2) {  // a plane that is no coordinate plane
      setup.plane = {0.6L, -0.48L, 0.64L, unit(random) * 100};
    }
    const DoubleKernel kernel = MakeDoubleKernel(MakePointKernel(setup));
    const auto points = MixedPoints(random, kLanes);
    PointLanes in;
    for (int lane = 0; lane < kLanes; ++lane) {
      for (int axis = 0; axis < 3; ++axis) {
        in.p[axis][lane] = ShortDecimalDouble(points[lane][axis]);
        in.p_error[axis][lane] = 3 * kDoubleUnit * std::fabs(in.p[axis][lane]);
      }
    }
    const ProjectedLanes avx2 = ProjectInDoubles(kernel, in, LaneForm::kAvx2);
    const ProjectedLanes sse2 = ProjectInDoubles(kernel, in, LaneForm::kSse2);
    for (int lane = 0; lane < kLanes; ++lane) {
      ASSERT_EQ(avx2.ok[lane], sse2.ok[lane]) << DumpSetup(setup);
      for (int axis = 0; axis < 2; ++axis) {
        ASSERT_EQ(Bits(avx2.value[axis][lane]), Bits(sse2.value[axis][lane])) << DumpSetup(setup);
        ASSERT_EQ(Bits(avx2.bound[axis][lane]), Bits(sse2.bound[axis][lane])) << DumpSetup(setup);
      }
    }
  }
}

TEST(DoubleProjection, NothingIsAnsweredForTheParallelProjection) {
  ProjectionChoices choices;
  choices.parallel = true;
  std::mt19937_64 random(3);
  Tally tally;
  CheckPoints(BuildProjectionSetup(choices), MixedPoints(random, 40), &tally);
  EXPECT_EQ(tally.answered, 0);
}

}  // namespace
}  // namespace obl
