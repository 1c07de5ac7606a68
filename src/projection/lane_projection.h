// The body of ProjectInDoubles, for callers that build their own forms of
// a longer lane computation around it (see LaneForm): inlined, the lanes
// stay in registers from one step to the next.
#ifndef OBL_PROJECTION_LANE_PROJECTION_H_
#define OBL_PROJECTION_LANE_PROJECTION_H_

#include <cmath>
#include <cstring>

#include "projection/double_projection.h"

namespace obl {

// The running bound of double_projection.h, on four points at once. Written with
// the compiler's vector operations; the square root, which they lack, by
// way of an array. Branch-free: a failed guard clears its lane of ok.
// Inlined into each form, which the compiler builds for its instructions.
__attribute__((always_inline)) inline ProjectedLanes ProjectLanes(const DoubleKernel& k,
                                                                  const PointLanes& in) {
  constexpr double u = kDoubleUnit;
  constexpr double kSmall = 0x1p-20;
  const Lanes* const p = in.p;
  const Lanes* const p_error = in.p_error;
  Lanes d[3], ed[3];
  for (int i = 0; i < 3; ++i) {
    d[i] = k.eye[i] - p[i];
    ed[i] = k.eye_error[i] + p_error[i] + u * OBL_LANES_ABS(d[i]);
  }
  // s = d·d; each square's error 2|d| E(d) + E(d)^2 (kept: a component of d
  // may be all error), three roundings of at most u s.
  const Lanes s = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2];
  const Lanes es = (2 * OBL_LANES_ABS(d[0]) + ed[0]) * ed[0] +
                   (2 * OBL_LANES_ABS(d[1]) + ed[1]) * ed[1] +
                   (2 * OBL_LANES_ABS(d[2]) + ed[2]) * ed[2] + 3 * u * s;
  // Through an array: the vectorizer makes one vector square root of it,
  // where taking the lanes of s one by one goes through memory.
  double roots[kLanes];
  std::memcpy(roots, &s, sizeof roots);
  for (double& root : roots) root = std::sqrt(root);
  Lanes l;
  std::memcpy(&l, roots, sizeof l);
  const Lanes inv_l = 1 / l;
  const Lanes el = es * inv_l + u * l;
  // A zero or non-finite L fails here as a NaN or an infinity.
  LaneMask ok = el <= kSmall * l;
  // w = d / L as d times 1/L: two roundings.
  Lanes w[3], ew[3];
  for (int i = 0; i < 3; ++i) {
    w[i] = d[i] * inv_l;
    ew[i] = (OBL_LANES_ABS(w[i]) * el + ed[i]) * inv_l + 2 * u * OBL_LANES_ABS(w[i]);
  }
  const double* const a = k.plane;
  const double* const ea = k.plane_error;
  Lanes den, eden, num, enum_;
  if (k.normal_axis >= 0) {
    // The plane x_n = 0 (its sign aside): den and num are w_n and p_n
    // with a sign, exactly.
    const int n = k.normal_axis;
    den = a[n] * w[n];
    eden = ew[n];
    num = a[n] * p[n] + a[3];  // a[3] is a zero
    enum_ = p_error[n];
  } else {
    // den = a·w: three products and two sums, each rounding within u of the
    // sum of the products' magnitudes.
    den = (a[0] * w[0] + a[1] * w[1]) + a[2] * w[2];
    const Lanes den_sum =
        OBL_LANES_ABS(a[0] * w[0]) + OBL_LANES_ABS(a[1] * w[1]) + OBL_LANES_ABS(a[2] * w[2]);
    eden = std::fabs(a[0]) * ew[0] + OBL_LANES_ABS(w[0]) * ea[0] + std::fabs(a[1]) * ew[1] +
           OBL_LANES_ABS(w[1]) * ea[1] + std::fabs(a[2]) * ew[2] + OBL_LANES_ABS(w[2]) * ea[2] +
           3 * u * den_sum;
    // num = a·p + d: three products and three sums.
    num = ((a[0] * p[0] + a[1] * p[1]) + a[2] * p[2]) + a[3];
    const Lanes num_sum = OBL_LANES_ABS(a[0] * p[0]) + OBL_LANES_ABS(a[1] * p[1]) +
                          OBL_LANES_ABS(a[2] * p[2]) + std::fabs(a[3]);
    enum_ = std::fabs(a[0]) * p_error[0] + OBL_LANES_ABS(p[0]) * ea[0] +
            std::fabs(a[1]) * p_error[1] + OBL_LANES_ABS(p[1]) * ea[1] +
            std::fabs(a[2]) * p_error[2] + OBL_LANES_ABS(p[2]) * ea[2] + ea[3] + 4 * u * num_sum;
  }
  // The 80-bit path's |den| is tested against 1e-6; it lies within
  // 2 E(den) of den.
  ok &= (OBL_LANES_ABS(den) - 2 * kBoundSafety * eden > 1.000001e-6) &
        (eden <= kSmall * OBL_LANES_ABS(den));
  // t = num / den as num times 1/den: two roundings.
  const Lanes inv_den = 1 / den;
  const Lanes t = num * inv_den;
  const Lanes et =
      (OBL_LANES_ABS(t) * eden + enum_) * OBL_LANES_ABS(inv_den) + 2 * u * OBL_LANES_ABS(t);
  // t's relative error small makes E(t) E(w) small against |t| E(w).
  ok &= et <= kSmall * OBL_LANES_ABS(t);
  // q = p - t w, on the two axes written.
  Lanes q[2], eq[2];
  const int written_axes[2] = {k.axes.p1 - 1, k.axes.p2 - 1};
  for (int j = 0; j < 2; ++j) {
    const int i = written_axes[j];
    const Lanes tw = t * w[i];
    q[j] = p[i] - tw;
    eq[j] = p_error[i] + OBL_LANES_ABS(t) * ew[i] + OBL_LANES_ABS(w[i]) * et +
            u * (OBL_LANES_ABS(tw) + OBL_LANES_ABS(q[j]));
  }
  Lanes first = q[0], second = q[1];
  Lanes e_first = eq[0], e_second = eq[1];
  if (k.rotates) {
    // x' = x cos + y sin, y' = -x sin + y cos: two products and a sum each.
    const double c = k.cos_rotation, sn = k.sin_rotation;
    const Lanes xc = first * c, ys = second * sn, xs = first * sn, yc = second * c;
    const Lanes rx = xc + ys, ry = -xs + yc;
    const Lanes erx = std::fabs(c) * e_first + OBL_LANES_ABS(first) * k.cos_error +
                      std::fabs(sn) * e_second + OBL_LANES_ABS(second) * k.sin_error +
                      2 * u * (OBL_LANES_ABS(xc) + OBL_LANES_ABS(ys));
    const Lanes ery = std::fabs(sn) * e_first + OBL_LANES_ABS(first) * k.sin_error +
                      std::fabs(c) * e_second + OBL_LANES_ABS(second) * k.cos_error +
                      2 * u * (OBL_LANES_ABS(xs) + OBL_LANES_ABS(yc));
    first = rx;
    second = ry;
    e_first = erx;
    e_second = ery;
  }
  ProjectedLanes out;
  out.value[0] = k.x_flip * first;
  out.bound[0] = kBoundSafety * e_first;
  out.value[1] = second;
  out.bound[1] = kBoundSafety * e_second;
  // Everything finite (a NaN fails the test too).
  ok &= (e_first + e_second < 1e300) & (OBL_LANES_ABS(first) + OBL_LANES_ABS(second) < 1e300);
  if (!k.usable) ok = LaneMask{};
  out.ok = ok;
  return out;
}

}  // namespace obl

#endif  // OBL_PROJECTION_LANE_PROJECTION_H_
