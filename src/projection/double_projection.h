// The per-point projection once more in doubles, for speed: the 80-bit
// divisions and square root of TransformPointFast take most of a point's
// time, while the SSE ones are several times cheaper. A double result is not
// the written one, so each comes with a bound on how far the 80-bit result
// can lie from it; the writer uses the double only where every value within
// the bound gives the same text (see SureMillionths), and the 80-bit path
// takes the rest.
//
// The bound is a running error bound. Each value z carries E(z), a bound on
// |z - z*|, z* being z in exact arithmetic on the exact decimals read and
// the set-up's 80-bit constants. With u = 2^-53 and every operation rounded
// to nearest:
//   sum, difference: E = E(a) + E(b) + u|z|
//   product:         E = |a| E(b) + |b| E(a) + u|z|     (E(a) E(b) dropped)
//   quotient by y:   E = (|z| E(y) + E(x)) / |y| + u|z|
//   square root:     E = E(s) / L + u L
// The dropped and rounded terms are second order: the guards keep every
// relative error below 2^-20, so they come to less than 2^-19 of the bound.
// The 80-bit path makes the same kind of errors with u = 2^-64 on exact
// constants, at most 2^-11 of these. So |double - 80-bit| is at most about
// 1.001 E; the bound handed out is 4 E.
#ifndef OBL_PROJECTION_DOUBLE_PROJECTION_H_
#define OBL_PROJECTION_DOUBLE_PROJECTION_H_

#include <cmath>

#include "projection/point_kernel.h"
#include "projection/projection.h"

namespace obl {

inline constexpr double kDoubleUnit = 0x1p-53;
// The safety factor over the running bound (see above).
inline constexpr double kBoundSafety = 4;

// The constants of a PointKernel as doubles (the high part of each split)
// with the error of each (the low part's magnitude).
struct DoubleKernel {
  double eye[3], eye_error[3];
  double plane[4], plane_error[4];  // a, b, c, d
  double cos_rotation, cos_error, sin_rotation, sin_error;
  bool rotates = false;
  bool usable = false;  // the kernel is exact and central
  // 0, 1 or 2 when the plane is x, y or z = 0 (as the dialogue's are), for
  // a shorter way to den and num; else -1.
  int normal_axis = -1;
  AxisOrder axes;
  double x_flip = 1;
};

[[nodiscard]] DoubleKernel MakeDoubleKernel(const PointKernel& kernel);

// Four doubles, one per point of a batch, in the compiler's vector type:
// with SSE2 each operation is two instructions, with AVX one.
using Lanes = double __attribute__((vector_size(32)));
using LaneMask = long long __attribute__((vector_size(32)));
inline constexpr int kLanes = 4;

// The sign bit of a double in each lane of a LaneMask.
inline constexpr long long kLaneSignBit = static_cast<long long>(1ULL << 63);

// The lanes of x with their sign bits cleared: |x| lane by lane. A macro,
// not a function: a function taking or giving a 32-byte vector has another
// ABI with and without AVX, of which GCC warns and which clang refuses.
#define OBL_LANES_ABS(x) reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(x) & ~kLaneSignBit)

// Four points, each coordinate within its error of the exact decimal.
struct PointLanes {
  Lanes p[3];
  Lanes p_error[3];
};

// Output X and Y of four points as TransformPointFast would write them
// (value), and a bound such that the 80-bit result lies within it (bound).
// ok is all ones in a lane whose bound holds, 0 where the kernel is not
// usable or a guard fails: a relative error not small, |den| too near the
// threshold that decides kParallel, or a value not finite. A point that
// TransformPointFast declines is always declined here.
struct ProjectedLanes {
  Lanes value[2];
  Lanes bound[2];
  LaneMask ok;
};

// The instruction sets the lane functions are built for: every x86-64 has
// SSE2, where each vector operation takes two instructions; AVX2 takes one.
// Both forms give the same bits (the tests compare them). BestLaneForm is
// AVX2 where the processor has it.
enum class LaneForm { kSse2, kAvx2 };
[[nodiscard]] LaneForm BestLaneForm();

[[nodiscard]] ProjectedLanes ProjectInDoubles(const DoubleKernel& k, const PointLanes& in,
                                              LaneForm form = BestLaneForm());

}  // namespace obl

#endif  // OBL_PROJECTION_DOUBLE_PROJECTION_H_
