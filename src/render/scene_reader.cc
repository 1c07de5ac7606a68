#include "render/scene_reader.h"

#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

#include "entities/curves.h"
#include "entities/drawing_walk.h"
#include "entities/surfaces.h"

namespace obl {
namespace {

constexpr double kTwoPi = 6.283185307179586476925;

Vec3 ToVec(const Point4& p) {
  return {static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z)};
}

bool Same(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Turns the walk's world-placed entities into the scene's primitives.
class SceneSink : public EntitySink {
 public:
  SceneSink(const std::string& file, const CarriedTables* tables, SceneStore* store,
            EntityCounts* counts)
      : file_(file), tables_(*tables), store_(*store), counts_(*counts) {}

  RunError Draw(const Compound& c, const Placement& where) override;

 private:
  int ColourOf(const EntityLook& look);
  void AddFrameFace(const Vec3* corners, unsigned hidden, int colour);
  void AddPoints(const std::vector<Point4>& points, bool closed, int colour);
  RunError DrawLine(const Entity& e, const Placement& where, int colour, bool point);
  RunError DrawFace(const Entity& e, const Placement& where, int colour, bool planar);
  RunError DrawCircle(const Entity& e, const Placement& where, int colour, bool arc);
  RunError DrawLwPolyline(const Entity& e, const Placement& where, int colour);
  RunError DrawPolyline(const Compound& c, const Placement& where, int colour);
  RunError DrawMesh(const Compound& c, const Placement& where, int colour, int flags);

  const std::string& file_;
  const CarriedTables& tables_;
  SceneStore& store_;
  EntityCounts& counts_;
  // The LAYER table by upper-case name, made when first needed (the
  // table comes before the entities).
  std::unordered_map<std::string, int> layer_colours_;
  size_t layers_seen_ = 0;
  bool layers_made_ = false;
  // Reused from entity to entity.
  std::vector<Point4> points_;
  std::vector<Vec3> vertices_;
  std::vector<Vec3> surface_;  // a polygon mesh's fitted surface
  ScenePath path_;
  Entity vertex_;
};

// A colour number of the picture: BYLAYER through the LAYER table (a
// layer that is off keeps its colour), BYBLOCK outside any block and
// anything out of range the foreground.
int SceneSink::ColourOf(const EntityLook& look) {
  int c = look.colour;
  if (c == 256) {
    if (!layers_made_ || layers_seen_ != tables_.layers.size()) {
      layer_colours_.clear();
      for (const TableEntry& layer : tables_.layers) {
        layer_colours_.emplace(BlockKey(layer.name), std::abs(layer.colour));
      }
      layers_seen_ = tables_.layers.size();
      layers_made_ = true;
    }
    const auto it = layer_colours_.find(BlockKey(look.layer));
    c = it == layer_colours_.end() ? 7 : it->second;
  }
  return c < 1 || c > 255 ? 7 : c;
}

// A face of 3 or 4 corners with the hidden edges of a 4-corner frame;
// a repeated last corner makes it a triangle.
void SceneSink::AddFrameFace(const Vec3* corners, unsigned hidden, int colour) {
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
  AddFace(store_, face);
}

void SceneSink::AddPoints(const std::vector<Point4>& points, bool closed, int colour) {
  path_.colour = colour;
  path_.closed = closed;
  path_.points.clear();
  for (const Point4& p : points) path_.points.push_back(ToVec(p));
  AddPath(store_, path_);
}

RunError SceneSink::DrawLine(const Entity& e, const Placement& where, int colour, bool point) {
  long double z = 0;
  Point4 a, b;
  RunError error = RealOf(file_, e, 38, 0, &z);
  if (error.ok()) error = PointOf(file_, e, 10, z, &a);
  if (error.ok() && !point) error = PointOf(file_, e, 11, z, &b);
  if (!error.ok()) return error;
  points_.assign({Apply(where.to_world, a)});
  if (!point) points_.push_back(Apply(where.to_world, b));
  AddPoints(points_, false, colour);
  return {};
}

// A 3DFACE in world coordinates, or a SOLID or TRACE in its OCS (whose
// corners 3 and 4 are drawn in the other order).
RunError SceneSink::DrawFace(const Entity& e, const Placement& where, int colour, bool planar) {
  long double z = 0;
  RunError error = RealOf(file_, e, 38, 0, &z);
  Affine m = where.to_world;
  if (error.ok() && planar) error = OcsOf(file_, e, where, &m);
  Point4 corner[4];
  for (int k = 0; k < 4 && error.ok(); ++k) {
    // A triangle's fourth corner is its third.
    const int code = (k == 3 && FindGroup(e, 13) == nullptr) ? 12 : 10 + k;
    error = PointOf(file_, e, code, z, &corner[k]);
    if (planar && FindGroup(e, 30 + k) == nullptr) corner[k].z = z;
  }
  int flags = 0;
  if (error.ok() && !planar) error = IntegerOf(file_, e, 70, 0, &flags);
  if (!error.ok()) return error;
  if (planar) std::swap(corner[2], corner[3]);
  Vec3 corners[4];
  for (int k = 0; k < 4; ++k) corners[k] = ToVec(Apply(m, corner[k]));
  AddFrameFace(corners, static_cast<unsigned>(flags), colour);
  return {};
}

// A circle or arc whose plane lies parallel to the page, unstretched, is
// drawn as a true curve; any other comes as the points the explode mode
// draws it through.
RunError SceneSink::DrawCircle(const Entity& e, const Placement& where, int colour, bool arc) {
  Affine m;
  long double z = 0, radius = 0, start = 0, end = 360;
  Point4 centre;
  RunError error = OcsOf(file_, e, where, &m);
  if (error.ok()) error = RealOf(file_, e, 38, 0, &z);
  if (error.ok()) error = PointOf(file_, e, 10, z, &centre);
  if (error.ok()) error = RealOf(file_, e, 40, 0, &radius);
  if (error.ok() && arc) error = RealOf(file_, e, 50, 0, &start);
  if (error.ok() && arc) error = RealOf(file_, e, 51, 360, &end);
  if (!error.ok()) return error;
  // Angles of millions of degrees are brought near 0 first: whole turns
  // added to them would be lost in their rounding.
  if (std::fabs(start) > 1e6L) start = std::fmod(start, 360.0L);
  if (std::fabs(end) > 1e6L) end = std::fmod(end, 360.0L);
  // The images of the plane's axes.
  const long double ux = m.r[0][0], uy = m.r[1][0], uz = m.r[2][0];
  const long double vx = m.r[0][1], vy = m.r[1][1], vz = m.r[2][1];
  const long double u = std::sqrt(ux * ux + uy * uy + uz * uz);
  const long double v = std::sqrt(vx * vx + vy * vy + vz * vz);
  const long double tolerance = 1e-12L * (u + v);
  const bool flat = std::fabs(uz) <= tolerance && std::fabs(vz) <= tolerance &&
                    std::fabs(u - v) <= tolerance && std::fabs(ux * vx + uy * vy) <= tolerance * u;
  if (!flat || u == 0) {
    CirclePoints(centre, radius, start, end, arc, m, &points_);
    AddPoints(points_, !arc, colour);
    return {};
  }
  SceneArc scene_arc;
  scene_arc.colour = colour;
  scene_arc.centre = ToVec(Apply(m, centre));
  scene_arc.radius = static_cast<double>(std::fabs(radius) * u);
  const double turn = static_cast<double>(std::atan2(uy, ux));
  if (!arc) {
    scene_arc.start = 0;
    scene_arc.end = kTwoPi;
  } else {
    // The arc runs counterclockwise from start by less than a turn (a whole
    // one for equal ends), as CirclePoints draws it: -350° to 350° is 340°,
    // not two turns. The start is reduced first, so that 1e300° is a true
    // angle and the page gets few turns.
    long double sweep = AngleDifference(start, end, 360);
    if (sweep <= 0) sweep += 360;
    const long double first = std::fmod(start, 360.0L);
    const double a = static_cast<double>(first * (kPi / 180));
    const double b = static_cast<double>((first + sweep) * (kPi / 180));
    // A mirrored plane (an extrusion toward -Z) runs the arc the other way.
    const bool mirrored = ux * vy - uy * vx < 0;
    scene_arc.start = mirrored ? turn - b : turn + a;
    scene_arc.end = mirrored ? turn - a : turn + b;
    while (scene_arc.end <= scene_arc.start) scene_arc.end += kTwoPi;
  }
  AddArc(store_, scene_arc);
  return {};
}

RunError SceneSink::DrawLwPolyline(const Entity& e, const Placement& where, int colour) {
  Affine m;
  long double z = 0;
  int flags = 0;
  RunError error = OcsOf(file_, e, where, &m);
  if (error.ok()) error = RealOf(file_, e, 38, 0, &z);
  if (error.ok()) error = IntegerOf(file_, e, 70, 0, &flags);
  if (!error.ok()) return error;
  points_.clear();
  for (const Group& g : e.groups) {
    if (g.code == 10) {
      points_.push_back({0, 0, z, 1});
      if (error = ReadReal(file_, e, g, &points_.back().x); !error.ok()) return error;
    } else if (g.code == 20 && !points_.empty()) {
      if (error = ReadReal(file_, e, g, &points_.back().y); !error.ok()) return error;
    }
  }
  for (Point4& p : points_) p = Apply(m, p);
  AddPoints(points_, (flags & 1) != 0, colour);
  return {};
}

RunError SceneSink::DrawPolyline(const Compound& c, const Placement& where, int colour) {
  const Entity& e = c.head;
  int flags = 0;
  RunError error = IntegerOf(file_, e, 70, 0, &flags);
  if (!error.ok()) return error;
  if ((flags & (16 | 64)) != 0) return DrawMesh(c, where, colour, flags);
  // A 2D polyline lies in its OCS at the elevation of its own point; a 3D
  // one is in world coordinates.
  const bool flat = (flags & 8) == 0;
  Affine m = where.to_world;
  Point4 own;
  long double z = 0;
  if (error = RealOf(file_, e, 38, 0, &z); error.ok()) error = PointOf(file_, e, 10, z, &own);
  if (error.ok() && flat) error = OcsOf(file_, e, where, &m);
  if (!error.ok()) return error;
  // Straight into the path: a polyline may have millions of vertices.
  path_.colour = colour;
  path_.closed = (flags & 1) != 0;
  path_.points.clear();
  path_.points.reserve(c.parts.count);
  Entity& v = vertex_;
  for (PackedCursor at; UnpackEntity(c.parts, &at, &v);) {
    int vertex_flags = 0;
    Point4 p;
    if (error = IntegerOf(file_, v, 70, 0, &vertex_flags); !error.ok()) return error;
    if (vertex_flags & 16) continue;  // a spline's frame point is not on the curve
    if (error = PointOf(file_, v, 10, own.z, &p); !error.ok()) return error;
    if (flat) p.z = own.z;
    path_.points.push_back(ToVec(Apply(m, p)));
  }
  AddPath(store_, path_);
  return {};
}

// A polygon mesh of M × N vertices (closed in M, N kept; with a fitted
// surface, the surface or else the frame: ChooseMeshGrid) or a polyface
// mesh, whose face records name their corners by index (a negative one
// starts an invisible edge; a face of one or two corners is a line).
RunError SceneSink::DrawMesh(const Compound& c, const Placement& where, int colour, int flags) {
  const bool polyface = (flags & 64) != 0;
  int counts[4] = {0, 0, 0, 0};
  RunError error;
  for (int k = 0; k < 4 && error.ok(); ++k) {
    error = IntegerOf(file_, c.head, 71 + k, 0, &counts[k]);
  }
  if (!error.ok()) return error;
  vertices_.clear();
  surface_.clear();
  Entity& v = vertex_;
  for (PackedCursor at; UnpackEntity(c.parts, &at, &v);) {
    int vertex_flags = 0;
    if (error = IntegerOf(file_, v, 70, 0, &vertex_flags); !error.ok()) return error;
    if (polyface && (vertex_flags & 64) == 0) continue;
    Point4 p;
    if (error = PointOf(file_, v, 10, 0, &p); !error.ok()) return error;
    const bool on_surface = !polyface && IsSurfaceVertex(flags, vertex_flags);
    (on_surface ? surface_ : vertices_).push_back(ToVec(Apply(where.to_world, p)));
  }
  if (!polyface) {
    int grid_rows = 0, grid_columns = 0;
    const MeshGrid grid =
        ChooseMeshGrid(counts, vertices_.size(), surface_.size(), &grid_rows, &grid_columns);
    // A mesh that fills neither is not drawn: the picture is no place
    // for an error of the drawing.
    if (grid == MeshGrid::kNone) return {};
    if (grid == MeshGrid::kSurface) vertices_.swap(surface_);
    const size_t m = static_cast<size_t>(grid_rows), n = static_cast<size_t>(grid_columns);
    const bool closed_m = flags & 1, closed_n = flags & 32;
    const size_t rows = closed_m ? m : m - 1, columns = closed_n ? n : n - 1;
    auto at = [&](size_t i, size_t j) { return vertices_[(i % m) * n + (j % n)]; };
    for (size_t i = 0; i < rows; ++i) {
      for (size_t j = 0; j < columns; ++j) {
        const Vec3 corners[4] = {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)};
        AddFrameFace(corners, 0, colour);
      }
    }
    return {};
  }
  // Every face record read before the first face is stored, so that a
  // value that is no number leaves the whole mesh out.
  for (PackedCursor next; UnpackEntity(c.parts, &next, &v);) {
    int value = 0;
    for (int code : {70, 71, 72, 73, 74, 62, 420}) {
      if (const Group* g = FindGroup(v, code)) error = ReadInteger(file_, v, *g, &value);
      if (!error.ok()) return error;
    }
  }
  for (PackedCursor next; UnpackEntity(c.parts, &next, &v);) {
    int vertex_flags = 0;
    if (error = IntegerOf(file_, v, 70, 0, &vertex_flags); !error.ok()) return error;
    if (vertex_flags & 64) continue;
    Vec3 corners[4];
    unsigned hidden = 0;
    int n = 0;
    bool valid = true;
    for (int code = 71; code <= 74 && valid; ++code) {
      int index = 0;
      if (error = IntegerOf(file_, v, code, 0, &index); !error.ok()) return error;
      if (index == 0) continue;
      const size_t at = static_cast<size_t>(std::abs(static_cast<long>(index))) - 1;
      valid = at < vertices_.size();
      if (!valid) break;
      if (index < 0) hidden |= 1u << n;
      corners[n++] = vertices_[at];
    }
    if (!valid || n == 0) continue;
    int face_colour = colour;
    if (FindGroup(v, 62) != nullptr) {
      EntityLook look;
      if (error = LookOf(file_, v, where, &look); !error.ok()) return error;
      face_colour = ColourOf(look);
    }
    if (n <= 2) {
      path_.colour = face_colour;
      path_.closed = false;
      path_.points.assign(corners, corners + n);
      AddPath(store_, path_);
      continue;
    }
    if (n == 3) corners[3] = corners[2], hidden = (hidden & 3u) | ((hidden & 4u) << 1);
    AddFrameFace(corners, hidden, face_colour);
  }
  return {};
}

RunError SceneSink::Draw(const Compound& c, const Placement& where) {
  const Entity& e = c.head;
  const std::string& type = e.type;
  EntityLook look;
  RunError error = LookOf(file_, e, where, &look);
  if (IsEntityFault(error)) {
    LeaveOutBad(&counts_, type, error);
    return {};
  }
  const int colour = ColourOf(look);
  if (type == "LINE" || type == "3DLINE") {
    error = DrawLine(e, where, colour, false);
  } else if (type == "POINT") {
    error = DrawLine(e, where, colour, true);
  } else if (type == "3DFACE") {
    error = DrawFace(e, where, colour, false);
  } else if (type == "SOLID" || type == "TRACE") {
    error = DrawFace(e, where, colour, true);
  } else if (type == "CIRCLE") {
    error = DrawCircle(e, where, colour, false);
  } else if (type == "ARC") {
    error = DrawCircle(e, where, colour, true);
  } else if (type == "LWPOLYLINE") {
    error = DrawLwPolyline(e, where, colour);
  } else if (type == "POLYLINE") {
    error = DrawPolyline(c, where, colour);
  } else {
    LeaveOut(&counts_, type, "not drawn");
  }
  // As in the explode mode, an entity with a fault of its own is left out
  // and told; nothing of it was stored.
  if (IsEntityFault(error)) {
    LeaveOutBad(&counts_, type, error);
    error = {};
  }
  if (error.ok()) error = store_.error;
  return error;
}

}  // namespace

RunError ReadDrawingScene(LineReader& in, const std::string& name, SceneStore& store,
                          SceneReadStats* stats, uint64_t max_entities) {
  // Messages name the drawing as the caller does (a pipe's file has a
  // name of its own).
  std::string file_name = name;
  std::swap(in.file->name, file_name);
  CarriedTables tables;
  BlockTable blocks;
  EntityCounts counts;
  SceneSink sink(name, &tables, &store, &counts);
  // A drawing cut short after whole entities is drawn as far as it goes,
  // as it always was: a picture of most of it helps more than none.
  const RunError error =
      WalkDrawing(in, &tables, &blocks, sink, &counts, true, nullptr, max_entities);
  std::swap(in.file->name, file_name);
  if (stats != nullptr) {
    stats->entities = counts.entities_read;
    stats->blocks_expanded = counts.blocks_expanded;
    stats->entities_found = counts.entities_found;
    for (const auto& [what, left] : counts.left_out) stats->left_out[what] += left.count;
    stats->bad = DescribeBadEntities(counts);
  }
  if (!error.ok()) return error;
  return store.error;
}

}  // namespace obl
