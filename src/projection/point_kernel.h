// The per-point projection, beside the geometry it follows: a drawing
// point to the three numbers the pass writes, on a kernel made once from
// the set-up, whose constants it holds split for the per-point path.
#ifndef OBL_PROJECTION_POINT_KERNEL_H_
#define OBL_PROJECTION_POINT_KERNEL_H_

#include <cmath>

#include "projection/geometry.h"
#include "projection/projection.h"

namespace obl {

// A long double held as two doubles whose sum is exactly it, for constants
// read once for every point: loading an 80-bit value is a slow microcoded
// instruction, while loading a double and adding one are fast ones. A zero
// remainder is -0, which leaves every sum, a signed zero's too, unchanged.
struct SplitReal {
  double hi = 0;
  double lo = -0.0;
};

inline long double Joined(SplitReal s) { return static_cast<long double>(s.hi) + s.lo; }

// The part of a ProjectionSetup that every point reads: eye, plane,
// cos_rotation, sin_rotation and the threshold of |den|, split, with the
// axes and flips. exact tells that each constant joins back to the set-up's
// value bit for bit (a value too large or too small for doubles would not);
// without it TransformPointFast declines every point.
struct PointKernel {
  SplitReal eye_x, eye_y, eye_z;
  SplitReal a, b, c, d;  // the plane
  SplitReal cos_rotation, sin_rotation;
  SplitReal parallel_limit;  // 1e-6L
  bool rotates = false;      // rotation != 0
  bool exact = false;
  AxisOrder axes;
  int x_flip = 1, depth_flip = 1;
};

[[nodiscard]] PointKernel MakePointKernel(const ProjectionSetup& setup);

// TransformPoint with every stage's results checked as they come, so that a
// fault is named by its first operation. TransformPoint computes the same
// values and checks only where any fault must show; it comes here when one
// does (out of line, so that the per-point path keeps its values in
// registers).
[[nodiscard]] ProjectionStatus TransformPointChecked(const ProjectionSetup& setup, const Point4& p,
                                                     long double out[3]);

// The last stage of TransformPointChecked (TransformPointFast does the same
// on the split constants): the projected point q of p rotated unless the
// rotation is 0, X flipped, and the flipped, unprojected depth of p.
inline ProjectionStatus WriteProjected(const ProjectionSetup& setup, const Point4& p,
                                       const Point4& q, long double out[3]) {
  long double first = Component(q, setup.axes.p1);
  long double second = Component(q, setup.axes.p2);
  if (setup.rotation != 0) {
    RotateByCosSin(first, second, setup.cos_rotation, setup.sin_rotation, &first, &second);
    if (!IsFinite(first) || !IsFinite(second)) return ProjectionStatus::kOverflow;
  }
  out[0] = static_cast<long double>(setup.x_flip) * first;
  out[1] = second;
  out[2] = static_cast<long double>(setup.depth_flip) * Component(p, setup.axes.p3);
  return ProjectionStatus::kOk;
}

// Whether x is neither an infinity nor a NaN, tested without an 80-bit
// constant.
inline bool IsFiniteFast(long double x) { return x - x == 0; }

// TransformPoint of (px, py, pz) on the split constants, when every stage
// went well; false otherwise (nothing is then written), and
// TransformPointChecked tells what went wrong. out[2] is written only when
// write_depth. The values come in registers, so that the usual path stores
// nothing but its results.
//
// Inputs are finite, and the plane's and the sight line's coefficients are
// at most 1 in magnitude, so every fault shows at the end: an overflow or a
// zero L makes q non-finite, or den NaN or, when L overflows (u is then
// zero), below the threshold; an overflow in the rotation makes its result
// an infinity or a NaN. One test of the sum of den and q finds any of them
// (a sum that overflows only sends a good point the slow way).
__attribute__((always_inline)) inline bool TransformPointFast(const PointKernel& k, long double px,
                                                              long double py, long double pz,
                                                              long double out[3],
                                                              bool write_depth) {
  if (!k.exact) return false;
  const long double dx = Joined(k.eye_x) - px, dy = Joined(k.eye_y) - py, dz = Joined(k.eye_z) - pz;
  const long double l = std::sqrt(dx * dx + dy * dy + dz * dz);
  const long double ux = dx / l, uy = dy / l, uz = dz / l;
  const long double den = Joined(k.a) * ux + Joined(k.b) * uy + Joined(k.c) * uz;
  const long double num = Joined(k.a) * px + Joined(k.b) * py + Joined(k.c) * pz + Joined(k.d);
  const long double t = num / den;
  const long double qx = px - t * ux, qy = py - t * uy, qz = pz - t * uz;
  const long double sum = den + qx + qy + qz;
  if (!(std::fabs(den) >= Joined(k.parallel_limit)) || !IsFiniteFast(sum)) return false;
  const int p1 = k.axes.p1, p2 = k.axes.p2;
  long double first = p1 == 1 ? qx : p1 == 2 ? qy : qz;
  long double second = p2 == 1 ? qx : p2 == 2 ? qy : qz;
  if (k.rotates) {
    RotateByCosSin(first, second, Joined(k.cos_rotation), Joined(k.sin_rotation), &first, &second);
    if (!IsFiniteFast(first + second)) return false;
  }
  out[0] = static_cast<long double>(k.x_flip) * first;
  out[1] = second;
  if (write_depth) {
    const int p3 = k.axes.p3;
    out[2] = static_cast<long double>(k.depth_flip) * (p3 == 1 ? px : p3 == 2 ? py : pz);
  }
  return true;
}

// The drawing point p as written: projected toward the eye onto the plane,
// rotated unless the rotation is 0, X flipped; out[2] is the flipped,
// unprojected depth. out is written only when the result is kOk. kernel is
// MakePointKernel(setup).
inline ProjectionStatus TransformPoint(const ProjectionSetup& setup, const PointKernel& kernel,
                                       const Point4& p, long double out[3]) {
  if (TransformPointFast(kernel, p.x, p.y, p.z, out, true)) return ProjectionStatus::kOk;
  return TransformPointChecked(setup, p, out);
}

}  // namespace obl

#endif  // OBL_PROJECTION_POINT_KERNEL_H_
