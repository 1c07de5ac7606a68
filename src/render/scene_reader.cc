#include "render/scene_reader.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "numbers/number_text.h"

namespace obl {
namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;
// A value line is kept up to this many bytes: more is never a number.
constexpr size_t kMaxValueBytes = 256;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct GroupInput {
  LineReader* in = nullptr;
  std::string name;
  bool first = true;
  int code = 0;
  std::string value;
  uint64_t code_line = 0, value_line = 0;
  RunError error;
};

RunError StructureError(const GroupInput& g, uint64_t line, const std::string& what) {
  RunError error;
  error.code = kErrorBadStructure;
  error.operation = Operation::kPoint;
  error.file = g.name;
  error.line = line;
  error.what = what;
  return error;
}

// One whole line, cut at kMaxValueBytes; false at the end of the input.
bool ReadLine(GroupInput& g, std::string* text) {
  LineView piece;
  if (!NextLine(*g.in, &piece)) {
    if (!g.in->error.ok()) g.error = g.in->error, g.error.file = g.name;
    return false;
  }
  text->assign(piece.data, std::min(piece.size, kMaxValueBytes));
  while (piece.continues) {
    if (!NextLine(*g.in, &piece)) {
      if (!g.in->error.ok()) g.error = g.in->error, g.error.file = g.name;
      return false;
    }
    if (text->size() < kMaxValueBytes) {
      text->append(piece.data, std::min(piece.size, kMaxValueBytes - text->size()));
    }
  }
  return true;
}

bool NextGroup(GroupInput& g) {
  std::string code_text;
  if (!ReadLine(g, &code_text)) return false;
  g.code_line = g.in->line_number;
  if (g.first) {
    g.first = false;
    if (code_text.rfind("AutoCAD Binary DXF", 0) == 0 || code_text.rfind("\xFF\xFE", 0) == 0 ||
        code_text.rfind("\xFE\xFF", 0) == 0) {
      g.error = StructureError(g, 1, "not an ASCII drawing");
      g.error.code = kErrorNotAsciiDrawing;
      g.error.operation = Operation::kRead;
      return false;
    }
    if (code_text.rfind("\xEF\xBB\xBF", 0) == 0) code_text.erase(0, 3);
  }
  const std::string_view t = Trim(code_text);
  size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  long code = 0;
  bool digits = i < t.size();
  for (; i < t.size() && digits; ++i) {
    if (t[i] < '0' || t[i] > '9' || code > 100000000)
      digits = false;
    else
      code = code * 10 + (t[i] - '0');
  }
  if (!digits) {
    g.error = StructureError(g, g.code_line, "a group code that is not a number");
    return false;
  }
  g.code = t[0] == '-' ? -static_cast<int>(code) : static_cast<int>(code);
  if (!ReadLine(g, &g.value)) {
    if (g.error.ok()) g.error = StructureError(g, g.code_line, "a group code without its value");
    return false;
  }
  g.value_line = g.in->line_number;
  return true;
}

RunError NumberError(const GroupInput& g, const std::string& what) {
  RunError error;
  error.code = kErrorBadNumber;
  error.operation = Operation::kNumber;
  error.file = g.name;
  error.line = g.value_line;
  error.what = what;
  return error;
}

// The value as the conversion reads a coordinate: leading blanks skipped,
// the token up to a blank or a tab.
bool ReadValue(GroupInput& g, double* value) {
  std::string_view v = g.value;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  const size_t end = v.find_first_of(" \t");
  const std::string_view token = v.substr(0, end);
  long double x = 0;
  const TokenStatus status = token.empty() ? TokenStatus::kMalformed : ParseNumberToken(token, &x);
  if (status != TokenStatus::kOk) {
    g.error = NumberError(
        g, std::string(DescribeTokenStatus(status)) + " \"" + PrintableText(token) + "\"");
    return false;
  }
  *value = static_cast<double>(x);
  return true;
}

bool ReadWhole(GroupInput& g, int* value) {
  double x = 0;
  if (!ReadValue(g, &x)) return false;
  if (!(std::fabs(x) <= 2e9) || x != std::floor(x)) {
    g.error = NumberError(g, "not a whole number \"" + PrintableText(Trim(g.value)) + "\"");
    return false;
  }
  *value = static_cast<int>(x);
  return true;
}

// What the reader keeps of one entity.
struct RawEntity {
  std::string type, layer;
  int colour = 256;
  double point[4][3] = {};
  unsigned has_point = 0;  // bit k: group 1k given; bit 4 + k: its Z (3k) given
  double radius = 0, start_angle = 0, end_angle = 360, elevation = 0;
  int flags = 0;
  int index[4] = {};  // 71..74
  int paper = 0;
  std::vector<Vec3> vertices;  // LWPOLYLINE's repeated 10/20
};

bool TakeGroup(GroupInput& g, RawEntity& e) {
  const int code = g.code;
  if (code >= 10 && code <= 13) {
    double x = 0;
    if (!ReadValue(g, &x)) return false;
    const int k = code - 10;
    e.point[k][0] = x;
    e.has_point |= 1u << k;
    if (e.type == "LWPOLYLINE" && k == 0) e.vertices.push_back({x, 0, 0});
    return true;
  }
  if (code >= 20 && code <= 23) {
    double y = 0;
    if (!ReadValue(g, &y)) return false;
    e.point[code - 20][1] = y;
    if (e.type == "LWPOLYLINE" && code == 20 && !e.vertices.empty()) e.vertices.back().y = y;
    return true;
  }
  if (code >= 30 && code <= 33) {
    double z = 0;
    if (!ReadValue(g, &z)) return false;
    e.point[code - 30][2] = z;
    e.has_point |= 1u << (4 + code - 30);
    return true;
  }
  switch (code) {
    case 8:
      e.layer = std::string(Trim(g.value));
      return true;
    case 62:
      return ReadWhole(g, &e.colour);
    case 38:
      return ReadValue(g, &e.elevation);
    case 40:
      return e.type == "CIRCLE" || e.type == "ARC" ? ReadValue(g, &e.radius) : true;
    case 50:
      return e.type == "ARC" ? ReadValue(g, &e.start_angle) : true;
    case 51:
      return e.type == "ARC" ? ReadValue(g, &e.end_angle) : true;
    case 67:
      return ReadWhole(g, &e.paper);
    case 70:
      return ReadWhole(g, &e.flags);
    case 71:
    case 72:
    case 73:
    case 74:
      return e.type == "VERTEX" || e.type == "POLYLINE" ? ReadWhole(g, &e.index[code - 71]) : true;
    default:
      return true;
  }
}

Vec3 PointOf(const RawEntity& e, int k, double missing_z) {
  const bool has_z = (e.has_point >> (4 + k)) & 1u;
  return {e.point[k][0], e.point[k][1], has_z ? e.point[k][2] : missing_z};
}

bool Same(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

struct Reader {
  GroupInput g;
  SceneStore* store = nullptr;
  SceneReadStats* stats = nullptr;
  std::map<std::string, int> layer_colours;
  // The polyline being read, with its vertices.
  bool in_polyline = false;
  RawEntity polyline;
  std::vector<RawEntity> vertices;
};

int ColourOf(const Reader& r, const RawEntity& e) {
  int c = e.colour < 0 ? -e.colour : e.colour;
  if (c == 256) {
    const auto it = r.layer_colours.find(e.layer);
    c = it == r.layer_colours.end() ? 7 : it->second;
  }
  return c < 1 || c > 255 ? 7 : c;
}

// A face of 3 or 4 corners with the hidden edges of a 4-corner frame;
// a repeated last corner makes it a triangle.
void AddFrameFace(Reader& r, const Vec3* corners, unsigned hidden, int colour) {
  SceneFace face;
  face.colour = colour;
  if (Same(corners[2], corners[3])) {
    face.corner_count = 3;
    for (int i = 0; i < 3; ++i) face.corners[i] = corners[i];
    // The edge 3-0 becomes the triangle's third edge.
    face.hidden_edges = (hidden & 3u) | ((hidden >> 1) & 4u);
  } else {
    face.corner_count = 4;
    for (int i = 0; i < 4; ++i) face.corners[i] = corners[i];
    face.hidden_edges = hidden & 15u;
  }
  AddFace(*r.store, face);
}

void FinishPolyline(Reader& r) {
  const RawEntity& p = r.polyline;
  const int colour = ColourOf(r, p);
  const double elevation = PointOf(p, 0, 0).z;
  if (p.flags & 64) {  // polyface mesh: coordinates, then faces by index
    std::vector<Vec3> points;
    for (const RawEntity& v : r.vertices) {
      if ((v.flags & 128) && (v.flags & 64)) points.push_back(PointOf(v, 0, elevation));
    }
    for (const RawEntity& v : r.vertices) {
      if (!(v.flags & 128) || (v.flags & 64)) continue;
      Vec3 corners[4];
      unsigned hidden = 0;
      int n = 0;
      bool valid = true;
      for (int k = 0; k < 4; ++k) {
        const int index = v.index[k];
        if (index == 0) continue;
        const size_t at = static_cast<size_t>(std::abs(index)) - 1;
        if (at >= points.size()) valid = false;
        if (!valid) break;
        if (index < 0) hidden |= 1u << n;
        corners[n++] = points[at];
      }
      const int face_colour = v.colour != 256 ? ColourOf(r, v) : colour;
      if (!valid || n == 0) continue;
      if (n <= 2) {
        ScenePath path;
        path.colour = face_colour;
        path.points.assign(corners, corners + n);
        AddPath(*r.store, path);
        continue;
      }
      if (n == 3) corners[3] = corners[2], hidden = (hidden & 3u) | ((hidden & 4u) << 1);
      AddFrameFace(r, corners, hidden, face_colour);
    }
  } else if (p.flags & 16) {  // polygon mesh of M × N vertices
    const int m = p.index[0], n = p.index[1];
    std::vector<Vec3> points;
    for (const RawEntity& v : r.vertices) points.push_back(PointOf(v, 0, elevation));
    if (m >= 1 && n >= 1 && points.size() >= static_cast<size_t>(m) * static_cast<size_t>(n)) {
      const bool closed_m = p.flags & 1, closed_n = p.flags & 32;
      const int rows = closed_m ? m : m - 1, columns = closed_n ? n : n - 1;
      auto at = [&](int i, int j) { return points[static_cast<size_t>(i % m) * n + (j % n)]; };
      for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
          const Vec3 corners[4] = {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)};
          AddFrameFace(r, corners, 0, colour);
        }
      }
    }
  } else {
    ScenePath path;
    path.colour = colour;
    path.closed = p.flags & 1;
    for (const RawEntity& v : r.vertices) {
      if (v.flags & 16) continue;  // a spline's frame control point
      path.points.push_back(PointOf(v, 0, elevation));
    }
    AddPath(*r.store, path);
  }
  r.in_polyline = false;
  r.vertices.clear();
}

void FinishEntity(Reader& r, RawEntity& e) {
  const std::string& t = e.type;
  if (r.in_polyline) {
    if (t == "VERTEX") {
      r.vertices.push_back(std::move(e));
      return;
    }
    FinishPolyline(r);  // SEQEND, or a polyline cut short
    if (t == "SEQEND") return;
  }
  ++r.stats->entities;
  if (e.paper == 1) return;
  const int colour = ColourOf(r, e);
  if (t == "POLYLINE") {
    r.polyline = std::move(e);
    r.in_polyline = true;
  } else if (t == "3DFACE") {
    Vec3 corners[4];
    for (int k = 0; k < 4; ++k) corners[k] = PointOf(e, k, 0);
    if (!(e.has_point & 8u)) corners[3] = corners[2];
    AddFrameFace(r, corners, static_cast<unsigned>(e.flags), colour);
  } else if (t == "SOLID" || t == "TRACE") {
    // Drawn in the order 1, 2, 4, 3; a missing fourth corner is the third.
    const int fourth = (e.has_point & 8u) ? 3 : 2;
    const Vec3 corners[4] = {PointOf(e, 0, e.elevation), PointOf(e, 1, e.elevation),
                             PointOf(e, fourth, e.elevation), PointOf(e, 2, e.elevation)};
    AddFrameFace(r, corners, 0, colour);
  } else if (t == "LINE" || t == "3DLINE") {
    ScenePath path;
    path.colour = colour;
    path.points = {PointOf(e, 0, 0), PointOf(e, 1, 0)};
    AddPath(*r.store, path);
  } else if (t == "POINT") {
    ScenePath path;
    path.colour = colour;
    path.points = {PointOf(e, 0, 0)};
    AddPath(*r.store, path);
  } else if (t == "LWPOLYLINE") {
    ScenePath path;
    path.colour = colour;
    path.closed = e.flags & 1;
    for (Vec3& v : e.vertices) v.z = e.elevation;
    path.points = std::move(e.vertices);
    AddPath(*r.store, path);
  } else if (t == "CIRCLE" || t == "ARC") {
    SceneArc arc;
    arc.colour = colour;
    arc.centre = PointOf(e, 0, e.elevation);
    arc.radius = e.radius;
    if (t == "ARC") {
      arc.start = e.start_angle * kDegree;
      arc.end = e.end_angle * kDegree;
      while (arc.end <= arc.start) arc.end += 2 * 3.14159265358979323846;
    } else {
      arc.start = 0;
      arc.end = 2 * 3.14159265358979323846;
    }
    AddArc(*r.store, arc);
  } else {
    ++r.stats->left_out[t];
  }
}

enum class Section { kNone, kTables, kEntities, kOther };

}  // namespace

RunError ReadDrawingScene(LineReader& in, const std::string& name, SceneStore& store,
                          SceneReadStats* stats) {
  Reader r;
  r.g.in = &in;
  r.g.name = name;
  r.store = &store;
  SceneReadStats local;
  r.stats = stats != nullptr ? stats : &local;
  GroupInput& g = r.g;

  Section section = Section::kNone;
  bool after_section = false;  // the last group was 0 SECTION
  bool in_entity = false;
  RawEntity entity;
  std::string layer_name;
  int layer_colour = 7;
  bool in_layer = false;
  auto end_layer = [&] {
    if (in_layer) r.layer_colours[layer_name] = std::abs(layer_colour);
    in_layer = false;
  };
  while (NextGroup(g)) {
    if (after_section && g.code == 2) {
      const std::string_view s = Trim(g.value);
      section = s == "ENTITIES" ? Section::kEntities
                : s == "TABLES" ? Section::kTables
                                : Section::kOther;
      if (section == Section::kEntities) r.stats->entities_found = true;
      after_section = false;
      continue;
    }
    after_section = false;
    if (g.code == 0) {
      const std::string_view type = Trim(g.value);
      if (in_entity) {
        FinishEntity(r, entity);
        in_entity = false;
        if (!store.error.ok()) return store.error;
      }
      end_layer();
      if (type == "SECTION") {
        after_section = true;
        continue;
      }
      if (type == "ENDSEC") {
        if (r.in_polyline) FinishPolyline(r);
        section = Section::kNone;
        continue;
      }
      if (type == "EOF") break;
      if (section == Section::kEntities) {
        entity = RawEntity();
        entity.type = std::string(type);
        in_entity = true;
      } else if (section == Section::kTables && type == "LAYER") {
        in_layer = true;
        layer_name.clear();
        layer_colour = 7;
      }
      continue;
    }
    if (in_entity) {
      if (!TakeGroup(g, entity)) return g.error;
    } else if (in_layer) {
      if (g.code == 2) layer_name = std::string(Trim(g.value));
      if (g.code == 62 && !ReadWhole(g, &layer_colour)) return g.error;
    }
  }
  if (!g.error.ok()) return g.error;
  if (in_entity) FinishEntity(r, entity);
  if (r.in_polyline) FinishPolyline(r);
  return store.error;
}

}  // namespace obl
