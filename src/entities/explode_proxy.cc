#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "entities/block_table.h"
#include "entities/exploder.h"
#include "entities/proxy_graphics.h"
#include "entities/true_colour.h"

namespace obl {

// Proxy graphics: the pictures of entities this mode does not know, drawn
// through the same writers as the entities they stand for.

namespace {

// The look of a primitive: what the stream set, else the entity's own.
// A layer or linetype index the tables do not have keeps the one before.
EntityLook PrimitiveLook(const Exploder& x, const ProxyLook& p, const EntityLook& own,
                         const Context& ctx) {
  EntityLook look = own;
  if (x.tables != nullptr && p.layer >= 0 &&
      static_cast<uint64_t>(p.layer) < x.tables->layers.size()) {
    look.layer = x.tables->layers[static_cast<size_t>(p.layer)].name;
    if (look.layer.empty()) look.layer = "0";
    if (ctx.in_block && look.layer == "0") look.layer = ctx.look.layer;
  }
  if (p.has_true_colour) {
    look.colour = NearestAci(p.true_colour);
  } else if (p.colour > 0) {
    look.colour = p.colour;
  }  // 0, BYBLOCK: the entity is the block of its graphics
  if (x.tables != nullptr && p.linetype >= 0 &&
      static_cast<uint64_t>(p.linetype) < x.tables->linetypes.size()) {
    const std::string& name = x.tables->linetypes[static_cast<size_t>(p.linetype)].name;
    const std::string key = BlockKey(name);
    look.linetype = key == "BYLAYER" ? "" : key == "BYBLOCK" ? own.linetype : name;
  }
  return look;
}

// A number as text that reads back as the same long double.
std::string Exact(long double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.21Lg", v);
  return text;
}

// Text as R12 keeps it: ASCII, every other character as \U+XXXX.
std::string EscapedText(const std::string& utf8) {
  std::string text;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      text += static_cast<char>(c);
      ++i;
      continue;
    }
    const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    uint32_t code = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + static_cast<size_t>(k) < utf8.size(); ++k) {
      code = code << 6 | (static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]) & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    char escape[16];
    std::snprintf(escape, sizeof escape, "\\U+%04X", static_cast<unsigned>(code));
    text += escape;
  }
  return text;
}

// A value line holds no line end: control characters (a stream's text may
// hold any byte but zero) are written as DXF writes them, ^ and the
// character 64 places on (^J for a line feed).
std::string CaretEscaped(std::string text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20) continue;
    text[i] = static_cast<char>(c + 64);
    text.insert(i, 1, '^');
    ++i;
  }
  return text;
}

// The style whose font is the text's font file, else STANDARD.
std::string StyleOfFont(const Exploder& x, const std::string& font) {
  if (x.tables == nullptr || font.empty()) return "STANDARD";
  const std::string key = BlockKey(font);
  for (const TableEntry& style : x.tables->styles) {
    if (BlockKey(style.font) == key) return style.name;
  }
  return "STANDARD";
}

// A text primitive as the TEXT entity it is, drawn by the TEXT path: its
// position and direction brought into the OCS of its normal.
RunError DrawProxyText(Exploder& x, const ProxyText& t, const Context& ctx, const EntityLook& look,
                       uint64_t line) {
  const Affine ocs = OcsToWorld(t.normal.x, t.normal.y, t.normal.z);
  auto local = [&ocs](const Point4& v, int k) {
    return ocs.r[0][k] * v.x + ocs.r[1][k] * v.y + ocs.r[2][k] * v.z;
  };
  const long double dx = local(t.direction, 0), dy = local(t.direction, 1);
  const long double rotation = dx == 0 && dy == 0 ? 0 : std::atan2(dy, dx) * (180 / kPi);
  Entity e;
  e.type = "TEXT";
  e.line = line;
  AddGroup(&e, 10, Exact(local(t.at, 0)), line);
  AddGroup(&e, 20, Exact(local(t.at, 1)), line);
  AddGroup(&e, 30, Exact(local(t.at, 2)), line);
  AddGroup(&e, 40, Exact(t.height), line);
  AddGroup(&e, 41, Exact(t.width), line);
  AddGroup(&e, 50, Exact(rotation), line);
  AddGroup(&e, 51, Exact(t.oblique * (180 / kPi)), line);
  AddGroup(&e, 7, StyleOfFont(x, t.font), line);
  AddGroup(&e, 71, std::to_string((t.backwards ? 2 : 0) | (t.upside_down ? 4 : 0)), line);
  AddGroup(&e, 210, Exact(t.normal.x), line);
  AddGroup(&e, 220, Exact(t.normal.y), line);
  AddGroup(&e, 230, Exact(t.normal.z), line);
  AddGroup(&e, 1, CaretEscaped(t.unicode ? EscapedText(t.text) : t.text), line);
  return DrawText(x, e, ctx, look, TextOf(e, 1));
}

// A shell's faces (fans beyond four corners, their inner edges hidden, and
// the edges the stream hides hidden too), and each hole's outline.
RunError DrawShell(Exploder& x, const ProxyPrimitive& p, const Context& ctx,
                   const EntityLook& look) {
  std::vector<FaceCorners> faces;
  size_t at = 0, edge = 0, face = 0;
  while (at < p.faces.size()) {
    const int n = p.faces[at++];
    const size_t count = static_cast<size_t>(n < 0 ? -static_cast<int64_t>(n) : n);
    std::vector<Point4> polygon;
    for (size_t k = 0; k < count; ++k) {
      polygon.push_back(Apply(ctx.to_world, p.points[static_cast<size_t>(p.faces[at + k])]));
    }
    at += count;
    const size_t first_edge = edge;
    edge += count;
    const bool shown = face >= p.face_visible.size() || p.face_visible[face];
    ++face;
    if (!shown || count == 0) continue;
    if (n < 0) {
      if (RunError error = WritePolyline3D(x, look, polygon, true, ctx); !error.ok()) return error;
      continue;
    }
    auto hidden = [&](size_t k) {
      const size_t index = first_edge + k % count;
      return index < p.edge_visible.size() && !p.edge_visible[index];
    };
    if (count <= 4) {
      FaceCorners f;
      for (size_t k = 0; k < 4; ++k) f.corner[k] = polygon[std::min(k, count - 1)];
      // Edge k of the face is the polygon's edge k; a triangle's third is
      // its fourth corner back to the first.
      for (size_t k = 0; k < count; ++k) {
        if (hidden(k)) f.hidden_edges |= 1 << (count == 3 && k == 2 ? 3 : k);
      }
      faces.push_back(f);
      continue;
    }
    for (size_t k = 1; k + 1 < count; ++k) {
      FaceCorners f{{polygon[0], polygon[k], polygon[k + 1], polygon[k + 1]}};
      if (k > 1 || hidden(0)) f.hidden_edges |= 1;
      if (hidden(k)) f.hidden_edges |= 2;
      if (k + 2 < count || hidden(count - 1)) f.hidden_edges |= 8;
      faces.push_back(f);
    }
  }
  return WriteFaces(x, faces, look, ctx);
}

RunError DrawPrimitive(Exploder& x, const ProxyPrimitive& p, const Context& ctx,
                       const EntityLook& look, uint64_t line) {
  switch (p.kind) {
    case ProxyKind::kPolyline:
    case ProxyKind::kPolygon: {
      std::vector<Point4> points;
      for (const Point4& q : p.points) points.push_back(Apply(ctx.to_world, q));
      if (points.size() == 1) {
        R12Writer& w = x.writer;
        if (!BeginEntity(w, "POINT", look)) return OutputError(x);
        return WritePoint(w, 10, points[0], ctx.line);
      }
      return WritePolyline3D(x, look, points, p.kind == ProxyKind::kPolygon, ctx);
    }
    case ProxyKind::kLwPolyline: {
      const Affine m = Compose(ctx.to_world, OcsToWorld(p.normal.x, p.normal.y, p.normal.z));
      std::vector<long double> bulges = p.bulges;
      bulges.resize(p.points.size(), 0);
      std::vector<Point4> points;
      PlaceBulgedPoints(x, p.points, bulges, p.closed, m, &points);
      return WritePolyline3D(x, look, points, p.closed && points.size() > 2, ctx);
    }
    case ProxyKind::kCircle:
    case ProxyKind::kArc: {
      ConicArc arc;
      const Point4 side = Cross(p.normal, p.start);
      const long double turn = p.sweep < 0 ? -1 : 1;
      arc.centre = p.centre;
      arc.u = {p.start.x * p.radius, p.start.y * p.radius, p.start.z * p.radius, 0};
      arc.v = {side.x * p.radius * turn, side.y * p.radius * turn, side.z * p.radius * turn, 0};
      arc.start = 0;
      const bool whole = p.kind == ProxyKind::kCircle;
      arc.sweep = whole ? kTwoPi : std::fabs(p.sweep);
      const ConicArc placed = PlacedConic(ctx.to_world, arc);
      if (RunError error = DrawConic(x, placed, whole, true, look, ctx); !error.ok()) return error;
      if (whole || p.closure == ProxyArcClosure::kOpen) return {};
      // A sector's radii or a chord close it, from its end back to its start.
      std::vector<Point4> closing{ConicPoint(placed, placed.sweep)};
      if (p.closure == ProxyArcClosure::kSector) closing.push_back(placed.centre);
      closing.push_back(ConicPoint(placed, 0));
      return WritePolyline3D(x, look, closing, false, ctx);
    }
    case ProxyKind::kMesh: {
      std::vector<FaceCorners> faces;
      const size_t columns = static_cast<size_t>(p.columns);
      auto at = [&](size_t row, size_t column) {
        return Apply(ctx.to_world, p.points[row * columns + column]);
      };
      for (size_t row = 0; row + 1 < static_cast<size_t>(p.rows); ++row) {
        for (size_t column = 0; column + 1 < columns; ++column) {
          faces.push_back({{at(row, column), at(row, column + 1), at(row + 1, column + 1),
                            at(row + 1, column)}});
        }
      }
      if (faces.empty()) {  // a single row or column is a polyline
        std::vector<Point4> points;
        for (const Point4& q : p.points) points.push_back(Apply(ctx.to_world, q));
        if (points.size() < 2) return {};
        return WritePolyline3D(x, look, points, false, ctx);
      }
      return WriteFaces(x, faces, look, ctx);
    }
    case ProxyKind::kShell:
      return DrawShell(x, p, ctx, look);
    case ProxyKind::kText:
      return DrawProxyText(x, p.text, ctx, look, line);
  }
  return {};
}

}  // namespace

RunError DrawProxyGraphics(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look,
                           bool* found) {
  std::vector<uint8_t> bytes;
  std::string fault;
  const ProxyStreamStatus status = ProxyGraphicsBytes(e, &bytes, &fault);
  *found = status != ProxyStreamStatus::kNone;
  if (status == ProxyStreamStatus::kNone) return {};
  const std::string kMalformed = "its proxy graphics are malformed, so none is drawn: ";
  const std::string kMalformedMany =
      "their proxy graphics are malformed, so none is drawn; the last: ";
  if (status == ProxyStreamStatus::kMalformed) {
    LeaveOut(x, e.type, kMalformed + fault, kMalformedMany + fault);
    return {};
  }
  // The embedded polylines of R2010 and later carry a vertex id count.
  const ProxyGraphics graphics =
      DecodeProxyGraphics(bytes.data(), bytes.size(), x.version >= "AC1024");
  if (!graphics.fault.empty()) {
    LeaveOut(x, e.type, kMalformed + graphics.fault, kMalformedMany + graphics.fault);
    return {};
  }
  // A picture of nothing leaves the entity to be counted as before.
  if (graphics.primitives.empty() && graphics.infinite == 0) {
    *found = false;
    return {};
  }
  bool thick = false;
  for (const ProxyPrimitive& p : graphics.primitives) {
    Context placed = ctx;
    placed.to_world = Compose(ctx.to_world, p.placement);
    const EntityLook own = PrimitiveLook(x, p.look, look, ctx);
    if (RunError error = DrawPrimitive(x, p, placed, own, e.line); !error.ok()) return error;
    thick = thick || (p.look.thickness != 0 && p.kind != ProxyKind::kText);
  }
  for (int k = 0; k < graphics.infinite; ++k) {
    LeaveOut(x, "XLINE or RAY in proxy graphics", "infinite lines have no end to project");
  }
  if (graphics.clipped) {
    LeaveOut(x, "clip boundary in proxy graphics", "not applied, what it clips is drawn whole",
             "not applied, what they clip is drawn whole");
  }
  if (thick) {
    LeaveOut(x, "thickness in proxy graphics", "not drawn, the primitives are drawn flat");
  }
  if (graphics.filled) ++x.summary->outlined["filled proxy entity"];
  return {};
}

}  // namespace obl
