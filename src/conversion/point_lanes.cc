#include "conversion/point_lanes.h"

#include <immintrin.h>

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

// SureCoordinateMillionths of X and Y in each lane: kept and sign (the sign
// bit) of each axis, and the lanes where both are sure.
struct SureParts {
  LaneMask sure;
  LaneMask kept[2];
  LaneMask sign[2];
};

__attribute__((always_inline)) inline SureParts SureMillionthsParts(
    const ProjectedLanes& projected) {
  SureParts parts;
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
    parts.kept[axis] = OBL_AS_MASK(kept + kTwo52) - kTwo52Bits;
    parts.sign[axis] = sign;
  }
  parts.sure = sure;
  return parts;
}

__attribute__((always_inline)) inline void SureMillionthsLanes(const ProjectedLanes& projected,
                                                               MillionthsLanes* out) {
  const SureParts parts = SureMillionthsParts(projected);
  for (int axis = 0; axis < 2; ++axis) {
    std::memcpy(out->kept[axis], &parts.kept[axis], sizeof parts.kept[axis]);
    for (int lane = 0; lane < kLanes; ++lane) {
      out->negative[axis][lane] = parts.sign[axis][lane] != 0;
    }
  }
  out->sure = parts.sure;
}

// MillionthsLineWords of each lane, one at a time: the form for SSE2.
inline void LineWordsOneByOne(const SureParts& parts, LineLanes* out) {
  out->sure = parts.sure;
  for (int axis = 0; axis < 2; ++axis) {
    for (int lane = 0; lane < kLanes; ++lane) {
      // Lanes that are not sure may hold anything: their lines are not used.
      if (parts.sure[lane] == 0) continue;
      const CoordinateLineWords words = MillionthsLineWords(
          static_cast<uint64_t>(parts.kept[axis][lane]), parts.sign[axis][lane] != 0);
      out->heads[axis][lane] = words.head;
      out->tails[axis][lane] = words.tail;
    }
  }
}

// EightDigitValuesOfTwo of the four 64-bit lanes of *v, with AVX2.
__attribute__((target("avx2"), always_inline)) inline void EightDigitValuesAvx2(const __m256i* v,
                                                                                __m256i* digits) {
  const __m256i high =
      _mm256_srli_epi64(_mm256_mul_epu32(*v, _mm256_set1_epi32(static_cast<int>(0xD1B71759u))), 45);
  const __m256i low = _mm256_sub_epi32(*v, _mm256_mul_epu32(high, _mm256_set1_epi32(10000)));
  const __m256i halves = _mm256_or_si256(high, _mm256_slli_epi64(low, 32));
  const __m256i hundreds =
      _mm256_srli_epi16(_mm256_mulhi_epu16(halves, _mm256_set1_epi16(5243)), 3);
  const __m256i below_100 =
      _mm256_sub_epi16(halves, _mm256_mullo_epi16(hundreds, _mm256_set1_epi16(100)));
  const __m256i pairs = _mm256_or_si256(hundreds, _mm256_slli_epi32(below_100, 16));
  const __m256i tens =
      _mm256_srli_epi16(_mm256_mulhi_epu16(pairs, _mm256_set1_epi16(static_cast<short>(52429))), 3);
  const __m256i ones = _mm256_sub_epi16(pairs, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10)));
  *digits = _mm256_or_si256(tens, _mm256_slli_epi16(ones, 8));
}

// MillionthsLineWords of the four lanes of each axis at once, with AVX2:
// the same steps, but the count of the integer's digits is found by
// comparing it with the powers of ten, for want of a vector ctz.
__attribute__((target("avx2"), always_inline)) inline void LineWordsAvx2(const SureParts& parts,
                                                                         LineLanes* out) {
  out->sure = parts.sure;
  const __m256i zeros = _mm256_set1_epi64x(static_cast<long long>(kAsciiZeros));
  for (int axis = 0; axis < 2; ++axis) {
    // kept = integer 10^6 + fraction, split in doubles (kept is below
    // 2^44): the nearest integer to kept 10^-6 is the integer or one more.
    const Lanes kept = OBL_AS_LANES(parts.kept[axis] | kTwo52Bits) - kTwo52;
    Lanes integer = (kept * 1e-6 + kTwo52) - kTwo52;
    Lanes fraction = kept - integer * 1e6;  // exact
    integer = fraction < 0 ? integer - 1 : integer;
    fraction = fraction < 0 ? fraction + 1e6 : fraction;
    const auto integer_bits = reinterpret_cast<__m256i>(OBL_AS_MASK(integer + kTwo52) - kTwo52Bits);
    const auto fraction_bits =
        reinterpret_cast<__m256i>(OBL_AS_MASK(fraction + kTwo52) - kTwo52Bits);
    __m256i integer_digits, fraction_digits;
    EightDigitValuesAvx2(&integer_bits, &integer_digits);
    EightDigitValuesAvx2(&fraction_bits, &fraction_digits);
    // The byte of the integer's first digit, 1 to 7 (7 for a zero).
    __m256i first = _mm256_set1_epi64x(7);
    for (long long power = 10; power <= 1000000; power *= 10) {
      first =
          _mm256_add_epi64(first, _mm256_cmpgt_epi64(integer_bits, _mm256_set1_epi64x(power - 1)));
    }
    const __m256i shift = _mm256_slli_epi64(first, 3);
    const __m256i blanks = _mm256_andnot_si256(_mm256_sllv_epi64(_mm256_set1_epi64x(-1), shift),
                                               _mm256_set1_epi64x(0x1010101010101010LL));
    __m256i integer_text = _mm256_sub_epi64(_mm256_add_epi64(integer_digits, zeros), blanks);
    const auto minus = reinterpret_cast<__m256i>((parts.sign[axis] != 0) & ('-' - ' '));
    integer_text = _mm256_add_epi64(
        integer_text, _mm256_sllv_epi64(minus, _mm256_sub_epi64(shift, _mm256_set1_epi64x(8))));
    const __m256i head = _mm256_or_si256(_mm256_srli_epi64(integer_text, 8),
                                         _mm256_set1_epi64x(static_cast<long long>('.') << 56));
    constexpr long long kLineEndHigh = static_cast<long long>('\r' | ('\n' << 8)) << 48;
    const __m256i tail =
        _mm256_or_si256(_mm256_srli_epi64(_mm256_add_epi64(fraction_digits, zeros), 16),
                        _mm256_set1_epi64x(kLineEndHigh));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->heads[axis]), head);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->tails[axis]), tail);
  }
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

// The lanes the check flags, all ones in each.
__attribute__((always_inline)) inline void FlaggedLanes(const PointLanes& in,
                                                        const LaneBoundsCheck& check,
                                                        LaneMask* flagged) {
  LaneMask may{};
  for (int axis = 0; axis < 3; ++axis) {
    may |= (in.p[axis] < check.low[axis]) | (in.p[axis] > check.high[axis]);
  }
  *flagged = may;
}

// The parts of the decimals' lines, and *flagged of the check when there
// is one.
__attribute__((always_inline)) inline SureParts DecimalsToParts(const DoubleKernel& kernel,
                                                                const uint64_t decimals[3][kLanes],
                                                                const LaneBoundsCheck* check,
                                                                LaneMask* flagged) {
  PointLanes in;
  DecimalsLanes(decimals, &in);
  if (check != nullptr) FlaggedLanes(in, *check, flagged);
  return SureMillionthsParts(ProjectLanes(kernel, in));
}
__attribute__((target("avx2"))) void DecimalsToLinesAvx2(const DoubleKernel& kernel,
                                                         const uint64_t decimals[3][kLanes],
                                                         LineLanes* out, LaneBoundsCheck* check) {
  LaneMask flagged;
  const SureParts parts = DecimalsToParts(kernel, decimals, check, &flagged);
  // The sign bits of the lanes, all ones or none, are the flags.
  if (check != nullptr) check->flagged = _mm256_movemask_pd(reinterpret_cast<__m256d>(flagged));
  LineWordsAvx2(parts, out);
}
void DecimalsToLinesSse2(const DoubleKernel& kernel, const uint64_t decimals[3][kLanes],
                         LineLanes* out, LaneBoundsCheck* check) {
  LaneMask flagged;
  const SureParts parts = DecimalsToParts(kernel, decimals, check, &flagged);
  if (check != nullptr) {
    int bits = 0;
    for (int lane = 0; lane < kLanes; ++lane) bits |= (flagged[lane] != 0) << lane;
    check->flagged = bits;
  }
  LineWordsOneByOne(parts, out);
}

// The millionths of *in as the parts the line makers take.
SureParts PartsOf(const MillionthsLanes& in) {
  SureParts parts;
  parts.sure = in.sure;
  for (int axis = 0; axis < 2; ++axis) {
    for (int lane = 0; lane < kLanes; ++lane) {
      parts.kept[axis][lane] = static_cast<long long>(in.kept[axis][lane]);
      parts.sign[axis][lane] = in.negative[axis][lane] ? kLaneSignBit : 0;
    }
  }
  return parts;
}
__attribute__((target("avx2"))) void LinesAvx2(const MillionthsLanes& in, LineLanes* out) {
  LineWordsAvx2(PartsOf(in), out);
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

void MillionthsLinesInLanes(const MillionthsLanes& in, LineLanes* out, LaneForm form) {
  if (form == LaneForm::kAvx2) {
    LinesAvx2(in, out);
  } else {
    LineWordsOneByOne(PartsOf(in), out);
  }
}

void ProjectDecimalsToLines(const DoubleKernel& kernel, const uint64_t decimals[3][kLanes],
                            LineLanes* out, LaneForm form, LaneBoundsCheck* check) {
  if (form == LaneForm::kAvx2) {
    DecimalsToLinesAvx2(kernel, decimals, out, check);
  } else {
    DecimalsToLinesSse2(kernel, decimals, out, check);
  }
}

#undef OBL_AS_MASK
#undef OBL_AS_LANES

}  // namespace obl
