#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "entities/exploder.h"
#include "entities/hatch.h"

namespace obl {

// What is drawn by its outline only: multilines, image and wipeout frames,
// hatch boundaries.

RunError DrawMLine(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look) {
  struct MLineVertex {
    Point4 at{0, 0, 0, 1}, miter;
    std::vector<long double> offsets;  // one for each element
  };
  int elements = 0, flags = 0;
  RunError error = IntegerOf(x.file, e, 73, 0, &elements);
  if (error.ok()) error = IntegerOf(x.file, e, 71, 0, &flags);
  if (!error.ok()) return error;
  std::vector<MLineVertex> vertices;
  bool first_parameter = false;  // the next 41 is an element's offset
  for (const Group& g : e.groups) {
    if (g.code == 11) {
      vertices.emplace_back();
      first_parameter = false;
    }
    if (vertices.empty()) continue;
    MLineVertex& v = vertices.back();
    if (g.code == 11 || g.code == 21 || g.code == 31) {
      error = ReadCoordinate(x, e, g, 11, &v.at);
    } else if (g.code == 13 || g.code == 23 || g.code == 33) {
      error = ReadCoordinate(x, e, g, 13, &v.miter);
    } else if (g.code == 74) {
      // An element without parameters lies on the vertex.
      int count = 0;
      error = ReadInteger(x.file, e, g, &count);
      v.offsets.push_back(0);
      first_parameter = count > 0;
    } else if (g.code == 41 && first_parameter) {
      error = ReadReal(x.file, e, g, &v.offsets.back());
      first_parameter = false;
    }
    if (!error.ok()) return error;
  }
  if (vertices.size() < 2) {
    LeaveOut(x, "MLINE", "a multiline of fewer than two vertices has no line");
    return {};
  }
  for (MLineVertex& v : vertices) {
    if (elements < 1 || v.offsets.size() != static_cast<size_t>(elements)) {
      LeaveOut(x, "MLINE", "a multiline whose vertices do not place each of its elements");
      return {};
    }
    const long double length = Length(v.miter);
    if (length > 0) v.miter = {v.miter.x / length, v.miter.y / length, v.miter.z / length, 0};
  }
  std::vector<Point4>& points = x.points;
  for (int k = 0; k < elements; ++k) {
    points.clear();
    for (const MLineVertex& v : vertices) {
      const long double d = v.offsets[k];
      points.push_back(Apply(ctx.to_world, {v.at.x + d * v.miter.x, v.at.y + d * v.miter.y,
                                            v.at.z + d * v.miter.z, 1}));
    }
    if (error = WritePolyline3D(x, look, points, (flags & 2) != 0, ctx); !error.ok()) return error;
  }
  return {};
}

RunError DrawImageFrame(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look) {
  Point4 insertion, u, v;
  long double columns = 1, rows = 1;
  int clipping = 0, boundary_type = 1;
  RunError error = PointOf(x.file, e, 10, 0, &insertion);
  if (error.ok()) error = PointOf(x.file, e, 11, 0, &u);
  if (error.ok()) error = PointOf(x.file, e, 12, 0, &v);
  if (error.ok()) error = RealOf(x.file, e, 13, 1, &columns);
  if (error.ok()) error = RealOf(x.file, e, 23, 1, &rows);
  if (error.ok()) error = IntegerOf(x.file, e, 280, 0, &clipping);
  if (error.ok()) error = IntegerOf(x.file, e, 71, 1, &boundary_type);
  if (!error.ok()) return error;
  std::vector<Point4> pixels;
  for (const Group& g : e.groups) {
    if (g.code == 14) pixels.push_back({0, 0, 0, 1});
    if (pixels.empty() || (g.code != 14 && g.code != 24)) continue;
    if (error = ReadCoordinate(x, e, g, 14, &pixels.back()); !error.ok()) return error;
  }
  if (clipping != 1 || pixels.size() < 2)
    pixels = {{-0.5L, -0.5L, 0, 1}, {columns - 0.5L, rows - 0.5L, 0, 1}};
  if (boundary_type == 1 || pixels.size() == 2) {
    const Point4 a = pixels[0], b = pixels[1];
    pixels = {a, {b.x, a.y, 0, 1}, b, {a.x, b.y, 0, 1}};
  }
  // A polygon written closed: the polyline closes instead.
  if (pixels.size() > 3 && pixels.front().x == pixels.back().x &&
      pixels.front().y == pixels.back().y) {
    pixels.pop_back();
  }
  std::vector<Point4>& points = x.points;
  points.clear();
  for (const Point4& p : pixels) {
    const long double i = p.x + 0.5L, j = rows - p.y - 0.5L;
    points.push_back(
        Apply(ctx.to_world, {insertion.x + i * u.x + j * v.x, insertion.y + i * u.y + j * v.y,
                             insertion.z + i * u.z + j * v.z, 1}));
  }
  if (error = WritePolyline3D(x, look, points, true, ctx); !error.ok()) return error;
  ++x.summary->outlined[e.type];
  return {};
}

namespace {

// Whether two points of a hatch's path are one: within a billionth of
// their size.
bool Meets(const Point4& a, const Point4& b) {
  const Point4 d{b.x - a.x, b.y - a.y, b.z - a.z, 0};
  const long double size = 1 + std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z);
  return Length(d) <= 1e-9L * size;
}

// The points of an edge of a hatch's path, placed by m.
void PlaceHatchEdge(const Exploder& x, const HatchEdge& edge, long double elevation,
                    const Affine& m, std::vector<Point4>* piece) {
  piece->clear();
  if (edge.kind == HatchEdgeKind::kLine) {
    *piece = {Apply(m, edge.start), Apply(m, edge.end)};
  } else if (edge.kind != HatchEdgeKind::kSpline) {
    const ConicArc placed = PlacedConic(m, EdgeConic(edge, elevation));
    FlattenConic(placed, ToleranceFor(x, ConicRadius(placed)), piece);
    if (placed.sweep >= kTwoPi) piece->push_back(piece->front());
  } else {
    Nurbs curve = edge.spline;
    // Fit points only: the cubic through them in the hatch's own plane, as
    // for a SPLINE, then placed; too few to make one are joined straight.
    if (curve.control.empty()) {
      Nurbs fitted;
      if (!FitPointsCurve(edge.fit, nullptr, nullptr, &fitted)) {
        for (const Point4& p : edge.fit) piece->push_back(Apply(m, p));
        return;
      }
      curve = fitted;
      curve.weights.assign(curve.control.size(), 1);
    }
    for (Point4& p : curve.control) p = Apply(m, p);
    FlattenNurbs(curve, ToleranceThrough(x, curve.control), piece);
  }
}

}  // namespace

RunError DrawHatch(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look) {
  HatchBoundary boundary;
  Affine m;
  RunError error = ReadHatchBoundary(x.file, e, &boundary);
  if (error.ok()) error = OcsOf(x, e, ctx, &m);
  if (!error.ok()) return error;
  if (boundary.offset.x != 0 || boundary.offset.y != 0) {
    m = Compose(m, Translation(boundary.offset.x, boundary.offset.y, 0));
  }
  std::vector<Point4>& points = x.points;
  std::vector<Point4> piece;
  for (const HatchLoop& loop : boundary.loops) {
    if (loop.polyline) {
      PlaceBulgedPoints(x, loop.vertices, loop.bulges, loop.closed, m, &points);
    } else {
      points.clear();
      for (const HatchEdge& edge : loop.edges) {
        PlaceHatchEdge(x, edge, boundary.elevation, m, &piece);
        if (piece.empty()) continue;
        if (!points.empty()) {
          if (!Meets(points.back(), piece.front()) && Meets(points.back(), piece.back())) {
            std::reverse(piece.begin(), piece.end());
          }
          if (Meets(points.back(), piece.front())) piece.erase(piece.begin());
        }
        points.insert(points.end(), piece.begin(), piece.end());
      }
    }
    // A path that ends where it starts: the polyline closes instead.
    if (points.size() > 2 && Meets(points.front(), points.back())) points.pop_back();
    if (points.size() < 2) continue;
    if (error = WritePolyline3D(x, look, points, true, ctx); !error.ok()) return error;
  }
  ++x.summary->outlined[e.type];
  return {};
}

}  // namespace obl
