/*
 * Turns the 80-bit constants of a PointKernel into doubles with error magnitudes, and runs the
 * lane projection on them in the form the processor supports. MakeDoubleKernel builds the
 * DoubleKernel that ProjectInDoubles takes with each batch of four points. Both wrappers inline
 * the same ProjectLanes body, so a change to the arithmetic there reaches both forms.
 */
#include "projection/double_projection.h"

#include <cmath>

#include "projection/lane_projection.h"

namespace obl {

DoubleKernel MakeDoubleKernel(const PointKernel& kernel) {
  DoubleKernel k;
  const SplitReal* const eye[3] = {&kernel.eye_x, &kernel.eye_y, &kernel.eye_z};
  const SplitReal* const plane[4] = {&kernel.a, &kernel.b, &kernel.c, &kernel.d};
  for (int i = 0; i < 3; ++i) {
    k.eye[i] = eye[i]->hi;
    k.eye_error[i] = std::fabs(eye[i]->lo);
  }
  for (int i = 0; i < 4; ++i) {
    k.plane[i] = plane[i]->hi;
    k.plane_error[i] = std::fabs(plane[i]->lo);
  }
  k.cos_rotation = kernel.cos_rotation.hi;
  k.cos_error = std::fabs(kernel.cos_rotation.lo);
  k.sin_rotation = kernel.sin_rotation.hi;
  k.sin_error = std::fabs(kernel.sin_rotation.lo);
  k.rotates = kernel.rotates;
  // PointKernel is exact only for the central projection.
  k.usable = kernel.exact;
  for (int n = 0; n < 3; ++n) {
    const int others[2] = {(n + 1) % 3, (n + 2) % 3};
    // The shortcut in ProjectLanes skips the plane's error terms, so the other three coefficients
    // and all four errors must be exactly zero. Plane (0, 0, -1, 0) gives axis 2; (0, 0, 1, 5)
    // stays at -1.
    if (std::fabs(k.plane[n]) == 1 && k.plane_error[n] == 0 && k.plane[others[0]] == 0 &&
        k.plane[others[1]] == 0 && k.plane_error[others[0]] == 0 && k.plane_error[others[1]] == 0 &&
        k.plane[3] == 0 && k.plane_error[3] == 0) {
      k.normal_axis = n;
    }
  }
  k.axes = kernel.axes;
  k.x_flip = kernel.x_flip;
  return k;
}

namespace {

__attribute__((target("avx2"))) ProjectedLanes ProjectLanesAvx2(const DoubleKernel& k,
                                                                const PointLanes& in) {
  return ProjectLanes(k, in);
}

ProjectedLanes ProjectLanesSse2(const DoubleKernel& k, const PointLanes& in) {
  return ProjectLanes(k, in);
}

}  // namespace

LaneForm BestLaneForm() {
  // Only the first call queries the processor.
  static const LaneForm form = __builtin_cpu_supports("avx2") ? LaneForm::kAvx2 : LaneForm::kSse2;
  return form;
}

ProjectedLanes ProjectInDoubles(const DoubleKernel& k, const PointLanes& in, LaneForm form) {
  return form == LaneForm::kAvx2 ? ProjectLanesAvx2(k, in) : ProjectLanesSse2(k, in);
}

}  // namespace obl
