#include "projection/point_kernel.h"

#include <cstring>
#include <iterator>

namespace obl {
namespace {

// x as the double nearest to it and the rest, which has at most 12
// significant bits and so is a double too unless x is far outside the
// set-ups' range (MakePointKernel checks).
SplitReal SplitOf(long double x) {
  SplitReal split;
  split.hi = static_cast<double>(x);
  const long double rest = x - static_cast<long double>(split.hi);
  split.lo = rest == 0 ? -0.0 : static_cast<double>(rest);
  return split;
}

// Bit for bit, so that a signed zero differs from the other.
bool SameBits(long double a, long double b) { return std::memcmp(&a, &b, 10) == 0; }

}  // namespace

PointKernel MakePointKernel(const ProjectionSetup& setup) {
  PointKernel kernel;
  const long double* const values[] = {&setup.eye.x,   &setup.eye.y,        &setup.eye.z,
                                       &setup.plane.a, &setup.plane.b,      &setup.plane.c,
                                       &setup.plane.d, &setup.cos_rotation, &setup.sin_rotation};
  SplitReal* const splits[] = {
      &kernel.eye_x, &kernel.eye_y, &kernel.eye_z,        &kernel.a,           &kernel.b,
      &kernel.c,     &kernel.d,     &kernel.cos_rotation, &kernel.sin_rotation};
  kernel.parallel_limit = SplitOf(1e-6L);
  kernel.rotates = setup.rotation != 0;
  kernel.exact = SameBits(Joined(kernel.parallel_limit), 1e-6L);
  for (size_t i = 0; i < std::size(values); ++i) {
    *splits[i] = SplitOf(*values[i]);
    kernel.exact = kernel.exact && SameBits(Joined(*splits[i]), *values[i]);
  }
  // The split constants describe the central projection only: a parallel
  // one takes the checked path for every point.
  kernel.exact = kernel.exact && !setup.parallel;
  kernel.axes = setup.axes;
  kernel.x_flip = setup.x_flip;
  kernel.depth_flip = setup.depth_flip;
  return kernel;
}

ProjectionStatus TransformPointChecked(const ProjectionSetup& setup, const Point4& p,
                                       long double out[3]) {
  Point4 q;
  const ProjectionStatus status = setup.parallel
                                      ? ProjectAlongDirection(p, setup.sight, setup.plane, &q)
                                      : ProjectTowardEye(p, setup.eye, setup.plane, &q);
  if (status != ProjectionStatus::kOk) return status;
  return WriteProjected(setup, p, q, out);
}

}  // namespace obl
