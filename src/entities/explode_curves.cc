#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "entities/curves.h"
#include "entities/exploder.h"

namespace obl {

// Circles, arcs, ellipses, splines, helices and leaders: curves drawn
// within the tolerance, or kept as CIRCLE and ARC where they face the
// projection plane.

namespace {

// Whether the world conic is a circle in a plane parallel to the
// projection plane: then its picture is a circle too, under the parallel
// projection and the central one alike.
bool IsCircleFacingThePlane(const ConicArc& arc, const PlaneEquation& plane) {
  const Point4 n{plane.a, plane.b, plane.c, 0};
  const long double uu = Dot(arc.u, arc.u), vv = Dot(arc.v, arc.v);
  const long double eps = 1e-12L;
  if (!(uu > 0)) return false;
  const long double nu = Dot(n, arc.u), nv = Dot(n, arc.v), uv = Dot(arc.u, arc.v);
  return nu * nu <= eps * uu && nv * nv <= eps * vv && std::fabs(uu - vv) <= 1e-9L * uu &&
         uv * uv <= eps * uu * vv;
}

long double DegreesOf(long double dx, long double dy) {
  long double a = std::atan2(dy, dx) * (180 / kPi);
  if (a < 0) a += 360;
  return a;
}

// A circle or arc facing the projection plane, written as one: its centre
// projected, its radius and angles measured on the picture of the points
// it passes through.
RunError WriteCircle(Exploder& x, const ConicArc& arc, bool whole, const EntityLook& look,
                     const Context& ctx) {
  R12Writer& w = x.writer;
  long double c[3], pu[3], pv[3], ps[3], pe[3];
  RunError error = ProjectPoint(w, arc.centre, ctx.line, c);
  // The picture's own points, kept out of the extents until known.
  const bool had = w.has_extents;
  long double min[3], max[3];
  std::copy(w.min, w.min + 3, min);
  std::copy(w.max, w.max + 3, max);
  const Point4 on_u = ConicPoint(arc, 0), on_v = ConicPoint(arc, kHalfPi);
  if (error.ok()) error = ProjectPoint(w, on_u, ctx.line, pu);
  if (error.ok()) error = ProjectPoint(w, on_v, ctx.line, pv);
  if (error.ok()) error = ProjectPoint(w, ConicPoint(arc, arc.start), ctx.line, ps);
  if (error.ok()) error = ProjectPoint(w, ConicPoint(arc, arc.start + arc.sweep), ctx.line, pe);
  if (!error.ok()) return error;
  w.has_extents = had;
  std::copy(min, min + 3, w.min);
  std::copy(max, max + 3, w.max);
  const long double radius = std::hypot(pu[0] - c[0], pu[1] - c[1]);
  const long double reach[2][3] = {{c[0] - radius, c[1] - radius, c[2]},
                                   {c[0] + radius, c[1] + radius, c[2]}};
  ExtendExtents(w, reach[0]);
  ExtendExtents(w, reach[1]);
  OutputBuffer& out = *w.out;
  if (!BeginEntity(w, whole ? "CIRCLE" : "ARC", look) || !WriteProjectedPoint(w, 10, c) ||
      !WriteRealGroup(out, 40, radius)) {
    return OutputError(x);
  }
  if (whole) return {};
  // A picture seen from the back (mirrored) runs clockwise: an ARC runs
  // counter-clockwise, so its ends change places.
  const long double turn = (pu[0] - c[0]) * (pv[1] - c[1]) - (pu[1] - c[1]) * (pv[0] - c[0]);
  long double start = DegreesOf(ps[0] - c[0], ps[1] - c[1]);
  long double end = DegreesOf(pe[0] - c[0], pe[1] - c[1]);
  if ((turn < 0) != (arc.sweep < 0)) std::swap(start, end);
  if (!WriteRealGroup(out, 50, start) || !WriteRealGroup(out, 51, end)) return OutputError(x);
  return {};
}

// A circle or arc with a thickness (rise in the world): the curve at both
// ends, each a CIRCLE or ARC when facing the plane (moved along its normal
// it still does), and the faces between the chords of the curve.
RunError DrawThickConic(Exploder& x, const ConicArc& arc, bool whole, const Point4& rise,
                        const EntityLook& look, const Context& ctx) {
  std::vector<Point4> outline;
  FlattenConic(arc, ToleranceFor(x, ConicRadius(arc)), &outline);
  // The curve is smooth at every point but an arc's ends.
  const std::vector<bool> smooth(outline.size(), true);
  if (!IsCircleFacingThePlane(arc, x.writer.setup->plane)) {
    return DrawThickOutline(x, look, outline, whole, rise, ctx, &smooth);
  }
  ConicArc top = arc;
  top.centre = {arc.centre.x + rise.x, arc.centre.y + rise.y, arc.centre.z + rise.z, 1};
  std::vector<FaceCorners> faces;
  SideFaces(outline, whole, rise, &faces, &smooth);
  RunError error = WriteCircle(x, arc, whole, look, ctx);
  if (error.ok()) error = WriteCircle(x, top, whole, look, ctx);
  if (error.ok()) error = WriteFaces(x, faces, look, ctx);
  return error;
}

}  // namespace

RunError DrawConic(Exploder& x, const ConicArc& arc, bool whole, bool may_stay_circle,
                   const EntityLook& look, const Context& ctx) {
  if (may_stay_circle && IsCircleFacingThePlane(arc, x.writer.setup->plane)) {
    return WriteCircle(x, arc, whole, look, ctx);
  }
  std::vector<Point4>& points = x.points;
  points.clear();
  FlattenConic(arc, ToleranceFor(x, ConicRadius(arc)), &points);
  return WritePolyline3D(x, look, points, whole, ctx);
}

RunError DrawCircle(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look,
                    bool arc) {
  Affine m;
  long double z = 0, radius = 0, start = 0, end = 360;
  Point4 centre;
  RunError error = OcsOf(x, e, ctx, &m);
  if (error.ok()) error = Elevation(x, e, &z);
  if (error.ok()) error = PointOf(x.file, e, 10, z, &centre);
  if (error.ok()) error = RealOf(x.file, e, 40, 0, &radius);
  if (error.ok() && arc) error = RealOf(x.file, e, 50, 0, &start);
  if (error.ok() && arc) error = RealOf(x.file, e, 51, 360, &end);
  long double thickness = 0;
  if (error.ok()) error = Thickness(x, e, &thickness);
  if (!error.ok()) return error;
  long double sweep = 360;
  if (arc) {
    sweep = AngleDifference(start, end, 360);
    if (sweep <= 0) sweep += 360;
  }
  ConicArc local;
  local.centre = {centre.x, centre.y, centre.z, 1};
  local.u = {radius, 0, 0, 0};
  local.v = {0, radius, 0, 0};
  // A start of many turns is its angle, not its rounding.
  local.start = std::fmod(start, 360.0L) * (kPi / 180);
  local.sweep = arc ? sweep * (kPi / 180) : kTwoPi;
  if (thickness != 0) {
    return DrawThickConic(x, PlacedConic(m, local), !arc, ThicknessVector(m, thickness), look, ctx);
  }
  return DrawConic(x, PlacedConic(m, local), !arc, true, look, ctx);
}

RunError DrawEllipse(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look) {
  Point4 centre, major, n;
  long double ratio = 1, start = 0, end = kTwoPi;
  RunError error = PointOf(x.file, e, 10, 0, &centre);
  if (error.ok()) error = PointOf(x.file, e, 11, 0, &major);
  if (error.ok()) error = PointOf(x.file, e, 210, 1, &n);
  if (error.ok()) error = RealOf(x.file, e, 40, 1, &ratio);
  if (error.ok()) error = RealOf(x.file, e, 41, 0, &start);
  if (error.ok()) error = RealOf(x.file, e, 42, kTwoPi, &end);
  if (!error.ok()) return error;
  if (FindGroup(e, 210) == nullptr && FindGroup(e, 220) == nullptr) n = {0, 0, 1, 0};
  const long double length = Length(n);
  if (length > 0) n = {n.x / length, n.y / length, n.z / length, 0};
  ConicArc local;
  local.centre = {centre.x, centre.y, centre.z, 1};
  local.u = {major.x, major.y, major.z, 0};
  // The minor axis is ratio times the major one, square to it in the
  // plane of the extrusion (also when a writer left the two not square).
  const Point4 side = Cross(n, major);
  const long double side_length = Length(side);
  const long double minor = side_length > 0 ? ratio * Length(major) / side_length : 0;
  local.v = {minor * side.x, minor * side.y, minor * side.z, 0};
  long double sweep = AngleDifference(start, end, kTwoPi);
  if (sweep <= 1e-12L) sweep += kTwoPi;
  local.start = std::fmod(start, kTwoPi);
  local.sweep = sweep;
  const bool whole = sweep >= kTwoPi - 1e-12L;
  if (whole) local.sweep = kTwoPi;
  return DrawConic(x, PlacedConic(ctx.to_world, local), whole, false, look, ctx);
}

namespace {

// A bound on how much m lengthens a distance: its linear part's
// Frobenius norm, never below its largest singular value.
long double StretchBound(const Affine& m) {
  long double sum = 0;
  for (const auto& row : m.r) {
    for (long double v : row) sum += v * v;
  }
  return std::max(1e-300L, std::sqrt(sum));
}

// A HELIX without control points, by its own groups (after its marker
// AcDbHelix): axis base 10, start 11, axis vector 12, top radius 40, turns
// 41, turn height 42, handedness 290 (1 counter-clockwise).
RunError DrawHelix(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look) {
  Helix helix;
  bool in_helix = false, radius_given = false;
  helix.axis = {0, 0, 0, 0};
  for (const Group& g : e.groups) {
    if (g.code == 100) {
      in_helix = TrimmedValue(e.Value(g)) == "AcDbHelix";
      continue;
    }
    if (!in_helix) continue;
    RunError error;
    const int base = g.code % 10;
    if (g.code >= 10 && g.code <= 32 && base <= 2) {
      Point4* p = base == 0 ? &helix.base : base == 1 ? &helix.start : &helix.axis;
      error = ReadCoordinate(x, e, g, base + 10, p);
    } else if (g.code == 40) {
      error = ReadReal(x.file, e, g, &helix.top_radius);
      radius_given = true;
    } else if (g.code == 41) {
      error = ReadReal(x.file, e, g, &helix.turns);
    } else if (g.code == 42) {
      error = ReadReal(x.file, e, g, &helix.turn_height);
    } else if (g.code == 290) {
      long double turn = 1;
      error = ReadReal(x.file, e, g, &turn);
      helix.ccw = turn != 0;
    }
    if (!error.ok()) return error;
  }
  helix.base.w = helix.start.w = 1;
  const Point4 offset{helix.start.x - helix.base.x, helix.start.y - helix.base.y,
                      helix.start.z - helix.base.z, 0};
  if (!radius_given) helix.top_radius = Length(offset);
  if (!IsValidHelix(helix)) {
    return StructureError(x.file, e.line,
                          "no control points, and no axis, radius or turns to draw it by");
  }
  // Drawn in its block and placed after: the tolerance shrinks by as
  // much as the placement may stretch.
  const long double stretch = StretchBound(ctx.to_world);
  const long double reach = std::max(helix.top_radius, Length(offset));
  std::vector<Point4>& points = x.points;
  points.clear();
  FlattenHelix(helix, ToleranceFor(x, reach * stretch) / stretch, &points);
  for (Point4& p : points) p = Apply(ctx.to_world, p);
  return WritePolyline3D(x, look, points, false, ctx);
}

// The runs of a long spline's points, each written as an open 3D
// POLYLINE as it comes.
struct SplineRuns {
  Exploder* x;
  const EntityLook* look;
  const Context* ctx;
  bool written = false;
  RunError error;
};

bool WriteSplineRun(void* context, std::vector<Point4>* points) {
  auto& runs = *static_cast<SplineRuns*>(context);
  runs.written = true;
  runs.error = WritePolyline3D(*runs.x, *runs.look, *points, false, *runs.ctx);
  return runs.error.ok();
}

}  // namespace

RunError DrawSpline(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look) {
  Nurbs curve;
  std::vector<Point4> fit;
  Point4 tangents[2];
  bool tangent_given[2] = {false, false};
  int flags = 0;
  RunError error = IntegerOf(x.file, e, 71, 3, &curve.degree);
  if (error.ok()) error = IntegerOf(x.file, e, 70, 0, &flags);
  if (!error.ok()) return error;
  for (const Group& g : e.groups) {
    if (g.code == 100 && TrimmedValue(e.Value(g)) == "AcDbHelix") break;
    const int base = g.code % 10;
    if (g.code == 11 || g.code == 21 || g.code == 31) {
      if (g.code == 11) fit.push_back({0, 0, 0, 1});
      if (!fit.empty()) error = ReadCoordinate(x, e, g, 11, &fit.back());
    } else if (g.code >= 12 && g.code <= 33 && (base == 2 || base == 3)) {
      tangent_given[base - 2] = true;
      error = ReadCoordinate(x, e, g, base + 10, &tangents[base - 2]);
    }
    if (!error.ok()) return error;
    long double value = 0;
    if (g.code != 10 && g.code != 20 && g.code != 30 && g.code != 40 && g.code != 41) continue;
    if (error = ReadReal(x.file, e, g, &value); !error.ok()) return error;
    if (g.code == 40) {
      curve.knots.push_back(value);
    } else if (g.code == 41) {
      curve.weights.push_back(value);
    } else if (g.code == 10) {
      curve.control.push_back({value, 0, 0, 1});
    } else if (!curve.control.empty()) {
      (g.code == 20 ? curve.control.back().y : curve.control.back().z) = value;
    }
  }
  if (curve.control.empty() && e.type == "HELIX") return DrawHelix(x, e, ctx, look);
  if (curve.control.empty()) {
    // A closed curve through fit points comes back to its first one.
    if ((flags & 1) != 0 && fit.size() > 2) {
      const Point4 &first = fit.front(), &last = fit.back();
      if (first.x != last.x || first.y != last.y || first.z != last.z) fit.push_back(first);
    }
    tangents[0].w = tangents[1].w = 0;
    if (!FitPointsCurve(fit, tangent_given[0] ? &tangents[0] : nullptr,
                        tangent_given[1] ? &tangents[1] : nullptr, &curve)) {
      return StructureError(x.file, e.line,
                            fit.empty() ? "neither control points nor fit points"
                                        : "fewer than two distinct fit points");
    }
  }
  // Weights are optional: without all of them, none counts.
  if (curve.weights.size() != curve.control.size()) {
    curve.weights.assign(curve.control.size(), 1);
  }
  if (const char* fault = NurbsFault(curve)) return StructureError(x.file, e.line, fault);
  for (Point4& p : curve.control) p = Apply(ctx.to_world, p);
  std::vector<Point4>& points = x.points;
  points.clear();
  // A curve of more points than a polyline should hold (a spline of a
  // million control points) is drawn whole as several, one after the other.
  SplineRuns runs{&x, &look, &ctx, false, {}};
  FlattenNurbsInRuns(curve, ToleranceThrough(x, curve.control), kMaxCurveSegments, &points,
                     WriteSplineRun, &runs);
  if (!runs.error.ok()) return runs.error;
  // A closed curve ends where it starts: the polyline closes instead.
  const bool closed = (flags & 1) != 0 && points.size() > 2 && !runs.written;
  if (closed) points.pop_back();
  return WritePolyline3D(x, look, points, closed, ctx);
}

RunError DrawLeader(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look) {
  int path = 0;
  RunError error = IntegerOf(x.file, e, 72, 0, &path);
  if (!error.ok()) return error;
  std::vector<Point4> vertices;
  for (const Group& g : e.groups) {
    if (g.code != 10 && (vertices.empty() || (g.code != 20 && g.code != 30))) continue;
    long double value = 0;
    if (error = ReadReal(x.file, e, g, &value); !error.ok()) return error;
    if (g.code == 10) {
      vertices.push_back({value, 0, 0, 1});
    } else {
      (g.code == 20 ? vertices.back().y : vertices.back().z) = value;
    }
  }
  if (vertices.size() < 2) {
    LeaveOut(x, "LEADER", "a leader of fewer than two vertices has no line");
    return {};
  }
  for (Point4& p : vertices) p = Apply(ctx.to_world, p);
  // A spline path leaves its first vertex along the first segment and
  // arrives along the last one (a repeated vertex is no segment).
  Point4 start{0, 0, 0, 0}, end{0, 0, 0, 0};
  for (size_t k = 1; k < vertices.size() && !(Length(start) > 0); ++k) {
    start = Minus(vertices[k], vertices[0]);
  }
  for (size_t k = vertices.size() - 1; k-- > 0 && !(Length(end) > 0);) {
    end = Minus(vertices.back(), vertices[k]);
  }
  Nurbs curve;
  if (path == 1 && vertices.size() > 2 && FitPointsCurve(vertices, &start, &end, &curve)) {
    x.points.clear();
    FlattenNurbs(curve, ToleranceThrough(x, vertices), &x.points);
    return WritePolyline3D(x, look, x.points, false, ctx);
  }
  return WritePolyline3D(x, look, vertices, false, ctx);
}

}  // namespace obl
