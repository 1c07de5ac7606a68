#include "entities/explode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "conversion/pass_errors.h"
#include "entities/block_table.h"
#include "entities/curves.h"
#include "entities/drawing_walk.h"
#include "entities/dxf_groups.h"
#include "entities/hatch.h"
#include "entities/mleader.h"
#include "entities/mtext.h"
#include "entities/r12_tables.h"
#include "entities/r12_writer.h"
#include "entities/surfaces.h"
#include "entities/transform.h"
#include "numbers/number_text.h"
#include "platform/scratch_file.h"
#include "projection/point_kernel.h"

namespace obl {
namespace {

using Context = Placement;

struct Exploder {
  std::string file;
  R12Writer writer;
  ExplodeSummary* summary = nullptr;
  // A polyline's points, world and projected, kept for the next one.
  std::vector<Point4> points;
  std::vector<std::array<long double, 3>> projected;
  // The chord tolerance in world units (0: from each curve's size),
  // whether the user gave it, and how much the projection may lengthen a
  // world distance.
  long double tolerance = 0;
  bool tolerance_given = false;
  long double stretch = 1;
};

constexpr long double kToleranceShare = 1.0L / 5000;
// A header's extents may be stale or made up: a curve far larger than they
// say is still drawn through a few thousand points, not a million.
constexpr long double kFinestShare = 1e-6L;

// The world tolerance for a curve that reaches radius from its centre.
long double ToleranceFor(const Exploder& x, long double radius) {
  if (x.tolerance_given) return x.tolerance;
  const long double own = 2 * radius * kToleranceShare / x.stretch;
  if (!(x.tolerance > 0)) return own;
  return std::max(x.tolerance, radius * kFinestShare);
}

// Why each kind of entity this mode does not draw is left out.
const char* LeftOutReason(const std::string& type) {
  static const std::pair<const char*, const char*> kReasons[] = {
      {"3DSOLID", "ACIS solids cannot be read"},
      {"BODY", "ACIS solids cannot be read"},
      {"REGION", "ACIS solids cannot be read"},
      {"SURFACE", "ACIS solids cannot be read"},
      {"SHAPE", "shapes are drawn from a .shx file the drawing does not hold"},
      {"VIEWPORT", "viewports are no geometry"},
      {"RAY", "infinite lines have no end to project"},
      {"XLINE", "infinite lines have no end to project"},
      {"PDFUNDERLAY", "underlays show a PDF, DWF or DGN file the drawing does not hold"},
      {"DWFUNDERLAY", "underlays show a PDF, DWF or DGN file the drawing does not hold"},
      {"DGNUNDERLAY", "underlays show a PDF, DWF or DGN file the drawing does not hold"},
      // AutoCAD 2's repetition: the entities between the two are drawn
      // once; how ENDREP lays out their copies is documented nowhere.
      {"REPEAT", "marks an AutoCAD 2 repetition, whose entities are drawn once"},
      {"ENDREP",
       "the copies of an AutoCAD 2 repetition are not drawn: their layout is "
       "not documented"},
      {"OLEFRAME", "embedded objects cannot be drawn"},
      {"OLE2FRAME", "embedded objects cannot be drawn"},
      {"TOLERANCE", "tolerance frames are not drawn yet"},
  };
  for (const auto& [name, reason] : kReasons) {
    if (type == name) return reason;
  }
  if (type.find("SURFACE") != std::string::npos) return "ACIS solids cannot be read";
  return "not drawn by this mode";
}

void LeaveOut(Exploder& x, const std::string& what, const std::string& reason) {
  LeaveOut(x.summary, what, reason);
}

RunError OutputError(const Exploder& x) { return x.writer.out->error; }

RunError LookOf(const Exploder& x, const Entity& e, const Context& ctx, EntityLook* look) {
  return LookOf(x.file, e, ctx, look);
}

// The entity's own coordinate system placed in the world.
RunError OcsOf(const Exploder& x, const Entity& e, const Context& ctx, Affine* m) {
  return OcsOf(x.file, e, ctx, m);
}

RunError Elevation(const Exploder& x, const Entity& e, long double* z) {
  return RealOf(x.file, e, 38, 0, z);
}

RunError WritePolyline3D(Exploder& x, const EntityLook& look, const std::vector<Point4>& points,
                         bool closed, const Context& ctx) {
  R12Writer& w = x.writer;
  OutputBuffer& out = *w.out;
  if (!BeginEntity(w, "POLYLINE", look) || !WriteIntegerGroup(out, 66, 1)) return OutputError(x);
  if (RunError error = WritePolylineOrigin(w, ctx.line); !error.ok()) return error;
  if (!WriteIntegerGroup(out, 70, closed ? 9 : 8)) return OutputError(x);
  std::vector<std::array<long double, 3>>& projected = x.projected;
  projected.resize(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    if (RunError error = ProjectPoint(w, points[i], ctx.line, projected[i].data()); !error.ok()) {
      return error;
    }
  }
  for (const auto& p : projected) {
    if (!BeginEntity(w, "VERTEX", look, false) || !WriteProjectedPoint(w, 10, p.data()) ||
        !WriteIntegerGroup(out, 70, 32)) {
      return OutputError(x);
    }
  }
  if (!BeginEntity(w, "SEQEND", look, false)) return OutputError(x);
  return {};
}

// Surfaces: outlines with a thickness and meshes, as 3DFACEs.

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

// A world outline with a thickness: the outline, the outline moved by
// rise, and the faces between them.
RunError DrawThickOutline(Exploder& x, const EntityLook& look, const std::vector<Point4>& outline,
                          bool closed, const Point4& rise, const Context& ctx) {
  std::vector<Point4> top;
  MovedPoints(outline, rise, &top);
  std::vector<FaceCorners> faces;
  SideFaces(outline, closed, rise, &faces);
  RunError error = WritePolyline3D(x, look, outline, closed, ctx);
  if (error.ok()) error = WritePolyline3D(x, look, top, closed, ctx);
  if (error.ok()) error = WriteFaces(x, faces, look, ctx);
  return error;
}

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

// MESH: the faces of its base level.
RunError DrawMesh(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look) {
  MeshData mesh;
  if (RunError error = ReadMesh(x.file, e, &mesh); !error.ok()) return error;
  std::vector<FaceCorners> faces;
  if (!MeshFaces(mesh, ctx.to_world, &faces)) {
    return StructureError(x.file, e.line, "a MESH face list that names vertices it has not");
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

// A 3DFACE in world coordinates, or a SOLID or TRACE in its OCS (whose
// corners 3 and 4 are drawn in the other order).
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

// A conic placed in the world by m.
ConicArc PlacedConic(const Affine& m, const ConicArc& arc) {
  ConicArc placed = arc;
  placed.centre = Apply(m, arc.centre);
  placed.u = ApplyToVector(m, arc.u);
  placed.v = ApplyToVector(m, arc.v);
  return placed;
}

long double Dot3(const Point4& a, const Point4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Whether the world conic is a circle in a plane parallel to the
// projection plane: then its picture is a circle too, under the parallel
// projection and the central one alike.
bool IsCircleFacingThePlane(const ConicArc& arc, const PlaneEquation& plane) {
  const Point4 n{plane.a, plane.b, plane.c, 0};
  const long double uu = Dot3(arc.u, arc.u), vv = Dot3(arc.v, arc.v);
  const long double eps = 1e-12L;
  if (!(uu > 0)) return false;
  const long double nu = Dot3(n, arc.u), nv = Dot3(n, arc.v), uv = Dot3(arc.u, arc.v);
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

// A world conic: a CIRCLE or ARC when it faces the plane and may stay
// one, else a 3D POLYLINE through its points.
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

// A circle or arc with a thickness (rise in the world): the curve at both
// ends, each a CIRCLE or ARC when facing the plane (moved along its normal
// it still does), and the faces between the chords of the curve.
RunError DrawThickConic(Exploder& x, const ConicArc& arc, bool whole, const Point4& rise,
                        const EntityLook& look, const Context& ctx) {
  std::vector<Point4> outline;
  FlattenConic(arc, ToleranceFor(x, ConicRadius(arc)), &outline);
  if (!IsCircleFacingThePlane(arc, x.writer.setup->plane)) {
    return DrawThickOutline(x, look, outline, whole, rise, ctx);
  }
  ConicArc top = arc;
  top.centre = {arc.centre.x + rise.x, arc.centre.y + rise.y, arc.centre.z + rise.z, 1};
  std::vector<FaceCorners> faces;
  SideFaces(outline, whole, rise, &faces);
  RunError error = WriteCircle(x, arc, whole, look, ctx);
  if (error.ok()) error = WriteCircle(x, top, whole, look, ctx);
  if (error.ok()) error = WriteFaces(x, faces, look, ctx);
  return error;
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
    sweep = std::fmod(end - start, 360.0L);
    if (sweep <= 0) sweep += 360;
  }
  ConicArc local;
  local.centre = {centre.x, centre.y, centre.z, 1};
  local.u = {radius, 0, 0, 0};
  local.v = {0, radius, 0, 0};
  local.start = start * (kPi / 180);
  local.sweep = arc ? sweep * (kPi / 180) : kTwoPi;
  if (thickness != 0) {
    return DrawThickConic(x, PlacedConic(m, local), !arc, ThicknessVector(m, thickness), look, ctx);
  }
  return DrawConic(x, PlacedConic(m, local), !arc, true, look, ctx);
}

// ELLIPSE: centre and major axis (11) in the world, the minor axis ratio
// (40) times as long along extrusion × major, parameters 41 to 42.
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
  const long double length = std::sqrt(Dot3(n, n));
  if (length > 0) n = {n.x / length, n.y / length, n.z / length, 0};
  ConicArc local;
  local.centre = {centre.x, centre.y, centre.z, 1};
  local.u = {major.x, major.y, major.z, 0};
  // The minor axis is ratio times the major one, square to it in the
  // plane of the extrusion (also when a writer left the two not square).
  const Point4 side{n.y * major.z - n.z * major.y, n.z * major.x - n.x * major.z,
                    n.x * major.y - n.y * major.x, 0};
  const long double side_length = std::sqrt(Dot3(side, side));
  const long double minor =
      side_length > 0 ? ratio * std::sqrt(Dot3(major, major)) / side_length : 0;
  local.v = {minor * side.x, minor * side.y, minor * side.z, 0};
  long double sweep = std::fmod(end - start, kTwoPi);
  if (sweep <= 1e-12L) sweep += kTwoPi;
  local.start = start;
  local.sweep = sweep;
  const bool whole = sweep >= kTwoPi - 1e-12L;
  if (whole) local.sweep = kTwoPi;
  return DrawConic(x, PlacedConic(ctx.to_world, local), whole, false, look, ctx);
}

// A bound on how much m lengthens a distance: its linear part's
// Frobenius norm, never below its largest singular value.
long double StretchBound(const Affine& m) {
  long double sum = 0;
  for (const auto& row : m.r) {
    for (long double v : row) sum += v * v;
  }
  return std::max(1e-300L, std::sqrt(sum));
}

// The x, y or z of a point read group by group: code base + 10·k.
RunError ReadCoordinate(const Exploder& x, const Entity& e, const Group& g, int base, Point4* p) {
  return ReadReal(x.file, e, g, &Component(*p, (g.code - base) / 10 + 1));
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
  if (!radius_given) helix.top_radius = std::sqrt(Dot3(offset, offset));
  if (!IsValidHelix(helix)) {
    return StructureError(x.file, e.line, "a HELIX without control points, axis or turns");
  }
  // Drawn in its block and placed after: the tolerance shrinks by as
  // much as the placement may stretch.
  const long double stretch = StretchBound(ctx.to_world);
  const long double reach = std::max(helix.top_radius, std::sqrt(Dot3(offset, offset)));
  std::vector<Point4>& points = x.points;
  points.clear();
  FlattenHelix(helix, ToleranceFor(x, reach * stretch) / stretch, &points);
  for (Point4& p : points) p = Apply(ctx.to_world, p);
  return WritePolyline3D(x, look, points, false, ctx);
}

// SPLINE and HELIX: degree 71, knots 40, weights 41 and control points
// 10/20/30, each in the order read; without control points, the fit points
// 11/21/31 and the end tangents 12/22/32 and 13/23/33. All in the block's
// coordinates. A HELIX's own groups follow its marker AcDbHelix and draw
// it only when it has no control points.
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
                            "a SPLINE with neither control points nor two fit points");
    }
  }
  if (curve.weights.size() != curve.control.size()) {
    curve.weights.assign(curve.control.size(), 1);
  }
  if (!IsValidNurbs(curve)) {
    return StructureError(x.file, e.line,
                          "a SPLINE whose degree, knots and control points disagree");
  }
  long double reach = 0;
  for (Point4& p : curve.control) {
    p = Apply(ctx.to_world, p);
    const Point4 d{p.x - curve.control[0].x, p.y - curve.control[0].y, p.z - curve.control[0].z, 0};
    reach = std::max(reach, std::sqrt(Dot3(d, d)));
  }
  std::vector<Point4>& points = x.points;
  points.clear();
  FlattenNurbs(curve, ToleranceFor(x, reach / 2), &points);
  // A closed curve ends where it starts: the polyline closes instead.
  const bool closed = (flags & 1) != 0 && points.size() > 2;
  if (closed) points.pop_back();
  return WritePolyline3D(x, look, points, closed, ctx);
}

// The points of a polyline in its OCS with the bulge of each vertex,
// placed by m, its arcs drawn through points within tolerance.
void PlaceBulgedPoints(const Exploder& x, const std::vector<Point4>& local,
                       const std::vector<long double>& bulges, bool closed, const Affine& m,
                       std::vector<Point4>* points) {
  points->clear();
  const size_t n = local.size();
  for (size_t i = 0; i < n; ++i) {
    points->push_back(Apply(m, local[i]));
    if (i + 1 == n && !closed) break;
    ConicArc arc;
    if (!BulgeArc(local[i], local[(i + 1) % n], bulges[i], &arc)) continue;
    const ConicArc placed = PlacedConic(m, arc);
    const size_t first = points->size();
    FlattenConic(placed, ToleranceFor(x, ConicRadius(placed)), points);
    // Its ends are the vertices, drawn as read.
    points->erase(points->begin() + static_cast<std::ptrdiff_t>(first));
    points->pop_back();
  }
}

// A text placed in the world: where it starts and the ways it runs and
// stands (its direction and up vectors turned by its OCS and its blocks).
struct WorldText {
  Point4 at, align;
  Point4 direction, up;
  bool aligned = false;  // placed by align too (group 72 or the vertical one not 0)
  long double height = 0, width = 1, oblique = 0;
  int generation = 0, horizontal = 0, vertical = 0;
  std::string style;
};

// A point projected only to find a direction: not drawn, so no part of the
// extents.
RunError ProjectHelperPoint(const Exploder& x, const Point4& p, const Context& ctx,
                            long double out[3]) {
  const ProjectionStatus status = TransformPoint(*x.writer.setup, x.writer.kernel, p, out);
  if (status != ProjectionStatus::kOk) return ProjectionError(x.file, ctx.line, status);
  return {};
}

// The output angle (degrees, counterclockwise) of the way from the
// projected point a to the projected point b; false if b is drawn on a.
bool ImageAngle(const long double a[3], const long double b[3], long double* degrees) {
  const long double dx = b[0] - a[0], dy = b[1] - a[1];
  if (dx == 0 && dy == 0) return false;
  *degrees = std::atan2(dy, dx) * (180 / kPi);
  return true;
}

// The point one unit along v from at (at itself for a v of no length).
Point4 UnitAlong(const Point4& at, const Point4& v) {
  const long double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length == 0) return at;
  return {at.x + v.x / length, at.y + v.y / length, at.z + v.z / length, 1};
}

// An angle in degrees with 12 decimals: a direction found from projected
// points is kept to 1e-12° where the coordinates' 6 decimals leave 1e-6°.
bool WriteAngleGroup(OutputBuffer& out, int code, long double degrees) {
  char text[kFormatBufferSize];
  const size_t size = FormatRealTo(text, degrees, 0, 12);
  return WriteCode(out, code) && AppendLine(out, text, size);
}

// Writes t as a TEXT. It runs along the picture of its direction: the
// rotation is the output angle of the image of a unit step along it. A
// text whose picture is mirrored (seen from behind: its up vector's image
// turns clockwise from its direction's) is written upside down (flag 4)
// along that angle, which is the same mirror image.
RunError WriteText(Exploder& x, const EntityLook& look, const WorldText& t, std::string_view text,
                   const Context& ctx) {
  R12Writer& w = x.writer;
  OutputBuffer& out = *w.out;
  long double at[3], align[3], along[3], above[3];
  RunError error = ProjectPoint(w, t.at, ctx.line, at);
  if (error.ok() && t.aligned) error = ProjectPoint(w, t.align, ctx.line, align);
  if (error.ok()) error = ProjectHelperPoint(x, UnitAlong(t.at, t.direction), ctx, along);
  if (error.ok()) error = ProjectHelperPoint(x, UnitAlong(t.at, t.up), ctx, above);
  if (!error.ok()) return error;
  long double rotation = 0, up_angle = 0;
  const bool runs = ImageAngle(at, along, &rotation);
  const bool stands = ImageAngle(at, above, &up_angle);
  // Seen along its direction the text still stands on its up vector.
  if (!runs && stands) rotation = up_angle - 90;
  int generation = t.generation;
  if (runs && stands) {
    const long double turn = std::remainder(up_angle - rotation, 360.0L);
    if (turn < 0) generation ^= 4;
  }
  rotation = std::fmod(rotation, 360.0L);
  if (rotation < 0) rotation += 360;
  if (rotation >= 360 - 0.5e-12L) rotation = 0;  // it would be written as 360
  w.styles.insert(t.style);
  if (!BeginEntity(w, "TEXT", look) || !WriteProjectedPoint(w, 10, at) ||
      !WriteRealGroup(out, 40, t.height) || !WriteTextGroup(out, 1, text) ||
      (rotation != 0 && !WriteAngleGroup(out, 50, rotation)) ||
      (t.width != 1 && !WriteRealGroup(out, 41, t.width)) ||
      (t.oblique != 0 && !WriteRealGroup(out, 51, t.oblique)) || !WriteTextGroup(out, 7, t.style) ||
      (generation != 0 && !WriteIntegerGroup(out, 71, generation)) ||
      (t.horizontal != 0 && !WriteIntegerGroup(out, 72, t.horizontal)) ||
      (t.aligned && !WriteProjectedPoint(w, 11, align)) ||
      (t.vertical != 0 && !WriteIntegerGroup(out, 73, t.vertical))) {
    return OutputError(x);
  }
  return {};
}

RunError DrawText(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look,
                  const std::string& text) {
  Affine m;
  WorldText t;
  long double z = 0, rotation = 0;
  Point4 at, align;
  RunError error = OcsOf(x, e, ctx, &m);
  if (error.ok()) error = Elevation(x, e, &z);
  if (error.ok()) error = PointOf(x.file, e, 10, z, &at);
  if (error.ok()) error = PointOf(x.file, e, 11, at.z, &align);
  if (error.ok()) error = RealOf(x.file, e, 40, 0, &t.height);
  if (error.ok()) error = RealOf(x.file, e, 50, 0, &rotation);
  if (error.ok()) error = RealOf(x.file, e, 41, 1, &t.width);
  if (error.ok()) error = RealOf(x.file, e, 51, 0, &t.oblique);
  if (error.ok()) error = IntegerOf(x.file, e, 71, 0, &t.generation);
  if (error.ok()) error = IntegerOf(x.file, e, 72, 0, &t.horizontal);
  // An attribute keeps its vertical alignment in 74, a text in 73.
  if (error.ok()) error = IntegerOf(x.file, e, e.type == "TEXT" ? 73 : 74, 0, &t.vertical);
  if (!error.ok()) return error;
  const long double r = rotation * (kPi / 180);
  t.direction = ApplyToVector(m, {std::cos(r), std::sin(r), 0, 0});
  t.up = ApplyToVector(m, {-std::sin(r), std::cos(r), 0, 0});
  // The height follows a block's scale along the text's up vector.
  if (!IsIdentity(m)) t.height *= std::sqrt(t.up.x * t.up.x + t.up.y * t.up.y + t.up.z * t.up.z);
  t.at = Apply(m, at);
  t.align = Apply(m, align);
  t.aligned = t.horizontal != 0 || t.vertical != 0;
  t.style = TextOf(e, 7, "STANDARD");
  return WriteText(x, look, t, text, ctx);
}

// A multi-line text placed in its block: insertion point, direction and
// normal as MTEXT has them (its direction in the coordinates of its block).
struct PlacedMText {
  Point4 at, direction, normal{0, 0, 1, 0};
  bool has_direction = false;                         // else it runs at rotation in its OCS
  long double height = 0, spacing = 1, rotation = 0;  // rotation in degrees
  int attachment = 1;
  std::string style = "STANDARD";
};

// Writes content as one TEXT a line (see entities/mtext.h).
RunError WriteMText(Exploder& x, const EntityLook& look, const PlacedMText& m,
                    std::string_view content, const Context& ctx) {
  const Affine ocs = OcsToWorld(m.normal.x, m.normal.y, m.normal.z);
  const Point4 normal = ApplyToVector(ocs, {0, 0, 1, 0});
  // The direction in the text's plane, of unit length.
  Point4 direction = m.direction;
  long double along = direction.x * normal.x + direction.y * normal.y + direction.z * normal.z;
  direction = {direction.x - along * normal.x, direction.y - along * normal.y,
               direction.z - along * normal.z, 0};
  long double length =
      std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  if (!m.has_direction || length == 0) {
    const long double r = m.rotation * (kPi / 180);
    direction = ApplyToVector(ocs, {std::cos(r), std::sin(r), 0, 0});
    length = 1;
  }
  direction = {direction.x / length, direction.y / length, direction.z / length, 0};
  const Point4 up = {normal.y * direction.z - normal.z * direction.y,
                     normal.z * direction.x - normal.x * direction.z,
                     normal.x * direction.y - normal.y * direction.x, 0};
  const std::vector<std::string> lines = MTextLines(content);

  WorldText t;
  t.direction = ApplyToVector(ctx.to_world, direction);
  t.up = ApplyToVector(ctx.to_world, up);
  t.height = m.height;
  if (!IsIdentity(ctx.to_world)) {
    t.height *= std::sqrt(t.up.x * t.up.x + t.up.y * t.up.y + t.up.z * t.up.z);
  }
  t.style = m.style;
  const Point4& at = m.at;
  const int count = static_cast<int>(lines.size());
  for (int k = 0; k < count; ++k) {
    if (lines[k].empty()) continue;  // it keeps its place among the lines
    const MTextLinePlace place = PlaceMTextLine(m.attachment, k, count, m.height, m.spacing);
    const Point4 base = {at.x + place.y * up.x, at.y + place.y * up.y, at.z + place.y * up.z, 1};
    t.at = t.align = Apply(ctx.to_world, base);
    t.horizontal = place.horizontal;
    t.aligned = place.horizontal != 0;
    if (RunError error = WriteText(x, look, t, lines[k], ctx); !error.ok()) return error;
  }
  return {};
}

// MTEXT. Its insertion point and direction (11) are in the coordinates of
// its block, not in its OCS; without a direction it runs at its rotation
// (50, degrees) in its OCS.
RunError DrawMText(Exploder& x, const Entity& whole, const Context& ctx, const EntityLook& look) {
  // From R2018 on, an embedded object follows group 101 with groups of the
  // same codes (10, 11, 40, ...) that are not the text's own.
  const Entity* own = &whole;
  Entity cut;
  const auto embedded = std::find_if(whole.groups.begin(), whole.groups.end(),
                                     [](const Group& g) { return g.code == 101; });
  if (embedded != whole.groups.end()) {
    cut.type = whole.type;
    cut.line = whole.line;
    cut.values = whole.values;
    cut.groups.assign(whole.groups.begin(), embedded);
    own = &cut;
  }
  const Entity& e = *own;
  PlacedMText m;
  RunError error = PointOf(x.file, e, 10, 0, &m.at);
  if (error.ok()) error = PointOf(x.file, e, 11, 0, &m.direction);
  if (error.ok()) error = PointOf(x.file, e, 210, 1, &m.normal);
  if (error.ok()) error = RealOf(x.file, e, 40, 0, &m.height);
  if (error.ok()) error = RealOf(x.file, e, 44, 1, &m.spacing);
  if (error.ok()) error = RealOf(x.file, e, 50, 0, &m.rotation);
  if (error.ok()) error = IntegerOf(x.file, e, 71, 1, &m.attachment);
  if (!error.ok()) return error;
  if (FindGroup(e, 210) == nullptr && FindGroup(e, 220) == nullptr) m.normal = {0, 0, 1, 0};
  m.has_direction = FindGroup(e, 11) != nullptr;
  m.style = TextOf(e, 7, "STANDARD");
  std::string content;
  for (const Group& g : e.groups) {
    if (g.code == 3) content += e.Value(g);
  }
  if (const Group* last = FindGroup(e, 1); last != nullptr) content += e.Value(*last);
  return WriteMText(x, look, m, content, ctx);
}

// An attribute or its definition, unless invisible.
RunError DrawAttribute(Exploder& x, const Entity& e, const Context& ctx) {
  int flags = 0;
  if (RunError error = IntegerOf(x.file, e, 70, 0, &flags); !error.ok()) return error;
  if (flags & 1) return {};
  EntityLook look;
  if (RunError error = LookOf(x, e, ctx, &look); !error.ok()) return error;
  // A definition outside a block shows its tag, as CAD programs show it.
  return DrawText(x, e, ctx, look, TextOf(e, e.type == "ATTDEF" ? 2 : 1));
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
  PlaceBulgedPoints(x, local, bulges, closed, m, &x.points);
  if (thickness != 0) {
    return DrawThickOutline(x, look, x.points, closed, ThicknessVector(m, thickness), ctx);
  }
  return WritePolyline3D(x, look, x.points, closed, ctx);
}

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
    std::vector<Point4> local;
    std::vector<long double> bulges;
    for (const Entity& v : c.parts) {
      int vertex_flags = 0;
      Point4 p;
      long double bulge = 0;
      if (error = IntegerOf(x.file, v, 70, 0, &vertex_flags); !error.ok()) return error;
      if (vertex_flags & 16) continue;  // a spline's frame point is not on the curve
      if (error = PointOf(x.file, v, 10, own.z, &p); !error.ok()) return error;
      // A fitted curve's own vertices (flag 8) are already on the curve.
      if (flat && (vertex_flags & 8) == 0) error = RealOf(x.file, v, 42, 0, &bulge);
      if (!error.ok()) return error;
      if (flat) p.z = own.z;
      local.push_back(p);
      bulges.push_back(flat ? bulge : 0);
    }
    const bool closed = (flags & 1) != 0;
    PlaceBulgedPoints(x, local, bulges, closed, m, &x.points);
    if (thickness != 0) {
      return DrawThickOutline(x, look, x.points, closed, ThicknessVector(m, thickness), ctx);
    }
    return WritePolyline3D(x, look, x.points, closed, ctx);
  }
  const long double zero[3] = {0, 0, 0};
  int m_count = 0, n_count = 0;
  if (error = IntegerOf(x.file, e, 71, 0, &m_count); error.ok()) {
    error = IntegerOf(x.file, e, 72, 0, &n_count);
  }
  if (!error.ok()) return error;
  if (!BeginEntity(w, "POLYLINE", look) || !WriteIntegerGroup(out, 66, 1)) return OutputError(x);
  if (error = WritePolylineOrigin(w, ctx.line); !error.ok()) return error;
  if (!WriteIntegerGroup(out, 70, flags & (polyface ? 64 : 49)) ||
      !WriteIntegerGroup(out, 71, m_count) || !WriteIntegerGroup(out, 72, n_count)) {
    return OutputError(x);
  }
  for (const Entity& v : c.parts) {
    int vertex_flags = 0;
    Point4 p;
    if (error = IntegerOf(x.file, v, 70, 0, &vertex_flags); !error.ok()) return error;
    const bool face_record = polyface && (vertex_flags & 64) == 0;
    if (!BeginEntity(w, "VERTEX", look, false)) return OutputError(x);
    if (face_record) {
      // Its indices name vertices; it has no place of its own.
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
    if (!WriteIntegerGroup(out, 70, polyface ? 192 : 64)) return OutputError(x);
  }
  if (!BeginEntity(w, "SEQEND", look, false)) return OutputError(x);
  return {};
}

// LEADER: its vertices (10, in the world) joined straight or, for a spline
// path (72 = 1), by the cubic through them. The arrowhead and the hook line
// come from its dimension style and are not drawn; its annotation is an
// entity of its own.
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
  Nurbs curve;
  if (path == 1 && vertices.size() > 2 && FitPointsCurve(vertices, nullptr, nullptr, &curve)) {
    long double reach = 0;
    for (const Point4& p : vertices) {
      const Point4 d{p.x - vertices[0].x, p.y - vertices[0].y, p.z - vertices[0].z, 0};
      reach = std::max(reach, std::sqrt(Dot3(d, d)));
    }
    x.points.clear();
    FlattenNurbs(curve, ToleranceFor(x, reach / 2), &x.points);
    return WritePolyline3D(x, look, x.points, false, ctx);
  }
  return WritePolyline3D(x, look, vertices, false, ctx);
}

// MLINE: each element of its style (73 of them) a 3D POLYLINE through
// vertex (11) + miter (13) × the element's first parameter (41 after each
// 74) at every vertex, closed when the multiline is (71 bit 2). The caps
// and the fill are told by its MLINESTYLE, an object this mode does not
// read, and are not drawn; an element's further parameters (where editing
// cut it) are passed over, so each element runs whole.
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
    const long double length = std::sqrt(Dot3(v.miter, v.miter));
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

// MULTILEADER, MLEADER (entities/mleader.h): each leader line a 3D
// POLYLINE to its branch's connection point, through the dogleg when it
// has one (the cubic through its points for a spline leader, leaving the
// arrowhead's tip along its first step and arriving along the dogleg's
// way), and its text as an MTEXT would be drawn. The arrowheads and any
// underline or frame come from its style and are not drawn; block content
// names its block by handle, which the block table does not keep, and is
// left out.
RunError DrawMultiLeader(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look) {
  MultiLeader m;
  if (RunError error = ReadMultiLeader(x.file, e, &m); !error.ok()) return error;
  // The content first, then the leaders, as CAD programs explode it.
  if (m.text.present) {
    PlacedMText placed;
    placed.at = m.text.at;
    placed.direction = m.text.direction;
    placed.has_direction = true;
    placed.normal = m.text.normal;
    placed.height = m.text.height;
    placed.spacing = m.text.spacing;
    placed.rotation = m.text.rotation * (180 / kPi);
    placed.attachment = m.text.attachment;
    if (RunError error = WriteMText(x, look, placed, m.text.content, ctx); !error.ok()) {
      return error;
    }
  }
  for (const MLeaderBranch& branch : m.branches) {
    for (const MLeaderLine& line : branch.lines) {
      std::vector<Point4> path = LeaderLinePath(m, branch, line);
      if (path.size() < 2) continue;
      for (Point4& p : path) p = Apply(ctx.to_world, p);
      Nurbs curve;
      const Point4 start = {path[1].x - path[0].x, path[1].y - path[0].y, path[1].z - path[0].z, 0};
      const size_t n = path.size();
      const Point4 end = branch.horizontal
                             ? ApplyToVector(ctx.to_world, branch.dogleg_vector)
                             : Point4{path[n - 1].x - path[n - 2].x, path[n - 1].y - path[n - 2].y,
                                      path[n - 1].z - path[n - 2].z, 0};
      if (m.leader_type == 2 && FitPointsCurve(path, &start, &end, &curve)) {
        long double reach = 0;
        for (const Point4& p : path) {
          const Point4 d{p.x - path[0].x, p.y - path[0].y, p.z - path[0].z, 0};
          reach = std::max(reach, std::sqrt(Dot3(d, d)));
        }
        x.points.clear();
        FlattenNurbs(curve, ToleranceFor(x, reach / 2), &x.points);
        path = x.points;
      }
      if (RunError error = WritePolyline3D(x, look, path, false, ctx); !error.ok()) return error;
    }
  }
  if (m.has_block) LeaveOut(x, e.type + " block content", "its block is named by handle only");
  return {};
}

// IMAGE, WIPEOUT: the frame of what they show, a closed 3D POLYLINE. With
// clipping on (280 = 1) it is the clip boundary (14/24 in pixels: two
// opposite corners for a rectangle, 71 = 1, else a polygon), otherwise the
// whole picture. Pixel (i, j) has its centre at insertion (10) + U (11) ×
// (i + ½) + V (12) × (rows − j − ½): rows (23) count down from the top,
// and the picture's corners lie at −½ and size − ½. The picture itself, or
// what a wipeout hides, is not drawn; an inverted clip (290 = 1) still
// draws its boundary.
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

// Whether two points of a hatch's path are one: within a billionth of
// their size.
bool Meets(const Point4& a, const Point4& b) {
  const Point4 d{b.x - a.x, b.y - a.y, b.z - a.z, 0};
  const long double size = 1 + std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z);
  return std::sqrt(Dot3(d, d)) <= 1e-9L * size;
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
    long double reach = 0;
    for (Point4& p : curve.control) {
      p = Apply(m, p);
      const Point4 d{p.x - curve.control[0].x, p.y - curve.control[0].y, p.z - curve.control[0].z,
                     0};
      reach = std::max(reach, std::sqrt(Dot3(d, d)));
    }
    FlattenNurbs(curve, ToleranceFor(x, reach / 2), piece);
  }
}

// HATCH, MPOLYGON: each boundary path a closed 3D POLYLINE in the hatch's
// OCS, its edges one after the other. An edge written end first is turned
// round; a gap between edges is bridged straight, as read. Fills and
// patterns are not drawn.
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

// Draws the entities the walk brings, block references expanded already.
class ExplodeSink : public EntitySink {
 public:
  explicit ExplodeSink(Exploder* x) : x_(*x) {}
  RunError Draw(const Compound& c, const Placement& ctx) override;
  void Header(const Entity& header) override;

 private:
  Exploder& x_;
};

RunError ExplodeSink::Draw(const Compound& c, const Placement& ctx) {
  Exploder& x = x_;
  const Entity& e = c.head;
  const std::string& type = e.type;
  if (type == "ATTRIB" || type == "ATTDEF") return DrawAttribute(x, e, ctx);
  EntityLook look;
  if (RunError error = LookOf(x, e, ctx, &look); !error.ok()) return error;
  if (type == "LINE" || type == "3DLINE") return DrawLine(x, e, ctx, look);
  if (type == "POINT") return DrawPoint(x, e, ctx, look);
  if (type == "3DFACE") return DrawFace(x, e, ctx, look, false);
  if (type == "SOLID" || type == "TRACE") return DrawFace(x, e, ctx, look, true);
  if (type == "CIRCLE") return DrawCircle(x, e, ctx, look, false);
  if (type == "ARC") return DrawCircle(x, e, ctx, look, true);
  if (type == "ELLIPSE") return DrawEllipse(x, e, ctx, look);
  if (type == "SPLINE" || type == "HELIX") return DrawSpline(x, e, ctx, look);
  if (type == "TEXT") return DrawText(x, e, ctx, look, TextOf(e, 1));
  if (type == "MTEXT") return DrawMText(x, e, ctx, look);
  if (type == "LWPOLYLINE") return DrawLwPolyline(x, e, ctx, look);
  if (type == "POLYLINE") return DrawPolyline(x, c, ctx, look);
  if (type == "MESH") return DrawMesh(x, e, ctx, look);
  if (type == "LEADER") return DrawLeader(x, e, ctx, look);
  if (type == "HATCH" || type == "MPOLYGON") return DrawHatch(x, e, ctx, look);
  if (type == "MLINE") return DrawMLine(x, e, ctx, look);
  if (type == "MULTILEADER" || type == "MLEADER") return DrawMultiLeader(x, e, ctx, look);
  if (type == "IMAGE" || type == "WIPEOUT") return DrawImageFrame(x, e, ctx, look);
  LeaveOut(x, type, LeftOutReason(type));
  return {};
}

// The diagonal of the header's $EXTMIN to $EXTMAX, or 0 when the header
// has no such pair or an empty one (min above max, as a new drawing's).
long double HeaderDiagonal(const Exploder& x, const Entity& header) {
  long double corner[2][3] = {{0, 0, 0}, {0, 0, 0}};
  int found = 0;
  int which = -1;
  for (const Group& g : header.groups) {
    const std::string_view value = TrimmedValue(header.Value(g));
    if (g.code == 9) {
      which = value == "$EXTMIN" ? 0 : value == "$EXTMAX" ? 1 : -1;
    } else if (which >= 0 && (g.code == 10 || g.code == 20 || g.code == 30)) {
      long double v = 0;
      if (!ReadReal(x.file, header, g, &v).ok()) return 0;
      corner[which][g.code / 10 - 1] = v;
      found |= 1 << which;
    }
  }
  if (found != 3) return 0;
  long double sum = 0;
  for (int k = 0; k < 3; ++k) {
    const long double d = corner[1][k] - corner[0][k];
    if (!(d >= 0)) return 0;
    sum += d * d;
  }
  const long double diagonal = std::sqrt(sum);
  return std::isfinite(diagonal) ? diagonal : 0;
}

// How much the projection lengthens a world distance at most: the largest
// singular value of its linear part (taken as parallel), by power
// iteration on AᵀA.
long double ProjectionStretch(const ProjectionSetup& setup) {
  ProjectionSetup flat = setup;
  const long double length =
      std::sqrt(setup.eye.x * setup.eye.x + setup.eye.y * setup.eye.y + setup.eye.z * setup.eye.z);
  flat.parallel = true;
  flat.sight = {setup.eye.x / length, setup.eye.y / length, setup.eye.z / length, 0};
  const PointKernel kernel = MakePointKernel(flat);
  long double origin[3], a[3][3];
  if (TransformPoint(flat, kernel, {0, 0, 0, 1}, origin) != ProjectionStatus::kOk) return 1;
  for (int k = 0; k < 3; ++k) {
    Point4 e{0, 0, 0, 1};
    Component(e, k + 1) = 1;
    long double out[3];
    if (TransformPoint(flat, kernel, e, out) != ProjectionStatus::kOk) return 1;
    for (int r = 0; r < 3; ++r) a[r][k] = out[r] - origin[r];
  }
  long double v[3] = {1, 0.5L, 0.25L}, norm = 1;
  for (int i = 0; i < 100; ++i) {
    long double av[3], atav[3];
    for (int r = 0; r < 3; ++r) av[r] = a[r][0] * v[0] + a[r][1] * v[1] + a[r][2] * v[2];
    for (int c = 0; c < 3; ++c) atav[c] = a[0][c] * av[0] + a[1][c] * av[1] + a[2][c] * av[2];
    norm = std::sqrt(atav[0] * atav[0] + atav[1] * atav[1] + atav[2] * atav[2]);
    if (!(norm > 0)) return 1;
    for (int c = 0; c < 3; ++c) v[c] = atav[c] / norm;
  }
  return std::max(1.0L, std::sqrt(norm));
}

void ExplodeSink::Header(const Entity& header) {
  // A tolerance given is kept; else the drawing's own size sets it.
  if (!x_.tolerance_given) x_.tolerance = HeaderDiagonal(x_, header) * kToleranceShare / x_.stretch;
}

}  // namespace

RunError ExplodeDrawing(LineReader& in, TextFile& scratch, OutputBuffer& out,
                        const ProjectionSetup& setup, ExplodeSummary* summary,
                        long double tolerance) {
  OutputBuffer scratch_out;
  InitOutputBuffer(&scratch_out, &scratch, out.capacity);
  BlockTable blocks;
  CarriedTables tables;
  Exploder x;
  x.file = in.file->name;
  x.summary = summary;
  x.writer.out = &scratch_out;
  x.writer.setup = &setup;
  x.writer.kernel = MakePointKernel(setup);
  x.writer.file = x.file;
  // A tolerance is asked of the written drawing; curves are cut in the
  // world, where the projection may make a distance longer.
  x.stretch = ProjectionStretch(setup);
  x.tolerance = tolerance / x.stretch;
  x.tolerance_given = tolerance > 0;
  ExplodeSink sink(&x);
  RunError error = WalkDrawing(in, &tables, &blocks, sink, summary);
  if (!error.ok()) return error;
  if (!FlushOutput(scratch_out)) return scratch_out.error;
  summary->entities_written = x.writer.entities;

  if (error = WriteR12Preamble(out, tables, x.writer); !error.ok()) return error;
  if (error = CopyScratchFile(scratch, out); !error.ok()) return error;
  if (!WriteTextGroup(out, 0, "ENDSEC") || !WriteTextGroup(out, 0, "EOF")) return out.error;
  return {};
}

RunError ExplodeTextFiles(TextFile& input, TextFile& output, const ProjectionSetup& setup,
                          bool (*on_read)(void* context, uint64_t bytes_read), void* context,
                          ExplodeSummary* summary, long double tolerance) {
  TextFile scratch;
  RunError error = CreateScratchFile(&scratch);
  if (!error.ok()) return error;
  LineReader reader;
  InitLineReader(&reader, &input);
  reader.on_read = on_read;
  reader.on_read_context = context;
  OutputBuffer out;
  InitOutputBuffer(&out, &output);
  error = ExplodeDrawing(reader, scratch, out, setup, summary, tolerance);
  if (!FlushOutput(out) && error.ok()) error = out.error;
  (void)CloseTextFile(&scratch);  // read back already: a failed close loses nothing
  return error;
}

std::string DescribeExplodeSummary(const ExplodeSummary& summary) {
  std::string text = std::to_string(summary.entities_read) + " entities read, " +
                     std::to_string(summary.entities_written) + " written, " +
                     std::to_string(summary.blocks_expanded) + " blocks expanded";
  for (const auto& [what, count] : summary.outlined) {
    const char* how = what == "IMAGE"     ? " reduced to their frames: pictures are not drawn"
                      : what == "WIPEOUT" ? " reduced to their frames: what they hide is drawn"
                                          : " reduced to their outlines: fills and patterns are "
                                            "not drawn";
    text += "; " + std::to_string(count) + " " + what + how;
  }
  for (const auto& [what, left] : summary.left_out) {
    text += "; " + std::to_string(left.count) + " " + what + " left out: " + left.reason;
  }
  if (summary.block_bytes > (256ULL << 20)) {
    text += "; the blocks took " + std::to_string(summary.block_bytes >> 20) + " MB of memory";
  }
  return text;
}

}  // namespace obl
