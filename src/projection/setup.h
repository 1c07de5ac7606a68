// Turns the dialogue's choices into the projection the conversion applies.
#ifndef OBL_PROJECTION_SETUP_H_
#define OBL_PROJECTION_SETUP_H_

#include <cmath>
#include <string>

#include "projection/geometry.h"
#include "projection/projection.h"

namespace obl {

// REQUIRES: choices.plane in '1'..'3', angle_pair in '1'..'5', octant in
// '1'..'8', and, when reduction_wanted, 0.00001 <= reduction <= 100000.
ProjectionSetup BuildProjectionSetup(const ProjectionChoices& choices);

// The letter of the axis that a reduction shortens: 'Z' for XY, 'Y' for XZ,
// 'X' for YZ.
char ReducedAxisLetter(char plane);

// The drawing point p as written: projected toward the eye onto the plane,
// rotated unless the rotation is 0, X flipped; out[2] is the flipped,
// unprojected depth. out is written only when the result is kOk.
inline ProjectionStatus TransformPoint(const ProjectionSetup& setup, const Point4& p,
                                       long double out[3]);

// The same, with every stage's results checked as they come, so that a fault
// is named by its first operation. TransformPoint computes the same values
// and checks only where any fault must show; it comes here when one does
// (out of line, so that the per-point path keeps its values in registers).
ProjectionStatus TransformPointChecked(const ProjectionSetup& setup, const Point4& p,
                                       long double out[3]);

// One line for test failures: "V=(...) plane=(...) axes=1,2,3 rot=... flips=+1,+1".
std::string DumpSetup(const ProjectionSetup& setup);

// The last stage of both: the projected point q of p rotated unless the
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

// Inputs are finite, and the plane's and the sight line's coefficients are
// at most 1 in magnitude, so every fault shows at the end: an overflow or a
// zero L makes q non-finite, or den NaN or, when L overflows (u is then
// zero), below the threshold; an overflow in the rotation makes its result
// an infinity or a NaN.
inline ProjectionStatus TransformPoint(const ProjectionSetup& setup, const Point4& p,
                                       long double out[3]) {
  const Point4& v = setup.eye;
  const PlaneEquation& plane = setup.plane;
  const long double dx = v.x - p.x, dy = v.y - p.y, dz = v.z - p.z;
  const long double l = std::sqrt(dx * dx + dy * dy + dz * dz);
  const long double ux = dx / l, uy = dy / l, uz = dz / l;
  const long double den = plane.a * ux + plane.b * uy + plane.c * uz;
  const long double num = plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d;
  const long double t = num / den;
  const Point4 q{p.x - t * ux, p.y - t * uy, p.z - t * uz, 1};
  if (!(std::fabs(den) >= 1e-6L) || !IsFinite(den) || !IsFinite(q.x) || !IsFinite(q.y) ||
      !IsFinite(q.z)) {
    return TransformPointChecked(setup, p, out);
  }
  return WriteProjected(setup, p, q, out);
}

}  // namespace obl

#endif  // OBL_PROJECTION_SETUP_H_
