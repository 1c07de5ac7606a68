#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "entities/exploder.h"
#include "entities/surfaces.h"

namespace obl {

// Straight entities, polylines, faces and meshes, and the surfaces a
// thickness makes of them.

RunError Thickness(const Exploder& x, const Entity& e, long double* thickness) {
  return RealOf(x.file, e, 39, 0, thickness);
}

RunError WriteFaces(Exploder& x, const std::vector<FaceCorners>& faces, const EntityLook& look,
                    const Context& ctx) {
  for (const FaceCorners& face : faces) {
    long double projected[4][3];
    for (int k = 0; k < 4; ++k) {
      RunError error = ProjectPoint(x.writer, face.corner[k], ctx.line, projected[k]);
      if (!error.ok()) return error;
    }
    if (!BeginEntity(x.writer, "3DFACE", look)) return OutputError(x);
    for (int k = 0; k < 4; ++k) {
      if (!WriteProjectedPoint(x.writer, 10 + k, projected[k])) return OutputError(x);
    }
    if (face.hidden_edges != 0 && !WriteIntegerGroup(*x.writer.out, 70, face.hidden_edges)) {
      return OutputError(x);
    }
  }
  return {};
}

RunError DrawThickOutline(Exploder& x, const EntityLook& look, const std::vector<Point4>& outline,
                          bool closed, const Point4& rise, const Context& ctx,
                          const std::vector<bool>* smooth) {
  std::vector<Point4> top;
  MovedPoints(outline, rise, &top);
  std::vector<FaceCorners> faces;
  SideFaces(outline, closed, rise, &faces, smooth);
  RunError error = WritePolyline3D(x, look, outline, closed, ctx);
  if (error.ok()) error = WritePolyline3D(x, look, top, closed, ctx);
  if (error.ok()) error = WriteFaces(x, faces, look, ctx);
  return error;
}

namespace {

// A LINE with a thickness is the one face it sweeps, whose edges are the
// line at both ends.
RunError DrawThickLine(Exploder& x, const Entity& e, const Point4& a, const Point4& b,
                       long double thickness, const EntityLook& look, const Context& ctx) {
  Affine m;
  if (RunError error = OcsOf(x, e, ctx, &m); !error.ok()) return error;
  const Point4 rise = ThicknessVector(m, thickness);
  if (a.x == b.x && a.y == b.y && a.z == b.z) {
    // A line of no length sweeps no face but a line as long as the
    // thickness: a pole drawn in plan as a point.
    const Point4 up{a.x + rise.x, a.y + rise.y, a.z + rise.z, 1};
    long double pa[3], pb[3];
    RunError error = ProjectPoint(x.writer, a, ctx.line, pa);
    if (error.ok()) error = ProjectPoint(x.writer, up, ctx.line, pb);
    if (!error.ok()) return error;
    if (!BeginEntity(x.writer, "LINE", look) || !WriteProjectedPoint(x.writer, 10, pa) ||
        !WriteProjectedPoint(x.writer, 11, pb)) {
      return OutputError(x);
    }
    return {};
  }
  std::vector<FaceCorners> faces;
  SideFaces({a, b}, false, rise, &faces);
  return WriteFaces(x, faces, look, ctx);
}

// A SOLID or TRACE with a thickness: a prism of its face at both ends and
// the sides between them; the corners in drawing order in its OCS m.
RunError DrawPrism(Exploder& x, const Affine& m, const Point4 (&corner)[4], long double thickness,
                   const EntityLook& look, const Context& ctx) {
  const Point4 rise = ThicknessVector(m, thickness);
  std::vector<Point4> bottom, top;
  for (const Point4& c : corner) bottom.push_back(Apply(m, c));
  MovedPoints(bottom, rise, &top);
  std::vector<FaceCorners> faces = {{{bottom[0], bottom[1], bottom[2], bottom[3]}},
                                    {{top[0], top[1], top[2], top[3]}}};
  SideFaces(bottom, true, rise, &faces);
  return WriteFaces(x, faces, look, ctx);
}

}  // namespace

RunError DrawMesh(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look) {
  MeshData mesh;
  if (RunError error = ReadMesh(x.file, e, &mesh); !error.ok()) return error;
  std::vector<FaceCorners> faces;
  if (!MeshFaces(mesh, ctx.to_world, &faces)) {
    return StructureError(x.file, e.line, "a face that names a vertex it has not");
  }
  return WriteFaces(x, faces, look, ctx);
}

RunError DrawLine(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look) {
  long double z = 0;
  Point4 a, b;
  RunError error = Elevation(x, e, &z);
  if (error.ok()) error = PointOf(x.file, e, 10, z, &a);
  if (error.ok()) error = PointOf(x.file, e, 11, z, &b);
  long double thickness = 0;
  if (error.ok()) error = Thickness(x, e, &thickness);
  if (!error.ok()) return error;
  if (thickness != 0) {
    return DrawThickLine(x, e, Apply(ctx.to_world, a), Apply(ctx.to_world, b), thickness, look,
                         ctx);
  }
  long double pa[3], pb[3];
  error = ProjectPoint(x.writer, Apply(ctx.to_world, a), ctx.line, pa);
  if (error.ok()) error = ProjectPoint(x.writer, Apply(ctx.to_world, b), ctx.line, pb);
  if (!error.ok()) return error;
  if (!BeginEntity(x.writer, "LINE", look) || !WriteProjectedPoint(x.writer, 10, pa) ||
      !WriteProjectedPoint(x.writer, 11, pb)) {
    return OutputError(x);
  }
  return {};
}

RunError DrawPoint(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look) {
  long double z = 0;
  Point4 p;
  RunError error = Elevation(x, e, &z);
  if (error.ok()) error = PointOf(x.file, e, 10, z, &p);
  if (!error.ok()) return error;
  if (!BeginEntity(x.writer, "POINT", look)) return OutputError(x);
  return WritePoint(x.writer, 10, Apply(ctx.to_world, p), ctx.line);
}

RunError DrawFace(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look,
                  bool planar) {
  long double z = 0;
  RunError error = Elevation(x, e, &z);
  Affine m = ctx.to_world;
  if (error.ok() && planar) error = OcsOf(x, e, ctx, &m);
  Point4 corner[4];
  for (int k = 0; k < 4 && error.ok(); ++k) {
    // A triangle's fourth corner is its third.
    const int code = (k == 3 && FindGroup(e, 13) == nullptr) ? 12 : 10 + k;
    error = PointOf(x.file, e, code, z, &corner[k]);
    if (planar && FindGroup(e, 30 + k) == nullptr) corner[k].z = z;
  }
  int flags = 0;
  long double thickness = 0;
  if (error.ok() && !planar) error = IntegerOf(x.file, e, 70, 0, &flags);
  if (error.ok() && planar) error = Thickness(x, e, &thickness);
  if (!error.ok()) return error;
  if (planar) std::swap(corner[2], corner[3]);
  if (thickness != 0) return DrawPrism(x, m, corner, thickness, look, ctx);
  long double projected[4][3];
  for (int k = 0; k < 4; ++k) {
    error = ProjectPoint(x.writer, Apply(m, corner[k]), ctx.line, projected[k]);
    if (!error.ok()) return error;
  }
  if (!BeginEntity(x.writer, "3DFACE", look)) return OutputError(x);
  for (int k = 0; k < 4; ++k) {
    if (!WriteProjectedPoint(x.writer, 10 + k, projected[k])) return OutputError(x);
  }
  if (flags != 0 && !WriteIntegerGroup(*x.writer.out, 70, flags & 15)) return OutputError(x);
  return {};
}

RunError DrawLwPolyline(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look) {
  Affine m;
  long double z = 0;
  int flags = 0;
  long double thickness = 0;
  RunError error = OcsOf(x, e, ctx, &m);
  if (error.ok()) error = Elevation(x, e, &z);
  if (error.ok()) error = IntegerOf(x.file, e, 70, 0, &flags);
  if (error.ok()) error = Thickness(x, e, &thickness);
  if (!error.ok()) return error;
  std::vector<Point4> local;
  std::vector<long double> bulges;
  for (const Group& g : e.groups) {
    if (g.code == 10) {
      local.push_back({0, 0, z, 1});
      bulges.push_back(0);
      if (error = ReadReal(x.file, e, g, &local.back().x); !error.ok()) return error;
    } else if (g.code == 20 && !local.empty()) {
      if (error = ReadReal(x.file, e, g, &local.back().y); !error.ok()) return error;
    } else if (g.code == 42 && !local.empty()) {
      if (error = ReadReal(x.file, e, g, &bulges.back()); !error.ok()) return error;
    }
  }
  const bool closed = (flags & 1) != 0;
  if (thickness != 0) {
    std::vector<bool> smooth;
    PlaceBulgedPoints(x, local, bulges, closed, m, &x.points, &smooth);
    return DrawThickOutline(x, look, x.points, closed, ThicknessVector(m, thickness), ctx, &smooth);
  }
  PlaceBulgedPoints(x, local, bulges, closed, m, &x.points);
  return WritePolyline3D(x, look, x.points, closed, ctx);
}

namespace {

// A polygon mesh: rows × columns vertices row by row, each in the world,
// closed in M (flag 1) and in N (flag 32) as given.
RunError WriteGrid(Exploder& x, const EntityLook& look, const std::vector<Point4>& vertices,
                   int rows, int columns, int closed_flags, const Context& ctx) {
  R12Writer& w = x.writer;
  OutputBuffer& out = *w.out;
  if (!BeginEntity(w, "POLYLINE", look) || !WriteIntegerGroup(out, 66, 1)) return OutputError(x);
  if (RunError error = WritePolylineOrigin(w, ctx.line); !error.ok()) return error;
  if (!WriteIntegerGroup(out, 70, 16 | closed_flags) || !WriteIntegerGroup(out, 71, rows) ||
      !WriteIntegerGroup(out, 72, columns)) {
    return OutputError(x);
  }
  for (const Point4& p : vertices) {
    if (!BeginEntity(w, "VERTEX", look, false)) return OutputError(x);
    if (RunError error = WritePoint(w, 10, p, ctx.line); !error.ok()) return error;
    if (!WriteIntegerGroup(out, 70, 64)) return OutputError(x);
  }
  if (!BeginEntity(w, "SEQEND", look, false)) return OutputError(x);
  return {};
}

// A polygon mesh as the plain mesh of its surface or its frame
// (ChooseMeshGrid), the frame for a surface that does not fill its
// densities noted; a mesh with neither whole is an error.
RunError DrawPolygonMesh(Exploder& x, const Compound& c, int flags, const Context& ctx,
                         const EntityLook& look) {
  const Entity& e = c.head;
  int counts[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    if (RunError error = IntegerOf(x.file, e, 71 + k, 0, &counts[k]); !error.ok()) return error;
  }
  std::vector<Point4> frame, surface;
  Entity v;
  for (PackedCursor at; UnpackEntity(c.parts, &at, &v);) {
    int vertex_flags = 0;
    Point4 p;
    RunError error = IntegerOf(x.file, v, 70, 0, &vertex_flags);
    if (error.ok()) error = PointOf(x.file, v, 10, 0, &p);
    if (!error.ok()) return error;
    (IsSurfaceVertex(flags, vertex_flags) ? surface : frame).push_back(Apply(ctx.to_world, p));
  }
  int rows = 0, columns = 0;
  const MeshGrid grid = ChooseMeshGrid(counts, frame.size(), surface.size(), &rows, &columns);
  if (grid == MeshGrid::kNone) {
    return StructureError(x.file, e.line,
                          "a polygon mesh of " + std::to_string(counts[0]) + " by " +
                              std::to_string(counts[1]) + " with " + std::to_string(frame.size()) +
                              " vertices");
  }
  if (grid == MeshGrid::kShortSurface) ++x.summary->outlined["POLYLINE"];
  std::vector<Point4>& vertices = grid == MeshGrid::kSurface ? surface : frame;
  vertices.resize(static_cast<size_t>(rows) * static_cast<size_t>(columns));
  return WriteGrid(x, look, vertices, rows, columns, flags & 33, ctx);
}

}  // namespace

RunError DrawPolyline(Exploder& x, const Compound& c, const Context& ctx, const EntityLook& look) {
  const Entity& e = c.head;
  int flags = 0;
  RunError error = IntegerOf(x.file, e, 70, 0, &flags);
  if (!error.ok()) return error;
  R12Writer& w = x.writer;
  OutputBuffer& out = *w.out;
  const bool mesh = (flags & 16) != 0, polyface = (flags & 64) != 0;
  if (!mesh && !polyface) {
    // A 2D polyline lies in its OCS at the elevation of its own point; a 3D
    // one is in world coordinates.
    const bool flat = (flags & 8) == 0;
    Affine m = ctx.to_world;
    Point4 own;
    long double z = 0, thickness = 0;
    if (error = Elevation(x, e, &z); error.ok()) error = PointOf(x.file, e, 10, z, &own);
    // A 3D polyline's thickness is not drawn, so not read either.
    if (error.ok() && flat) error = Thickness(x, e, &thickness);
    if (error.ok() && flat) error = OcsOf(x, e, ctx, &m);
    if (!error.ok()) return error;
    // The vertices are read into x.points and placed there; the bulges are
    // kept only once one is not 0 (a polyline may have millions of
    // vertices, most polylines no arc).
    std::vector<Point4>& local = x.points;
    std::vector<Point4> frame;
    std::vector<long double> bulges;
    bool bulged = false;
    local.clear();
    local.reserve(c.parts.count);
    Entity v;
    for (PackedCursor at; UnpackEntity(c.parts, &at, &v);) {
      int vertex_flags = 0;
      Point4 p;
      long double bulge = 0;
      if (error = IntegerOf(x.file, v, 70, 0, &vertex_flags); !error.ok()) return error;
      if (error = PointOf(x.file, v, 10, own.z, &p); !error.ok()) return error;
      if (flat) p.z = own.z;
      // A spline's frame point is not on the curve: kept only for a
      // writer that left the curve's own vertices out.
      if (vertex_flags & 16) {
        frame.push_back(p);
        continue;
      }
      // A fitted curve's own vertices (flag 8) are already on the curve.
      if (flat && (vertex_flags & 8) == 0) error = RealOf(x.file, v, 42, 0, &bulge);
      if (!error.ok()) return error;
      local.push_back(p);
      if (bulge != 0 && !bulged) bulges.assign(local.size() - 1, 0), bulged = true;
      if (bulged) bulges.push_back(bulge);
    }
    if (local.empty()) local.swap(frame);
    const bool closed = (flags & 1) != 0;
    if (thickness != 0) {
      const std::vector<Point4> unplaced = std::move(local);
      if (!bulged) bulges.assign(unplaced.size(), 0);
      std::vector<bool> smooth;
      PlaceBulgedPoints(x, unplaced, bulges, closed, m, &x.points, &smooth);
      return DrawThickOutline(x, look, x.points, closed, ThicknessVector(m, thickness), ctx,
                              &smooth);
    }
    if (!bulged) {
      for (Point4& p : local) p = Apply(m, p);
    } else {
      const std::vector<Point4> unplaced = std::move(local);
      PlaceBulgedPoints(x, unplaced, bulges, closed, m, &x.points);
    }
    return WritePolyline3D(x, look, x.points, closed, ctx);
  }
  if (!polyface) return DrawPolygonMesh(x, c, flags, ctx, look);
  const long double zero[3] = {0, 0, 0};
  int m_count = 0, n_count = 0;
  if (error = IntegerOf(x.file, e, 71, 0, &m_count); error.ok()) {
    error = IntegerOf(x.file, e, 72, 0, &n_count);
  }
  if (!error.ok()) return error;
  if (!BeginEntity(w, "POLYLINE", look) || !WriteIntegerGroup(out, 66, 1)) return OutputError(x);
  if (error = WritePolylineOrigin(w, ctx.line); !error.ok()) return error;
  if (!WriteIntegerGroup(out, 70, 64) || !WriteIntegerGroup(out, 71, m_count) ||
      !WriteIntegerGroup(out, 72, n_count)) {
    return OutputError(x);
  }
  Entity v;
  for (PackedCursor at; UnpackEntity(c.parts, &at, &v);) {
    int vertex_flags = 0;
    Point4 p;
    if (error = IntegerOf(x.file, v, 70, 0, &vertex_flags); !error.ok()) return error;
    if (!BeginEntity(w, "VERTEX", look, false)) return OutputError(x);
    if ((vertex_flags & 64) == 0) {
      // A face record: its indices name vertices; it has no place of its own.
      if (!WriteRawPoint(out, 10, zero) || !WriteIntegerGroup(out, 70, 128)) return OutputError(x);
      for (int code = 71; code <= 74; ++code) {
        int index = 0;
        if (error = IntegerOf(x.file, v, code, 0, &index); !error.ok()) return error;
        if (index != 0 && !WriteIntegerGroup(out, code, index)) return OutputError(x);
      }
      continue;
    }
    if (error = PointOf(x.file, v, 10, 0, &p); !error.ok()) return error;
    if (error = WritePoint(w, 10, Apply(ctx.to_world, p), ctx.line); !error.ok()) return error;
    if (!WriteIntegerGroup(out, 70, 192)) return OutputError(x);
  }
  if (!BeginEntity(w, "SEQEND", look, false)) return OutputError(x);
  return {};
}

}  // namespace obl
