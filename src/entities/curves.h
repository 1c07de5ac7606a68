// Curves of the explode mode turned into points: conic arcs (circles,
// arcs, ellipses, polyline bulges, in any orientation) and NURBS splines.
//
// Every function returns points on the true curve, spaced so that the
// distance between each chord and the curve stays under `tolerance` (in
// the units of the points given); the number of points grows with the
// curve's size against the tolerance, up to kMaxCurveSegments per curve.
#ifndef OBL_ENTITIES_CURVES_H_
#define OBL_ENTITIES_CURVES_H_

#include <vector>

#include "projection/projection.h"

namespace obl {

inline constexpr int kMaxCurveSegments = 1 << 20;

// centre + u·cos t + v·sin t for t from start over sweep (radians; a sweep
// of 2π or more is the whole curve). u and v need not be orthogonal nor of
// one length: an ellipse, or a circle seen through a skew placement.
struct ConicArc {
  Point4 centre, u, v;
  long double start = 0, sweep = kTwoPi;
};

// The point at parameter t (w = 1).
Point4 ConicPoint(const ConicArc& arc, long double t);

// The largest distance of the conic from its centre: the largest singular
// value of [u v].
long double ConicRadius(const ConicArc& arc);

// How many equal parameter steps keep the chords within tolerance: the gap
// between a chord and an affine image of a circle is at most the radius
// times 1 − cos(step / 2).
int ConicSegments(const ConicArc& arc, long double tolerance);

// Appends the points of the arc, both ends included; for a whole curve the
// start point is not repeated at the end.
void FlattenConic(const ConicArc& arc, long double tolerance, std::vector<Point4>* points);

// The arc of a polyline segment from a to b with the given bulge (tan of a
// quarter of the included angle, positive counter-clockwise), in the
// segment's plane z = a.z; its sweep is negative for a clockwise arc. False
// for a bulge of 0 or a segment of no length: the segment is straight.
bool BulgeArc(const Point4& a, const Point4& b, long double bulge, ConicArc* arc);

// A NURBS curve: degree p, knots (count = control points + p + 1), one
// weight per control point (all 1 when not rational).
struct Nurbs {
  int degree = 3;
  std::vector<long double> knots, weights;
  std::vector<Point4> control;
};

// Whether the record describes a curve: degree 1 or more, enough control
// points, the knot count and order, positive weights.
bool IsValidNurbs(const Nurbs& curve);

// The point at t in [knots[p], knots[n]] by de Boor's algorithm in
// homogeneous coordinates.
Point4 NurbsPoint(const Nurbs& curve, long double t);

// Appends the curve's points from the start of its domain to its end:
// every knot span is halved until each piece's chord lies within tolerance
// of the curve at its quarter points.
void FlattenNurbs(const Nurbs& curve, long double tolerance, std::vector<Point4>* points);

}  // namespace obl

#endif  // OBL_ENTITIES_CURVES_H_
