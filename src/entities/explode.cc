#include "entities/explode.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "entities/block_table.h"
#include "entities/drawing_walk.h"
#include "entities/exploder.h"
#include "entities/r12_tables.h"
#include "entities/r12_writer.h"
#include "platform/scratch_file.h"
#include "projection/point_kernel.h"

namespace obl {
namespace {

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
      {"REPEAT", "it marks an AutoCAD 2 repetition, whose entities are drawn once"},
      {"ENDREP",
       "the copies of an AutoCAD 2 repetition are not drawn: their layout is "
       "not documented"},
      {"OLEFRAME", "embedded objects cannot be drawn"},
      {"OLE2FRAME", "embedded objects cannot be drawn"},
      {"TOLERANCE", "tolerance frames are not drawn yet"},
      {"ACAD_PROXY_ENTITY", "it holds no proxy graphics"},
  };
  for (const auto& [name, reason] : kReasons) {
    if (type == name) return reason;
  }
  if (type.find("SURFACE") != std::string::npos) return "ACIS solids cannot be read";
  return "not drawn by this mode";
}

// Draws the entities the walk brings, block references expanded already.
class ExplodeSink : public EntitySink {
 public:
  ExplodeSink(Exploder* x, TextFile* scratch) : x_(*x), scratch_(*scratch) {}
  RunError Draw(const Compound& c, const Placement& ctx) override;
  void Header(const Entity& header) override;

 private:
  RunError DrawEntity(const Compound& c, const Placement& ctx);
  Exploder& x_;
  TextFile& scratch_;
  bool names_reserved_ = false;  // the tables are read before the first entity
};

// An entity with a fault of its own is left out whole: what it had
// written goes again, and so does its part of the extents.
RunError ExplodeSink::Draw(const Compound& c, const Placement& ctx) {
  R12Writer& w = x_.writer;
  if (!names_reserved_) {
    ReserveR12Names(w, *x_.tables);
    names_reserved_ = true;
  }
  const uint64_t at = w.out->bytes_written + w.out->used;
  const uint64_t entities = w.entities, floored = x_.summary->tolerance_floored;
  const bool had_extents = w.has_extents;
  long double min[3], max[3];
  std::copy(w.min, w.min + 3, min);
  std::copy(w.max, w.max + 3, max);
  RunError error = DrawEntity(c, ctx);
  if (!IsEntityFault(error)) return error;
  if (RunError cut = TruncateScratchOutput(scratch_, *w.out, at); !cut.ok()) return cut;
  w.entities = entities;
  x_.summary->tolerance_floored = floored;
  w.has_extents = had_extents;
  std::copy(min, min + 3, w.min);
  std::copy(max, max + 3, w.max);
  LeaveOutBad(x_.summary, c.head.type, error);
  return {};
}

RunError ExplodeSink::DrawEntity(const Compound& c, const Placement& ctx) {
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
  // What this mode does not know may bring its own picture.
  bool found = false;
  if (RunError error = DrawProxyGraphics(x, e, ctx, look, &found); !error.ok() || found) {
    return error;
  }
  // Each reason is said of every entity of its kind, so it fits one or
  // more; only a REPEAT's is its own.
  const std::string reason = LeftOutReason(type);
  if (type == "REPEAT") {
    LeaveOut(x, type, reason, "they mark AutoCAD 2 repetitions, whose entities are drawn once");
  } else {
    LeaveOut(x, type, reason);
  }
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
  const long double length = Length(setup.eye);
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
  for (size_t i = 0; i + 1 < header.groups.size(); ++i) {
    const Group& g = header.groups[i];
    if (g.code == 9 && TrimmedValue(header.Value(g)) == "$ACADVER") {
      x_.version = TrimmedValue(header.Value(header.groups[i + 1]));
    }
  }
  // A tolerance given is kept; else the drawing's own size sets it.
  if (!x_.tolerance_given) x_.tolerance = HeaderDiagonal(x_, header) * kToleranceShare / x_.stretch;
}

}  // namespace

RunError ExplodeDrawing(LineReader& in, TextFile& scratch, OutputBuffer& out,
                        const ProjectionSetup& setup, ExplodeSummary* summary,
                        long double tolerance, uint64_t max_entities) {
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
  x.tables = &tables;
  ExplodeSink sink(&x, &scratch);
  RunError error =
      WalkDrawing(in, &tables, &blocks, sink, summary, false, &x.writer.text, max_entities);
  if (!error.ok()) return error;
  if (!FlushOutput(scratch_out)) return scratch_out.error;
  summary->entities_written = x.writer.entities;

  if (error = WriteR12Preamble(out, tables, x.writer); !error.ok()) return error;
  for (int kind = 0; kind < 3; ++kind) summary->renamed[kind] = x.writer.names[kind].changed;
  if (error = CopyScratchFile(scratch, out); !error.ok()) return error;
  if (!WriteTextGroup(out, 0, "ENDSEC") || !WriteTextGroup(out, 0, "EOF")) return out.error;
  return {};
}

RunError ExplodeTextFiles(TextFile& input, TextFile& output, const ProjectionSetup& setup,
                          bool (*on_read)(void* context, uint64_t bytes_read), void* context,
                          ExplodeSummary* summary, long double tolerance, uint64_t max_entities) {
  TextFile scratch;
  RunError error = CreateScratchFile(&scratch);
  if (!error.ok()) return error;
  LineReader reader;
  InitLineReader(&reader, &input);
  reader.on_read = on_read;
  reader.on_read_context = context;
  OutputBuffer out;
  InitOutputBuffer(&out, &output);
  error = ExplodeDrawing(reader, scratch, out, setup, summary, tolerance, max_entities);
  if (!FlushOutput(out) && error.ok()) error = out.error;
  (void)CloseTextFile(&scratch);  // read back already: a failed close loses nothing
  return error;
}

namespace {

// "1 entity", "2 entities": a count with its noun, one or more.
std::string Counted(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What became of the entities of a type drawn as less than they are, of
// one and of more.
std::pair<const char*, const char*> OutlinedHow(const std::string& type) {
  if (type == "IMAGE") {
    return {"reduced to its frame: its picture is not drawn",
            "reduced to their frames: their pictures are not drawn"};
  }
  if (type == "WIPEOUT") {
    return {"reduced to its frame: what it hides is drawn",
            "reduced to their frames: what they hide is drawn"};
  }
  if (type == "POLYLINE") {
    return {"mesh drawn as its frame: its fitted vertices do not fill its surface density",
            "meshes drawn as their frames: their fitted vertices do not fill their surface "
            "densities"};
  }
  return {"reduced to its outline: its fill and pattern are not drawn",
          "reduced to their outlines: their fills and patterns are not drawn"};
}

// A name for what is left out: a type stays as it is ("2 INSERT"), a noun
// takes its plural.
std::string LeftOutName(const std::string& what, uint64_t count) {
  const std::string entity = " entity";
  if (count != 1 && what.size() > entity.size() &&
      what.compare(what.size() - entity.size(), entity.size(), entity) == 0) {
    return what.substr(0, what.size() - entity.size()) + " entities";
  }
  return what;
}

}  // namespace

std::string DescribeExplodeSummary(const ExplodeSummary& summary) {
  std::string text = Counted(summary.entities_read, "entity", "entities") + " read, " +
                     std::to_string(summary.entities_written) + " written, " +
                     Counted(summary.blocks_expanded, "block", "blocks") + " expanded";
  for (const auto& [what, count] : summary.outlined) {
    const auto [one, many] = OutlinedHow(what);
    text += "; " + std::to_string(count) + " " + LeftOutName(what, count) + " " +
            (count == 1 ? one : many);
  }
  for (const auto& [what, left] : summary.left_out) {
    text += "; " + std::to_string(left.count) + " " + LeftOutName(what, left.count) +
            " left out: " + (left.count == 1 ? left.reason : left.reasons);
  }
  if (const std::string bad = DescribeBadEntities(summary); !bad.empty()) text += "; " + bad;
  static const char* const kNameKinds[] = {"layer", "linetype", "style"};
  for (int kind = 0; kind < 3; ++kind) {
    const auto& renamed = summary.renamed[kind];
    if (renamed.empty()) continue;
    text += "; " + std::to_string(renamed.size()) + " " + kNameKinds[kind] +
            (renamed.size() == 1 ? " name" : " names") + " changed for R12: ";
    for (size_t i = 0; i < renamed.size() && i < 3; ++i) {
      text += (i > 0 ? ", \"" : "\"") + PrintableText(renamed[i].first) + "\" as " +
              PrintableText(renamed[i].second);
    }
    if (renamed.size() > 3) text += ", ...";
  }
  if (summary.tolerance_floored > 0) {
    const uint64_t n = summary.tolerance_floored;
    text += "; " + std::to_string(n) + (n == 1 ? " curve" : " curves") +
            " drawn to a millionth of " + (n == 1 ? "its" : "their") +
            " size: --tolerance is finer";
  }
  if (summary.block_bytes > (256ULL << 20)) {
    text += "; the blocks took " + std::to_string(summary.block_bytes >> 20) + " MB of memory";
  }
  return text;
}

}  // namespace obl
