#include "conversion/point_lanes.h"

#include <cstring>

#include "numbers/number_text.h"
#include "projection/lane_projection.h"

namespace obl {
namespace {

// 2^52: a double of that exponent holds any integer below it in its low
// bits, so integers go in and out of doubles with an OR and a subtraction.
constexpr double kTwo52 = 0x1p52;
constexpr long long kTwo52Bits = 0x4330000000000000LL;

// A function of 32-byte vectors has another ABI with AVX than without:
// these are macros so that no vector is ever passed to one.
#define OBL_AS_LANES(bits) reinterpret_cast<Lanes>(bits)
#define OBL_AS_MASK(lanes) reinterpret_cast<LaneMask>(lanes)

// Each inlined into its two forms (see LaneForm).
__attribute__((always_inline)) inline void DecimalsLanes(const uint64_t decimals[3][kLanes],
                                                         PointLanes* lanes) {
  for (int axis = 0; axis < 3; ++axis) {
    LaneMask d;
    std::memcpy(&d, decimals[axis], sizeof d);
    const LaneMask digits = d & static_cast<long long>(kDecimalDigitsMask);
    const Lanes m = OBL_AS_LANES(digits | kTwo52Bits) - kTwo52;  // exact: below 2^48
    Lanes scale;
    for (int lane = 0; lane < kLanes; ++lane) {
      scale[lane] = kInversePow10Double[(decimals[axis][lane] >> kDecimalCountShift) & 15];
    }
    const Lanes magnitude = m * scale;
    const LaneMask sign = ((d >> kDecimalSignShift) & 1) << 63;
    lanes->p[axis] = OBL_AS_LANES(OBL_AS_MASK(magnitude) | sign);
    lanes->p_error[axis] = 3 * kDoubleUnit * magnitude;
  }
}

__attribute__((always_inline)) inline void SureMillionthsLanes(const ProjectedLanes& projected,
                                                               MillionthsLanes* out) {
  LaneMask sure = projected.ok;
  for (int axis = 0; axis < 2; ++axis) {
    const Lanes value = projected.value[axis];
    const Lanes bound = projected.bound[axis];
    const LaneMask sign = OBL_AS_MASK(value) & kLaneSignBit;
    const Lanes magnitude = OBL_LANES_ABS(value);
    const Lanes y = magnitude * 1e6;
    // y below the last millionth that fits (as SureCoordinateMillionths).
    constexpr double kLast = static_cast<double>(kShortLineMillionths - 1);
    constexpr double kLastNegative = static_cast<double>(kShortNegativeLineMillionths - 1);
    const Lanes limit = sign != 0 ? Lanes{} + kLastNegative : Lanes{} + kLast;
    sure &= (magnitude > bound) & (y < limit);
    // y rounded to an integer by adding 2^52 (exact below 2^51), then down.
    Lanes whole = (y + kTwo52) - kTwo52;
    whole = whole > y ? whole - 1 : whole;
    const Lanes fraction = y - whole;  // exact
    const Lanes margin = bound * 1.000001e6 + y * 0x1p-51;
    sure &= OBL_LANES_ABS(fraction - 0.5) > margin;
    const Lanes kept = fraction > 0.5 ? whole + 1 : whole;
    // Lanes that are not sure may hold anything here; they are not used.
    const LaneMask kept_bits = OBL_AS_MASK(kept + kTwo52) - kTwo52Bits;
    std::memcpy(out->kept[axis], &kept_bits, sizeof kept_bits);
    for (int lane = 0; lane < kLanes; ++lane) out->negative[axis][lane] = sign[lane] != 0;
  }
  out->sure = sure;
}

__attribute__((target("avx2"))) void DecimalsLanesAvx2(const uint64_t decimals[3][kLanes],
                                                       PointLanes* lanes) {
  DecimalsLanes(decimals, lanes);
}
void DecimalsLanesSse2(const uint64_t decimals[3][kLanes], PointLanes* lanes) {
  DecimalsLanes(decimals, lanes);
}
__attribute__((target("avx2"))) void MillionthsLanesAvx2(const ProjectedLanes& projected,
                                                         MillionthsLanes* out) {
  SureMillionthsLanes(projected, out);
}
void MillionthsLanesSse2(const ProjectedLanes& projected, MillionthsLanes* out) {
  SureMillionthsLanes(projected, out);
}

__attribute__((always_inline)) inline void DecimalsToMillionths(const DoubleKernel& kernel,
                                                                const uint64_t decimals[3][kLanes],
                                                                MillionthsLanes* out) {
  PointLanes in;
  DecimalsLanes(decimals, &in);
  SureMillionthsLanes(ProjectLanes(kernel, in), out);
}
__attribute__((target("avx2"))) void DecimalsToMillionthsAvx2(const DoubleKernel& kernel,
                                                              const uint64_t decimals[3][kLanes],
                                                              MillionthsLanes* out) {
  DecimalsToMillionths(kernel, decimals, out);
}
void DecimalsToMillionthsSse2(const DoubleKernel& kernel, const uint64_t decimals[3][kLanes],
                              MillionthsLanes* out) {
  DecimalsToMillionths(kernel, decimals, out);
}

}  // namespace

void DecimalsInLanes(const uint64_t decimals[3][kLanes], PointLanes* lanes, LaneForm form) {
  if (form == LaneForm::kAvx2) {
    DecimalsLanesAvx2(decimals, lanes);
  } else {
    DecimalsLanesSse2(decimals, lanes);
  }
}

void SureMillionthsInLanes(const ProjectedLanes& projected, MillionthsLanes* out, LaneForm form) {
  if (form == LaneForm::kAvx2) {
    MillionthsLanesAvx2(projected, out);
  } else {
    MillionthsLanesSse2(projected, out);
  }
}

void ProjectDecimalsToMillionths(const DoubleKernel& kernel, const uint64_t decimals[3][kLanes],
                                 MillionthsLanes* out, LaneForm form) {
  if (form == LaneForm::kAvx2) {
    DecimalsToMillionthsAvx2(kernel, decimals, out);
  } else {
    DecimalsToMillionthsSse2(kernel, decimals, out);
  }
}

#undef OBL_AS_MASK
#undef OBL_AS_LANES

}  // namespace obl
