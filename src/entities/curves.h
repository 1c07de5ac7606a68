// Curves of the explode mode turned into points: conic arcs (circles,
// arcs, ellipses, polyline bulges, in any orientation), NURBS splines,
// splines given by fit points only, and helices.
//
// Every function returns points on the true curve, spaced so that the
// distance between each chord and the curve stays under `tolerance` (in
// the units of the points given); the number of points grows with the
// curve's size against the tolerance, up to kMaxCurveSegments per conic
// or helix.
#ifndef OBL_ENTITIES_CURVES_H_
#define OBL_ENTITIES_CURVES_H_

#include <cstddef>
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
// times 1 − cos(step / 2). One for a sweep that is NaN.
int ConicSegments(const ConicArc& arc, long double tolerance);

// end − start within (−period, period), as fmod(end − start, period) where
// that difference is finite, and finite for any finite angles (of opposite
// signs near the long double's ends the difference is not).
long double AngleDifference(long double start, long double end, long double period);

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

// Why the record describes no curve, in words ("knots out of order"), or
// null when it does: degree 1 to 31, enough control points, the knot count
// and order, a span to draw, positive weights.
const char* NurbsFault(const Nurbs& curve);
inline bool IsValidNurbs(const Nurbs& curve) { return NurbsFault(curve) == nullptr; }

// The point at t in [knots[p], knots[n]] by de Boor's algorithm in
// homogeneous coordinates.
Point4 NurbsPoint(const Nurbs& curve, long double t);

// Appends the curve's points from the start of its domain to its end:
// every knot span is cut into degree + 1 pieces, each halved until its
// chord lies within tolerance of the curve at its quarter points (a few
// times at least, and no more than 2^20 points for the curve allow: a
// curve of many spans gets at most 4·(degree + 1) points a span). A piece
// whose points are not finite is not halved.
void FlattenNurbs(const Nurbs& curve, long double tolerance, std::vector<Point4>* points);

// The same in runs, for a curve of more points than one polyline should
// hold: whenever *points holds `run` points or more at the end of a knot
// span, take(context, points) gets them, and *points starts again at its
// last point (so the runs meet); a take that returns false stops the
// flattening. What is left in *points at the end is the last run.
void FlattenNurbsInRuns(const Nurbs& curve, long double tolerance, size_t run,
                        std::vector<Point4>* points,
                        bool (*take)(void* context, std::vector<Point4>* points), void* context);

// Solves the tridiagonal system
//   below[i]·x[i−1] + diagonal[i]·x[i] + above[i]·x[i+1] = rhs[i]
// (below[0] and above[n−1] unused) for the x, y and z of each right-hand
// side at once, in place, by elimination without pivoting: meant for
// diagonally dominant systems such as spline interpolation. False when a
// pivot vanishes or the sizes differ; rhs is then unspecified. A system of
// no rows is solved.
bool SolveTridiagonal(const std::vector<long double>& below,
                      const std::vector<long double>& diagonal,
                      const std::vector<long double>& above, std::vector<Point4>* rhs);

// The cubic B-spline through points[k] at params[k] (strictly increasing)
// with first derivatives d_start and d_end (per unit of the parameter) at
// its ends: knots at the parameters, ends clamped, points.size() + 2
// control points. It is the C² cubic spline of those end conditions, so a
// cubic polynomial sampled at any parameters comes back exactly. False for
// fewer than two points or parameters that do not increase.
bool InterpolateCubic(const std::vector<Point4>& points, const std::vector<long double>& params,
                      const Point4& d_start, const Point4& d_end, Nurbs* curve);

// The curve of a SPLINE given by fit points only, built as CAD programs
// build it: a cubic through every fit point, chord-length parameters on
// [0, 1], the end tangents given (only their direction counts) or else
// estimated from the first or last three points (3·q1 − q2, q the steps
// between points, a parabola's end slope), each scaled to the total chord
// length. A point repeating the one before is taken once. False when fewer
// than two distinct points remain.
bool FitPointsCurve(std::vector<Point4> fit, const Point4* start_tangent, const Point4* end_tangent,
                    Nurbs* curve);

// A helix by its own parameters: around the axis through base along axis,
// from start (whose distance from the axis is the base radius) over
// `turns` turns, rising turn_height a turn, the radius changing evenly to
// top_radius; counter-clockwise about the axis when ccw.
struct Helix {
  Point4 base, start, axis{0, 0, 1, 0};
  long double top_radius = 0, turns = 1, turn_height = 0;
  bool ccw = true;
};

// Whether the helix can be drawn: an axis of some length, a start off the
// axis, finite turns above 0.
bool IsValidHelix(const Helix& helix);

// Appends the helix's points from its start to its end, both included.
void FlattenHelix(const Helix& helix, long double tolerance, std::vector<Point4>* points);

}  // namespace obl

#endif  // OBL_ENTITIES_CURVES_H_
