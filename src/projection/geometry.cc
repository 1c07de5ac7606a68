/*
 * Computes planes, projections along a fixed direction, direction angles and rotations in extended
 * precision. PlaneThroughPoints yields the kind of plane ProjectAlongDirection intersects, and
 * RotatePoint leaves its arithmetic to RotateByCosSin. Overflow and a parallel plane come back as
 * a status.
 */
#include "projection/geometry.h"

#include <cmath>

namespace obl {

ProjectionStatus ProjectAlongDirection(const Point4& p, const Point4& u, const PlaneEquation& plane,
                                       Point4* q) {
  const long double den = plane.a * u.x + plane.b * u.y + plane.c * u.z;
  const long double num = plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d;
  if (!IsFinite(den) || !IsFinite(num)) return ProjectionStatus::kOverflow;
  // Must follow the finite test, since a NaN would compare false and slip through. It also keeps
  // zero out of the division.
  if (std::fabs(den) < 1e-6L) return ProjectionStatus::kParallel;
  const long double t = num / den;
  const long double qx = p.x - t * u.x, qy = p.y - t * u.y, qz = p.z - t * u.z;
  if (!IsFinite(qx) || !IsFinite(qy) || !IsFinite(qz)) return ProjectionStatus::kOverflow;
  q->x = qx;
  q->y = qy;
  q->z = qz;
  q->w = 1;
  return ProjectionStatus::kOk;
}

PlaneEquation PlaneThroughPoints(Point4 a, Point4 b, Point4 c) {
  const long double ux = a.x - b.x, uy = a.y - b.y, uz = a.z - b.z;
  const long double vx = c.x - b.x, vy = c.y - b.y, vz = c.z - b.z;
  PlaneEquation plane;
  plane.a = uy * vz - uz * vy;
  plane.b = uz * vx - ux * vz;
  plane.c = ux * vy - uy * vx;
  plane.d = -(a.x * plane.a + a.y * plane.b + a.z * plane.c);
  const long double m = plane.a * plane.a + plane.b * plane.b + plane.c * plane.c;
  // Collinear or coincident points give a normal near zero, so the plane is returned unscaled
  // rather than divided by that length.
  if (m < 1e-20L) return plane;
  const long double k = 1.0L / std::sqrt(m);
  plane.a *= k;
  plane.b *= k;
  plane.c *= k;
  plane.d *= k;
  return plane;
}

long double DirectionAngle(long double x1, long double y1, long double x2, long double y2) {
  const long double dx = x2 - x1, dy = y2 - y1;
  if (dx >= 0 && dy == 0) return 0;
  if (dx == 0 && dy > 0) return kHalfPi;
  if (dx == 0 && dy < 0) return kThreeHalfPi;
  // The acute angle to the x axis, unfolded by quadrant below: (-1, 1) gives π/4, then π − π/4 =
  // 3π/4. The returns above rule out dx = 0.
  long double r = std::atan(std::fabs(dy) / std::fabs(dx));
  if (dx < 0 && dy >= 0) r = kPi - r;
  if (dx < 0 && dy < 0) r = kPi + r;
  if (dx > 0 && dy < 0) r = kTwoPi - r;
  return r;
}

void RotatePoint(long double x, long double y, long double angle, long double* x_out,
                 long double* y_out) {
  RotateByCosSin(x, y, std::cos(angle), std::sin(angle), x_out, y_out);
}

}  // namespace obl
