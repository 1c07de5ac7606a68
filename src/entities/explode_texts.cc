#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "conversion/pass_errors.h"
#include "entities/exploder.h"
#include "entities/mleader.h"
#include "entities/mtext.h"
#include "numbers/number_text.h"
#include "projection/point_kernel.h"

namespace obl {

// Texts, attributes, multi-line texts and multileaders, turned with the
// picture.

namespace {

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
  const long double length = Length(v);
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
// along that angle, which is the same mirror image. text is in the
// output's code page already.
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
      (t.oblique != 0 && !WriteRealGroup(out, 51, t.oblique)) || !WriteInputName(w, 7, t.style) ||
      (generation != 0 && !WriteIntegerGroup(out, 71, generation)) ||
      (t.horizontal != 0 && !WriteIntegerGroup(out, 72, t.horizontal)) ||
      (t.aligned && !WriteProjectedPoint(w, 11, align)) ||
      (t.vertical != 0 && !WriteIntegerGroup(out, 73, t.vertical))) {
    return OutputError(x);
  }
  return {};
}

}  // namespace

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
  if (!IsIdentity(m)) t.height *= Length(t.up);
  t.at = Apply(m, at);
  t.align = Apply(m, align);
  t.aligned = t.horizontal != 0 || t.vertical != 0;
  t.style = TextOf(e, 7, "STANDARD");
  return WriteText(x, look, t, OutputText(x.writer.text, text), ctx);
}

namespace {

// A multi-line text placed in its block: insertion point, direction and
// normal as MTEXT has them (its direction in the coordinates of its block).
struct PlacedMText {
  Point4 at, direction, normal{0, 0, 1, 0};
  bool has_direction = false;                         // else it runs at rotation in its OCS
  long double height = 0, spacing = 1, rotation = 0;  // rotation in degrees
  int attachment = 1;
  std::string style = "STANDARD";
};

// Writes content (as the input has it) as one TEXT a line (see
// entities/mtext.h). It is decoded before it is split: a byte of a
// double-byte character may be a backslash.
RunError WriteMText(Exploder& x, const EntityLook& look, const PlacedMText& m,
                    std::string_view content, const Context& ctx) {
  const Affine ocs = OcsToWorld(m.normal.x, m.normal.y, m.normal.z);
  const Point4 normal = ApplyToVector(ocs, {0, 0, 1, 0});
  // The direction in the text's plane, of unit length.
  Point4 direction = m.direction;
  long double along = Dot(direction, normal);
  direction = {direction.x - along * normal.x, direction.y - along * normal.y,
               direction.z - along * normal.z, 0};
  long double length = Length(direction);
  if (!m.has_direction || length == 0) {
    const long double r = m.rotation * (kPi / 180);
    direction = ApplyToVector(ocs, {std::cos(r), std::sin(r), 0, 0});
    length = 1;
  }
  direction = {direction.x / length, direction.y / length, direction.z / length, 0};
  const Point4 up = Cross(normal, direction);
  const std::vector<std::string> lines = MTextLines(DecodeText(x.writer.text, content));

  WorldText t;
  t.direction = ApplyToVector(ctx.to_world, direction);
  t.up = ApplyToVector(ctx.to_world, up);
  t.height = m.height;
  if (!IsIdentity(ctx.to_world)) {
    t.height *= Length(t.up);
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
    const std::string text = EncodeText(x.writer.text, lines[k]);
    if (RunError error = WriteText(x, look, t, text, ctx); !error.ok()) return error;
  }
  return {};
}

}  // namespace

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

RunError DrawAttribute(Exploder& x, const Entity& e, const Context& ctx) {
  int flags = 0;
  if (RunError error = IntegerOf(x.file, e, 70, 0, &flags); !error.ok()) return error;
  if (flags & 1) return {};
  EntityLook look;
  if (RunError error = LookOf(x, e, ctx, &look); !error.ok()) return error;
  // A definition outside a block shows its tag, as CAD programs show it.
  return DrawText(x, e, ctx, look, TextOf(e, e.type == "ATTDEF" ? 2 : 1));
}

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
        x.points.clear();
        FlattenNurbs(curve, ToleranceThrough(x, path), &x.points);
        path = x.points;
      }
      if (RunError error = WritePolyline3D(x, look, path, false, ctx); !error.ok()) return error;
    }
  }
  if (m.has_block)
    LeaveOut(x, e.type + " block content", "its block is named by handle only",
             "their blocks are named by handle only");
  return {};
}

}  // namespace obl
