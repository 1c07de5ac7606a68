#include "entities/hatch.h"

#include <cmath>
#include <cstddef>

#include "entities/curves.h"
#include "entities/drawing_walk.h"

namespace obl {
namespace {

// The groups of one entity taken in order.
struct Cursor {
  const std::string& file;
  const Entity& e;
  long double elevation = 0;
  size_t next = 0;

  bool AtEnd() const { return next >= e.groups.size(); }
  // The code of the next group, -1 at the end.
  int Peek(size_t ahead = 0) const {
    return next + ahead < e.groups.size() ? e.groups[next + ahead].code : -1;
  }
  const Group& Take() { return e.groups[next++]; }
};

RunError Broken(const Cursor& c, const std::string& what) {
  return StructureError(c.file, c.e.line, "a " + c.e.type + " " + what);
}

RunError TakeReal(Cursor& c, long double* value) { return ReadReal(c.file, c.e, c.Take(), value); }

RunError TakeInteger(Cursor& c, int* value) { return ReadInteger(c.file, c.e, c.Take(), value); }

// A count: whole and not negative.
RunError TakeCount(Cursor& c, const char* what, int* count) {
  if (RunError error = TakeInteger(c, count); !error.ok()) return error;
  if (*count < 0) return Broken(c, std::string("whose count of ") + what + " is negative");
  return {};
}

// A 2D point of the OCS at the elevation: code (10..13) then code + 10.
RunError TakePoint(Cursor& c, int code, const char* what, Point4* p) {
  *p = {0, 0, c.elevation, 1};
  if (c.Peek() != code) return Broken(c, std::string("whose ") + what + " lacks its X");
  if (RunError error = TakeReal(c, &p->x); !error.ok()) return error;
  if (c.Peek() != code + 10) return Broken(c, std::string("whose ") + what + " lacks its Y");
  return TakeReal(c, &p->y);
}

// Takes the groups of an edge whose codes are among `codes`, each once, in
// any order; the first other code, or one seen already, ends the edge.
template <size_t N>
RunError TakeFields(Cursor& c, HatchEdge* edge, const int (&codes)[N]) {
  bool seen[N] = {};
  for (;;) {
    const int code = c.Peek();
    size_t k = 0;
    while (k < N && codes[k] != code) ++k;
    if (k == N || seen[k]) return {};
    seen[k] = true;
    RunError error;
    int flag = 0;
    switch (code) {
      case 10:
        error = TakeReal(c, edge->kind == HatchEdgeKind::kLine ? &edge->start.x : &edge->centre.x);
        break;
      case 20:
        error = TakeReal(c, edge->kind == HatchEdgeKind::kLine ? &edge->start.y : &edge->centre.y);
        break;
      case 11:
        error = TakeReal(c, edge->kind == HatchEdgeKind::kLine ? &edge->end.x : &edge->major.x);
        break;
      case 21:
        error = TakeReal(c, edge->kind == HatchEdgeKind::kLine ? &edge->end.y : &edge->major.y);
        break;
      case 40:
        error = TakeReal(c, edge->kind == HatchEdgeKind::kArc ? &edge->radius : &edge->ratio);
        break;
      case 50:
        error = TakeReal(c, &edge->start_angle);
        break;
      case 51:
        error = TakeReal(c, &edge->end_angle);
        break;
      case 73:
        error = TakeInteger(c, &flag);
        edge->counter_clockwise = flag != 0;
        break;
      default:
        break;
    }
    if (!error.ok()) return error;
  }
}

// A spline edge after its 72: degree, flags and counts, the knots, the
// control points with their weights, and the fit data when `own_fit_count`
// says the 97 that may follow is the edge's rather than the path's.
RunError TakeSpline(Cursor& c, bool last_edge, HatchEdge* edge) {
  Nurbs& curve = edge->spline;
  int knots = -1, controls = -1, flag = 0;
  bool rational = false;
  for (bool more = true; more;) {
    RunError error;
    switch (c.Peek()) {
      case 94:
        error = TakeInteger(c, &curve.degree);
        break;
      case 73:
        error = TakeInteger(c, &flag);
        rational = flag != 0;
        break;
      case 74:
        error = TakeInteger(c, &flag);
        break;  // periodic: its knots say it all
      case 95:
        error = TakeCount(c, "knots", &knots);
        break;
      case 96:
        error = TakeCount(c, "control points", &controls);
        break;
      default:
        more = false;
    }
    if (!error.ok()) return error;
  }
  // Without a count, the groups there are.
  for (int k = 0; knots < 0 ? c.Peek() == 40 : k < knots; ++k) {
    if (c.Peek() != 40) return Broken(c, "spline edge with fewer knots than its count");
    curve.knots.push_back(0);
    if (RunError error = TakeReal(c, &curve.knots.back()); !error.ok()) return error;
  }
  for (int k = 0; controls < 0 ? c.Peek() == 10 : k < controls; ++k) {
    if (c.Peek() != 10) return Broken(c, "spline edge with fewer control points than its count");
    curve.control.emplace_back();
    if (RunError error = TakePoint(c, 10, "control point", &curve.control.back()); !error.ok()) {
      return error;
    }
    if (c.Peek() == 42) {
      curve.weights.push_back(1);
      if (RunError error = TakeReal(c, &curve.weights.back()); !error.ok()) return error;
    }
  }
  if (!rational || curve.weights.size() != curve.control.size()) {
    curve.weights.assign(curve.control.size(), 1);
  }
  // The path's own 97 (its source objects) may follow the last edge; the
  // edge's comes with fit points, tangents or that other 97 after it.
  const int after = c.Peek(1);
  if (c.Peek() == 97 && (!last_edge || after == 11 || after == 12 || after == 13 || after == 97)) {
    int fit = 0;
    if (RunError error = TakeCount(c, "fit points", &fit); !error.ok()) return error;
    for (int k = 0; k < fit; ++k) {
      if (c.Peek() != 11) return Broken(c, "spline edge with fewer fit points than its count");
      edge->fit.emplace_back();
      if (RunError error = TakePoint(c, 11, "fit point", &edge->fit.back()); !error.ok()) {
        return error;
      }
    }
    // The end tangents shape a curve of fit points only: not drawn.
    for (int code : {12, 13}) {
      Point4 unused;
      if (c.Peek() != code) continue;
      if (RunError error = TakePoint(c, code, "tangent", &unused); !error.ok()) return error;
    }
  }
  if (!curve.control.empty() && !IsValidNurbs(curve)) {
    return Broken(c, "spline edge whose degree, knots and control points disagree");
  }
  if (curve.control.empty() && edge->fit.size() < 2) {
    return Broken(c, "spline edge with neither control points nor fit points");
  }
  return {};
}

RunError TakeEdges(Cursor& c, HatchLoop* loop) {
  int count = -1;
  if (c.Peek() == 93) {
    if (RunError error = TakeCount(c, "edges", &count); !error.ok()) return error;
  }
  static const int kLineCodes[] = {10, 20, 11, 21};
  static const int kArcCodes[] = {10, 20, 40, 50, 51, 73};
  static const int kEllipseCodes[] = {10, 20, 11, 21, 40, 50, 51, 73};
  for (int k = 0; count < 0 ? c.Peek() == 72 : k < count; ++k) {
    if (c.Peek() != 72) return Broken(c, "boundary path with fewer edges than its count");
    int type = 0;
    if (RunError error = TakeInteger(c, &type); !error.ok()) return error;
    HatchEdge edge;
    edge.kind = static_cast<HatchEdgeKind>(type);
    edge.start = edge.end = edge.centre = {0, 0, c.elevation, 1};
    edge.major = {1, 0, 0, 0};
    RunError error;
    switch (type) {
      case 1:
        error = TakeFields(c, &edge, kLineCodes);
        break;
      case 2:
        error = TakeFields(c, &edge, kArcCodes);
        break;
      case 3:
        error = TakeFields(c, &edge, kEllipseCodes);
        break;
      case 4:
        error = TakeSpline(c, count >= 0 && k + 1 == count, &edge);
        break;
      default:
        return Broken(c, "boundary edge of type " + std::to_string(type));
    }
    if (!error.ok()) return error;
    edge.major.z = 0;
    edge.major.w = 0;
    loop->edges.push_back(std::move(edge));
  }
  return {};
}

RunError TakePolyline(Cursor& c, HatchLoop* loop) {
  int count = -1, flag = 0;
  // A HATCH writes 72 (has bulges) before 73 (closed), an MPOLYGON after.
  for (bool more = true; more;) {
    RunError error;
    switch (c.Peek()) {
      case 72:
        error = TakeInteger(c, &flag);
        break;  // the 42s tell
      case 73:
        error = TakeInteger(c, &flag);
        loop->closed = flag != 0;
        break;
      case 93:
        error = TakeCount(c, "vertices", &count);
        break;
      default:
        more = false;
    }
    if (!error.ok()) return error;
  }
  for (int k = 0; count < 0 ? c.Peek() == 10 : k < count; ++k) {
    if (c.Peek() != 10) return Broken(c, "polyline path with fewer vertices than its count");
    loop->vertices.emplace_back();
    loop->bulges.push_back(0);
    if (RunError error = TakePoint(c, 10, "vertex", &loop->vertices.back()); !error.ok()) {
      return error;
    }
    if (c.Peek() == 42) {
      if (RunError error = TakeReal(c, &loop->bulges.back()); !error.ok()) return error;
    }
  }
  return {};
}

long double Radians(long double degrees) { return degrees * (kPi / 180); }

}  // namespace

RunError ReadHatchBoundary(const std::string& file, const Entity& e, HatchBoundary* boundary) {
  *boundary = HatchBoundary();
  Cursor c{file, e};
  if (const Group* z = FindGroup(e, 30)) {
    if (RunError error = ReadReal(file, e, *z, &boundary->elevation); !error.ok()) return error;
  }
  c.elevation = boundary->elevation;
  while (!c.AtEnd() && c.Peek() != 91) c.Take();
  if (c.AtEnd()) return {};
  int paths = 0;
  if (RunError error = TakeCount(c, "boundary paths", &paths); !error.ok()) return error;
  for (int k = 0; k < paths; ++k) {
    if (c.Peek() != 92) return Broken(c, "with fewer boundary paths than its count");
    HatchLoop loop;
    if (RunError error = TakeInteger(c, &loop.flags); !error.ok()) return error;
    loop.polyline = (loop.flags & 2) != 0;
    RunError error = loop.polyline ? TakePolyline(c, &loop) : TakeEdges(c, &loop);
    if (!error.ok()) return error;
    // Its source objects: references only.
    if (c.Peek() == 97) c.Take();
    while (c.Peek() == 330) c.Take();
    boundary->loops.push_back(std::move(loop));
  }
  for (; !c.AtEnd(); c.Take()) {
    if (c.Peek() == 11 && e.type == "MPOLYGON") {
      Point4 offset;
      if (RunError error = TakePoint(c, 11, "offset", &offset); !error.ok()) return error;
      boundary->offset = {offset.x, offset.y, 0, 0};
      break;
    }
  }
  return {};
}

ConicArc EdgeConic(const HatchEdge& edge, long double elevation) {
  ConicArc arc;
  long double start = Radians(edge.start_angle), end = Radians(edge.end_angle);
  const bool whole = edge.end_angle - edge.start_angle >= 360 - 1e-9L;
  if (edge.kind == HatchEdgeKind::kArc) {
    arc.centre = {edge.centre.x, edge.centre.y, elevation, 1};
    arc.u = {edge.radius, 0, 0, 0};
    arc.v = {0, edge.radius, 0, 0};
  } else {
    arc.centre = {edge.centre.x, edge.centre.y, elevation, 1};
    arc.u = {edge.major.x, edge.major.y, 0, 0};
    // The minor axis a quarter turn on from the major one, about the OCS's Z.
    arc.v = {-edge.ratio * edge.major.y, edge.ratio * edge.major.x, 0, 0};
    // A true angle θ from the major axis meets the ellipse at the
    // parameter t with tan t = tan θ / ratio.
    // (both sides times the ratio, so that a flat ellipse stays finite).
    start = std::atan2(std::sin(start), edge.ratio * std::cos(start));
    end = std::atan2(std::sin(end), edge.ratio * std::cos(end));
  }
  // Clockwise: the mirror image's angles, so the points run the other way
  // about the same centre.
  if (!edge.counter_clockwise) arc.v = {-arc.v.x, -arc.v.y, 0, 0};
  long double sweep = AngleDifference(start, end, kTwoPi);
  if (sweep <= 1e-12L) sweep += kTwoPi;
  arc.start = start;
  arc.sweep = whole ? kTwoPi : sweep;
  return arc;
}

}  // namespace obl
