// The four-at-a-time forms, for each instruction set, against the
// one-at-a-time ones they stand for, bit for bit.
#include "conversion/point_lanes.h"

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

// Copies the bytes of x, so that two doubles compare equal just when all 64 bits agree. An == on
// the doubles would take -0.0 for 0.0 and would find a NaN unequal to itself.
uint64_t Bits(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

// The forms this processor runs: SSE2 always, AVX2 where it has it.
std::vector<LaneForm> Forms() {
  std::vector<LaneForm> forms = {LaneForm::kSse2};
  // Asked of the processor at run time, since running an AVX2 instruction on one that lacks it
  // would end the whole test program.
  if (__builtin_cpu_supports("avx2")) forms.push_back(LaneForm::kAvx2);
  return forms;
}

// Checks both outputs of DecimalsInLanes: the value, against ShortDecimalDouble, and the error
// bound stored beside it. Each form gets the same decimals, so the forms are also held equal to
// each other.
TEST(PointLanes, DecimalsAsShortDecimalDoubleMakesThem) {
  std::mt19937_64 random(5);
  for (int round = 0; round < 20000; ++round) {
    uint64_t decimals[3][kLanes];
    for (auto& axis : decimals) {
      for (uint64_t& d : axis) {
        // One draw in four is a single digit, zero included; the others lie below 10^14, so they
        // have up to fourteen digits.
        const uint64_t digits = random() % 4 == 0 ? random() % 10 : random() % 100000000000000ULL;
        // The three fields of the packed word are joined with OR, which works only while the
        // digits stay below the bits of the count, here 0 to 7, and of the sign.
        d = digits | ((random() % 8) << kDecimalCountShift) | ((random() % 2) << kDecimalSignShift);
      }
    }
    for (LaneForm form : Forms()) {
      PointLanes lanes;
      DecimalsInLanes(decimals, &lanes, form);
      for (int axis = 0; axis < 3; ++axis) {
        for (int lane = 0; lane < kLanes; ++lane) {
          const double p = ShortDecimalDouble(decimals[axis][lane]);
          ASSERT_EQ(Bits(lanes.p[axis][lane]), Bits(p)) << std::hex << decimals[axis][lane];
          // The bound must match exactly, not nearly: three units of the size of p, which makes it
          // zero when p is zero.
          ASSERT_EQ(lanes.p_error[axis][lane], 3 * kDoubleUnit * std::fabs(p));
        }
      }
    }
  }
}

// Values of every kind for SureCoordinateMillionths: drawings' values, the
// halves of a millionth, the widest lines and past them, zeros, NaN and
// infinities; bounds from none to all-covering.
TEST(PointLanes, MillionthsAsSureCoordinateMillionthsFindsThem) {
  std::mt19937_64 random(6);
  std::uniform_real_distribution<double> unit(0, 1);
  // The long values lie in pairs around a rounding step that changes the width: to six decimals
  // 9999999.9999994 gives 9999999.999999, but 9999999.9999996 gives 10000000.000000, one digit
  // longer.
  const double specials[] = {0.0,
                             -0.0,
                             NAN,
                             INFINITY,
                             -INFINITY,
                             9999999.9999994,
                             9999999.9999996,
                             -999999.9999994,
                             -999999.9999996,
                             12.0000005,
                             1e-9,
                             -1e-9,
                             4.5e15,
                             -1e300};
  const double bounds[] = {0.0, 1e-12, 1e-9, 1e-7, 1e300, NAN};
  long sure = 0;
  for (int round = 0; round < 50000; ++round) {
    ProjectedLanes projected;
    for (int lane = 0; lane < kLanes; ++lane) {
      // The flag is a mask, -1 (all bits set) for a usable lane and 0 for one in eight, which must
      // come out unsure whatever its values are.
      projected.ok[lane] = random() % 8 == 0 ? 0 : -1;
      for (int axis = 0; axis < 2; ++axis) {
        double value;
        switch (random() % 4) {
          case 0:
            value = specials[random() % std::size(specials)];
            break;
          case 1:  // near a half
            // Drawing 12000000 gives 12.0000005, moved by at most 5e-13 to either side, so that
            // the rounding to millionths hangs on the last bits and on the bound.
            value = (static_cast<double>(random() % 100000000) + 0.5) * 1e-6 +
                    (unit(random) - 0.5) * 1e-12;
            break;
          default:
            // Spreads the sizes evenly over the powers of ten from 1e-8 to 1e8; a plain uniform
            // draw would hardly ever give a small value.
            value = std::pow(10.0, unit(random) * 16 - 8);
        }
        projected.value[axis][lane] = random() % 2 ? -value : value;
        // Half of the bounds come from the list without regard to the value; the others are a
        // 1e-15 part of it, so an infinite or NaN value gets a bound of the same kind.
        projected.bound[axis][lane] =
            random() % 2 ? bounds[random() % std::size(bounds)] : std::fabs(value) * 1e-15;
      }
    }
    for (LaneForm form : Forms()) {
      MillionthsLanes lanes;
      SureMillionthsInLanes(projected, &lanes, form);
      for (int lane = 0; lane < kLanes; ++lane) {
        uint64_t kept[2] = {0, 0};
        bool negative[2] = {false, false};
        // A lane is sure only if its flag is set and both axes are sure; one doubtful coordinate
        // spoils the point.
        bool expected = projected.ok[lane] != 0;
        for (int axis = 0; axis < 2; ++axis) {
          expected =
              SureCoordinateMillionths(projected.value[axis][lane], projected.bound[axis][lane],
                                       &kept[axis], &negative[axis]) &&
              expected;
        }
        ASSERT_EQ(lanes.sure[lane] != 0, expected)
            << projected.value[0][lane] << " " << projected.bound[0][lane] << " "
            << projected.value[1][lane] << " " << projected.bound[1][lane];
        // For an unsure lane only the mask is checked; what kept and negative hold there is left
        // open.
        if (!expected) continue;
        ++sure;
        for (int axis = 0; axis < 2; ++axis) {
          ASSERT_EQ(lanes.kept[axis][lane], kept[axis]) << projected.value[axis][lane];
          ASSERT_EQ(lanes.negative[axis][lane], negative[axis]) << projected.value[axis][lane];
        }
      }
    }
  }
  EXPECT_GT(sure, 10000);  // the sure lanes were compared too
}

// The lines of sure millionths, of every width, sign and digit, against
// MillionthsLineWords: the widest lines, the zeros, leading zeros in the
// fraction, integers at each power of ten and next to it.
TEST(PointLanes, LinesAsMillionthsLineWordsMakesThem) {
  std::mt19937_64 random(9);
  std::vector<uint64_t> edges = {
      0, 1, 999999, 1000000, 1000001, kShortNegativeLineMillionths - 1, kShortLineMillionths - 1};
  for (uint64_t power = 1; power < kShortLineMillionths; power *= 10) {
    // The first power, 1, adds 0, 1 and 2. Values already in the list are merely drawn more often.
    for (uint64_t near : {power - 1, power, power + 1}) edges.push_back(near);
  }
  for (int round = 0; round < 30000; ++round) {
    MillionthsLanes in;
    for (int lane = 0; lane < kLanes; ++lane) {
      in.sure[lane] = random() % 8 == 0 ? 0 : -1;
      for (int axis = 0; axis < 2; ++axis) {
        const bool negative = random() % 2 != 0;
        const uint64_t limit = negative ? kShortNegativeLineMillionths : kShortLineMillionths;
        // Shifting the limit right by 0 to 39 bits makes short numbers as common as long ones.
        // Both limits must be at least 2^39, or the divisor could become zero.
        uint64_t kept = random() % 3 == 0 ? edges[random() % edges.size()]
                                          : random() % (limit >> (random() % 40));
        // The edges are shared by both signs, so one may lie at or past the limit for the sign
        // drawn; it is then cut to the largest value allowed.
        if (kept >= limit) kept = limit - 1;
        in.kept[axis][lane] = kept;
        in.negative[axis][lane] = negative;
      }
    }
    for (LaneForm form : Forms()) {
      LineLanes lines;
      MillionthsLinesInLanes(in, &lines, form);
      for (int lane = 0; lane < kLanes; ++lane) {
        // The mask must pass through unchanged: making the lines neither adds nor removes a sure
        // lane.
        ASSERT_EQ(lines.sure[lane], in.sure[lane]);
        if (in.sure[lane] == 0) continue;
        for (int axis = 0; axis < 2; ++axis) {
          const CoordinateLineWords words =
              MillionthsLineWords(in.kept[axis][lane], in.negative[axis][lane]);
          ASSERT_EQ(lines.heads[axis][lane], words.head)
              << in.kept[axis][lane] << (in.negative[axis][lane] ? " negative" : "");
          ASSERT_EQ(lines.tails[axis][lane], words.tail) << in.kept[axis][lane];
        }
      }
    }
  }
}

// The steps in one call against the calls one by one, on drawings' values
// and set-ups of every choice, planes of no axis and the parallel projection.
TEST(PointLanes, OneCallForAllStepsGivesWhatTheStepsGive) {
  std::mt19937_64 random(8);
  long sure = 0;
  for (int round = 0; round < 3000; ++round) {
    ProjectionChoices choices;
    choices.plane = static_cast<char>('1' + random() % 3);
    choices.angle_pair = static_cast<char>('1' + random() % 5);
    choices.octant = static_cast<char>('1' + random() % 8);
    choices.parallel = round % 10 == 0;
    ProjectionSetup setup = BuildProjectionSetup(choices);
    // Every third round gets a tilted plane: 0.36 + 0.2304 + 0.4096 = 1, so the first three
    // numbers form a unit vector, and none of them is zero. This must come before the kernel is
    // made from the setup. Every thirtieth round combines it with the parallel projection.
    if (round % 3 == 0) setup.plane = {0.6L, -0.48L, 0.64L, static_cast<long double>(round)};
    const DoubleKernel kernel = MakeDoubleKernel(MakePointKernel(setup));
    uint64_t decimals[3][kLanes];
    for (auto& axis : decimals) {
      for (uint64_t& d : axis) {
        d = random() % 100000000ULL | ((1 + random() % 5) << kDecimalCountShift) |
            ((random() % 2) << kDecimalSignShift);
      }
    }
    for (LaneForm form : Forms()) {
      PointLanes in;
      DecimalsInLanes(decimals, &in, form);
      MillionthsLanes steps;
      // The long way round: decimals to doubles, projection, then millionths, each step in the
      // same form as the single call it is compared with.
      SureMillionthsInLanes(ProjectInDoubles(kernel, in, form), &steps, form);
      LineLanes one;
      ProjectDecimalsToLines(kernel, decimals, &one, form);
      for (int lane = 0; lane < kLanes; ++lane) {
        // The single call may be neither more nor less sure than the steps, as both masks must
        // agree before any line is compared.
        ASSERT_EQ(one.sure[lane], steps.sure[lane]) << round;
        if (steps.sure[lane] == 0) continue;
        ++sure;
        for (int axis = 0; axis < 2; ++axis) {
          const CoordinateLineWords words =
              MillionthsLineWords(steps.kept[axis][lane], steps.negative[axis][lane]);
          ASSERT_EQ(one.heads[axis][lane], words.head) << round;
          ASSERT_EQ(one.tails[axis][lane], words.tail) << round;
        }
      }
    }
  }
  EXPECT_GT(sure, 10000);  // the sure lanes were compared too
}

}  // namespace
}  // namespace obl
