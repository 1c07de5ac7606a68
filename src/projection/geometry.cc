#include "projection/geometry.h"

#include <cmath>

namespace obl {

PlaneEquation PlaneThroughPoints(Point4 a, Point4 b, Point4 c) {
  const long double ux = a.x - b.x, uy = a.y - b.y, uz = a.z - b.z;
  const long double vx = c.x - b.x, vy = c.y - b.y, vz = c.z - b.z;
  PlaneEquation plane;
  plane.a = uy * vz - uz * vy;
  plane.b = uz * vx - ux * vz;
  plane.c = ux * vy - uy * vx;
  plane.d = -(a.x * plane.a + a.y * plane.b + a.z * plane.c);
  const long double m = plane.a * plane.a + plane.b * plane.b + plane.c * plane.c;
  if (m < 1e-20L) return plane;
  const long double k = 1.0L / std::sqrt(m);
  plane.a *= k;
  plane.b *= k;
  plane.c *= k;
  plane.d *= k;
  return plane;
}

// Inputs are finite (number tokens never read as infinity or NaN), so the only
// faults are: an overflow (a finite operand giving an infinity; any NaN after it
// comes from that infinity), and the division by L when L is zero. Checking the
// values at the stage boundaries names the first faulting operation exactly.
ProjectionStatus ProjectTowardEye(Point4 p, Point4 v, PlaneEquation plane, Point4* q) {
  const long double dx = v.x - p.x, dy = v.y - p.y, dz = v.z - p.z;
  if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dz)) {
    return ProjectionStatus::kOverflow;
  }
  const long double l = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!std::isfinite(l)) return ProjectionStatus::kOverflow;
  if (l == 0) {
    // dx / L is the first division: 0/0 is invalid, x/0 a division by zero.
    return dx == 0 ? ProjectionStatus::kInvalid : ProjectionStatus::kDivideByZero;
  }
  const long double ux = dx / l, uy = dy / l, uz = dz / l;
  const long double den = plane.a * ux + plane.b * uy + plane.c * uz;
  const long double num = plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d;
  if (!std::isfinite(den) || !std::isfinite(num)) return ProjectionStatus::kOverflow;
  if (std::fabs(den) < 1e-6L) return ProjectionStatus::kParallel;
  const long double t = num / den;
  const long double qx = p.x - t * ux, qy = p.y - t * uy, qz = p.z - t * uz;
  if (!std::isfinite(qx) || !std::isfinite(qy) || !std::isfinite(qz)) {
    return ProjectionStatus::kOverflow;
  }
  q->x = qx;
  q->y = qy;
  q->z = qz;
  q->w = 1;
  return ProjectionStatus::kOk;
}

long double DirectionAngle(long double x1, long double y1, long double x2, long double y2) {
  const long double dx = x2 - x1, dy = y2 - y1;
  if (dx >= 0 && dy == 0) return 0;
  if (dx == 0 && dy > 0) return kHalfPi;
  if (dx == 0 && dy < 0) return kThreeHalfPi;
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
