// The geometric kernel of the oblique axonometry: plane through three points,
// central projection toward an eye point, direction angle, rotation.
//
// An output may alias an input: every result is computed before any is
// stored.
// Each is computed with the operations in the order written in its comment;
// that order fixes the last bits of every result.
#ifndef OBL_PROJECTION_GEOMETRY_H_
#define OBL_PROJECTION_GEOMETRY_H_

#include <cmath>
#include <limits>

#include "projection/projection.h"

namespace obl {

// The plane through A, B, C (B is the corner): u = A−B, v = C−B, n = u×v,
// d = −(A·n); normalised by 1/√(a²+b²+c²) unless that sum is below 1e−20.
PlaneEquation PlaneThroughPoints(Point4 a, Point4 b, Point4 c);

// How a projection ended. The floating-point faults are named after the first
// faulting operation, as the x87 would have raised it.
enum class ProjectionStatus {
  kOk,
  kParallel,      // |den| < 1e−6: the line of sight does not meet the plane
  kInvalid,       // 0/0: the point is the eye point (run-time error 207)
  kDivideByZero,  // a non-zero number divided by zero (run-time error 200)
  kOverflow,      // a result beyond the extended range (run-time error 205)
};

// Projects p toward the eye point v onto plane, into *q (w = 1).
//   d = v − p; L = √((dx·dx + dy·dy) + dz·dz); u = d / L;
//   den = (a·ux + b·uy) + c·uz; num = ((a·px + b·py) + c·pz) + d;
//   t = num / den; q = p − t·u.
// *q is written only when the result is kOk.
// Defined here so that the per-point path keeps its values in registers
// instead of copying extended-precision records through memory.
inline ProjectionStatus ProjectTowardEye(const Point4& p, const Point4& v, const PlaneEquation& plane,
                                        Point4* q);

// Projects p along the unit direction u onto plane, into *q (w = 1): the
// same t and q as ProjectTowardEye with u fixed instead of recomputed from
// p. *q is written only when the result is kOk (the faults as there).
ProjectionStatus ProjectAlongDirection(const Point4& p, const Point4& u, const PlaneEquation& plane,
                                       Point4* q);

// The angle in [0, 2π) of the vector (x1, y1) → (x2, y2); 0 for the zero vector.
long double DirectionAngle(long double x1, long double y1, long double x2, long double y2);

// Rotates (x, y) clockwise by angle: x' = x·cos + y·sin, y' = −x·sin + y·cos.
void RotatePoint(long double x, long double y, long double angle, long double* x_out,
                 long double* y_out);

// True unless x is an infinity or a NaN. A comparison in the FPU's
// registers: std::isfinite on long double goes through memory, which costs
// more than the projection's arithmetic.
inline bool IsFinite(long double x) {
  return std::fabs(x) <= std::numeric_limits<long double>::max();
}

// The same with cos and sin already computed (the conversion's per-point form).
inline void RotateByCosSin(long double x, long double y, long double cos_a, long double sin_a,
                           long double* x_out, long double* y_out) {
  const long double xr = x * cos_a + y * sin_a;
  const long double yr = -x * sin_a + y * cos_a;
  *x_out = xr;
  *y_out = yr;
}

// Inputs are finite (number tokens never read as infinity or NaN), so the only
// faults are: an overflow (a finite operand giving an infinity; any NaN after it
// comes from that infinity), and the division by L when L is zero. Checking the
// values at the stage boundaries names the first faulting operation exactly.
inline ProjectionStatus ProjectTowardEye(const Point4& p, const Point4& v, const PlaneEquation& plane,
                                        Point4* q) {
  const long double dx = v.x - p.x, dy = v.y - p.y, dz = v.z - p.z;
  if (!IsFinite(dx) || !IsFinite(dy) || !IsFinite(dz)) {
    return ProjectionStatus::kOverflow;
  }
  const long double l = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!IsFinite(l)) return ProjectionStatus::kOverflow;
  if (l == 0) {
    // dx / L is the first division: 0/0 is invalid, x/0 a division by zero.
    return dx == 0 ? ProjectionStatus::kInvalid : ProjectionStatus::kDivideByZero;
  }
  const long double ux = dx / l, uy = dy / l, uz = dz / l;
  const long double den = plane.a * ux + plane.b * uy + plane.c * uz;
  const long double num = plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d;
  if (!IsFinite(den) || !IsFinite(num)) return ProjectionStatus::kOverflow;
  if (std::fabs(den) < 1e-6L) return ProjectionStatus::kParallel;
  const long double t = num / den;
  const long double qx = p.x - t * ux, qy = p.y - t * uy, qz = p.z - t * uz;
  if (!IsFinite(qx) || !IsFinite(qy) || !IsFinite(qz)) {
    return ProjectionStatus::kOverflow;
  }
  q->x = qx;
  q->y = qy;
  q->z = qz;
  q->w = 1;
  return ProjectionStatus::kOk;
}

}  // namespace obl

#endif  // OBL_PROJECTION_GEOMETRY_H_
