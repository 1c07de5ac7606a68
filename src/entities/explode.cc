#include "entities/explode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "entities/block_table.h"
#include "entities/drawing_walk.h"
#include "entities/dxf_groups.h"
#include "entities/r12_tables.h"
#include "entities/r12_writer.h"
#include "entities/transform.h"
#include "platform/scratch_file.h"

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
};

// Why each kind of entity this mode does not draw is left out.
const char* LeftOutReason(const std::string& type) {
  static const std::pair<const char*, const char*> kReasons[] = {
      {"3DSOLID", "ACIS solids cannot be read"},
      {"BODY", "ACIS solids cannot be read"},
      {"REGION", "ACIS solids cannot be read"},
      {"SURFACE", "ACIS solids cannot be read"},
      {"HATCH", "hatches are not drawn yet"},
      {"MTEXT", "multi-line texts are not drawn yet"},
      {"ELLIPSE", "curves are not drawn yet"},
      {"SPLINE", "curves are not drawn yet"},
      {"HELIX", "curves are not drawn yet"},
      {"SHAPE", "shapes need their shape file"},
      {"VIEWPORT", "viewports are no geometry"},
      {"RAY", "infinite lines have no end to project"},
      {"XLINE", "infinite lines have no end to project"},
      {"IMAGE", "images cannot be drawn"},
      {"WIPEOUT", "images cannot be drawn"},
      {"PDFUNDERLAY", "underlays cannot be drawn"},
      {"DWFUNDERLAY", "underlays cannot be drawn"},
      {"DGNUNDERLAY", "underlays cannot be drawn"},
      {"OLEFRAME", "embedded objects cannot be drawn"},
      {"OLE2FRAME", "embedded objects cannot be drawn"},
      {"ACAD_TABLE", "tables are not drawn yet"},
      {"LEADER", "leaders are not drawn yet"},
      {"MULTILEADER", "leaders are not drawn yet"},
      {"MLEADER", "leaders are not drawn yet"},
      {"TOLERANCE", "tolerance frames are not drawn yet"},
      {"MESH", "meshes are not drawn yet"},
      {"MLINE", "multilines are not drawn yet"},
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

RunError DrawLine(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look) {
  long double z = 0;
  Point4 a, b;
  RunError error = Elevation(x, e, &z);
  if (error.ok()) error = PointOf(x.file, e, 10, z, &a);
  if (error.ok()) error = PointOf(x.file, e, 11, z, &b);
  if (!error.ok()) return error;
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
  if (error.ok() && !planar) error = IntegerOf(x.file, e, 70, 0, &flags);
  if (!error.ok()) return error;
  if (planar) std::swap(corner[2], corner[3]);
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
  if (!error.ok()) return error;
  CirclePoints(centre, radius, start, end, arc, m, &x.points);
  return WritePolyline3D(x, look, x.points, !arc, ctx);
}

RunError DrawText(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look,
                  const std::string& text) {
  Affine m;
  long double z = 0, height = 0, rotation = 0, width = 1, oblique = 0;
  Point4 at, align;
  int generation = 0, horizontal = 0, vertical = 0;
  RunError error = OcsOf(x, e, ctx, &m);
  if (error.ok()) error = Elevation(x, e, &z);
  if (error.ok()) error = PointOf(x.file, e, 10, z, &at);
  if (error.ok()) error = PointOf(x.file, e, 11, at.z, &align);
  if (error.ok()) error = RealOf(x.file, e, 40, 0, &height);
  if (error.ok()) error = RealOf(x.file, e, 50, 0, &rotation);
  if (error.ok()) error = RealOf(x.file, e, 41, 1, &width);
  if (error.ok()) error = RealOf(x.file, e, 51, 0, &oblique);
  if (error.ok()) error = IntegerOf(x.file, e, 71, 0, &generation);
  if (error.ok()) error = IntegerOf(x.file, e, 72, 0, &horizontal);
  // An attribute keeps its vertical alignment in 74, a text in 73.
  if (error.ok()) error = IntegerOf(x.file, e, e.type == "TEXT" ? 73 : 74, 0, &vertical);
  if (!error.ok()) return error;
  if (!IsIdentity(m)) {
    // The text keeps its drawing direction and its height in the world.
    const long double r = rotation * (kPi / 180);
    const Point4 direction = ApplyToVector(m, {std::cos(r), std::sin(r), 0, 0});
    const Point4 up = ApplyToVector(m, {-std::sin(r), std::cos(r), 0, 0});
    rotation = std::atan2(direction.y, direction.x) * (180 / kPi);
    height *= std::sqrt(up.x * up.x + up.y * up.y + up.z * up.z);
  }
  const std::string style = TextOf(e, 7, "STANDARD");
  R12Writer& w = x.writer;
  OutputBuffer& out = *w.out;
  w.styles.insert(style);
  if (!BeginEntity(w, "TEXT", look)) return OutputError(x);
  if (error = WritePoint(w, 10, Apply(m, at), ctx.line); !error.ok()) return error;
  if (!WriteRealGroup(out, 40, height) || !WriteTextGroup(out, 1, text) ||
      (rotation != 0 && !WriteRealGroup(out, 50, rotation)) ||
      (width != 1 && !WriteRealGroup(out, 41, width)) ||
      (oblique != 0 && !WriteRealGroup(out, 51, oblique)) || !WriteTextGroup(out, 7, style) ||
      (generation != 0 && !WriteIntegerGroup(out, 71, generation)) ||
      (horizontal != 0 && !WriteIntegerGroup(out, 72, horizontal))) {
    return OutputError(x);
  }
  if (horizontal != 0 || vertical != 0) {
    if (error = WritePoint(w, 11, Apply(m, align), ctx.line); !error.ok()) return error;
  }
  if (vertical != 0 && !WriteIntegerGroup(out, 73, vertical)) return OutputError(x);
  return {};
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
  RunError error = OcsOf(x, e, ctx, &m);
  if (error.ok()) error = Elevation(x, e, &z);
  if (error.ok()) error = IntegerOf(x.file, e, 70, 0, &flags);
  if (!error.ok()) return error;
  std::vector<Point4>& points = x.points;
  points.clear();
  for (const Group& g : e.groups) {
    if (g.code == 10) {
      points.push_back({0, 0, z, 1});
      if (error = ReadReal(x.file, e, g, &points.back().x); !error.ok()) return error;
    } else if (g.code == 20 && !points.empty()) {
      if (error = ReadReal(x.file, e, g, &points.back().y); !error.ok()) return error;
    }
  }
  for (Point4& p : points) p = Apply(m, p);
  return WritePolyline3D(x, look, points, (flags & 1) != 0, ctx);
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
    long double z = 0;
    if (error = Elevation(x, e, &z); error.ok()) error = PointOf(x.file, e, 10, z, &own);
    if (error.ok() && flat) error = OcsOf(x, e, ctx, &m);
    if (!error.ok()) return error;
    std::vector<Point4>& points = x.points;
    points.clear();
    for (const Entity& v : c.parts) {
      int vertex_flags = 0;
      Point4 p;
      if (error = IntegerOf(x.file, v, 70, 0, &vertex_flags); !error.ok()) return error;
      if (vertex_flags & 16) continue;  // a spline's frame point is not on the curve
      if (error = PointOf(x.file, v, 10, own.z, &p); !error.ok()) return error;
      if (flat) p.z = own.z;
      points.push_back(Apply(m, p));
    }
    return WritePolyline3D(x, look, points, (flags & 1) != 0, ctx);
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

// Draws the entities the walk brings, block references expanded already.
class ExplodeSink : public EntitySink {
 public:
  explicit ExplodeSink(Exploder* x) : x_(*x) {}
  RunError Draw(const Compound& c, const Placement& ctx) override;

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
  if (type == "TEXT") return DrawText(x, e, ctx, look, TextOf(e, 1));
  if (type == "LWPOLYLINE") return DrawLwPolyline(x, e, ctx, look);
  if (type == "POLYLINE") return DrawPolyline(x, c, ctx, look);
  LeaveOut(x, type, LeftOutReason(type));
  return {};
}

}  // namespace

RunError ExplodeDrawing(LineReader& in, TextFile& scratch, OutputBuffer& out,
                        const ProjectionSetup& setup, ExplodeSummary* summary) {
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
                          ExplodeSummary* summary) {
  TextFile scratch;
  RunError error = CreateScratchFile(&scratch);
  if (!error.ok()) return error;
  LineReader reader;
  InitLineReader(&reader, &input);
  reader.on_read = on_read;
  reader.on_read_context = context;
  OutputBuffer out;
  InitOutputBuffer(&out, &output);
  error = ExplodeDrawing(reader, scratch, out, setup, summary);
  if (!FlushOutput(out) && error.ok()) error = out.error;
  (void)CloseTextFile(&scratch);  // read back already: a failed close loses nothing
  return error;
}

std::string DescribeExplodeSummary(const ExplodeSummary& summary) {
  std::string text = std::to_string(summary.entities_read) + " entities read, " +
                     std::to_string(summary.entities_written) + " written, " +
                     std::to_string(summary.blocks_expanded) + " blocks expanded";
  for (const auto& [what, left] : summary.left_out) {
    text += "; " + std::to_string(left.count) + " " + what + " left out: " + left.reason;
  }
  if (summary.block_bytes > (256ULL << 20)) {
    text += "; the blocks took " + std::to_string(summary.block_bytes >> 20) + " MB of memory";
  }
  return text;
}

}  // namespace obl
