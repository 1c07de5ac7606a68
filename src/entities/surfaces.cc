#include "entities/surfaces.h"

#include <algorithm>
#include <cstddef>

#include "entities/drawing_walk.h"

namespace obl {

Point4 ThicknessVector(const Affine& ocs, long double thickness) {
  return ApplyToVector(ocs, {0, 0, thickness, 0});
}

namespace {

Point4 Moved(const Point4& p, const Point4& d) { return {p.x + d.x, p.y + d.y, p.z + d.z, 1}; }

bool SamePlace(const Point4& a, const Point4& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace

void MovedPoints(const std::vector<Point4>& points, const Point4& d, std::vector<Point4>* moved) {
  moved->clear();
  moved->reserve(points.size());
  for (const Point4& p : points) moved->push_back(Moved(p, d));
}

void SideFaces(const std::vector<Point4>& outline, bool closed, const Point4& d,
               std::vector<FaceCorners>* faces, const std::vector<bool>* smooth) {
  const size_t n = outline.size();
  if (n < 2) return;
  const bool round = closed && n > 2;
  const size_t segments = round ? n : n - 1;
  // Whether the faces meeting at point k share a hidden edge: an open
  // outline's ends have one face only.
  const auto hides = [&](size_t k) {
    if (smooth == nullptr || k >= smooth->size() || !(*smooth)[k]) return false;
    return round || (k != 0 && k != n - 1);
  };
  for (size_t i = 0; i < segments; ++i) {
    const size_t j = (i + 1) % n;
    const Point4& a = outline[i];
    const Point4& b = outline[j];
    if (SamePlace(a, b)) continue;
    FaceCorners face{{a, b, Moved(b, d), Moved(a, d)}};
    if (hides(j)) face.hidden_edges |= 2;
    if (hides(i)) face.hidden_edges |= 8;
    faces->push_back(face);
  }
}

bool IsSurfaceVertex(int mesh_flags, int vertex_flags) {
  return (mesh_flags & 4) != 0 && (vertex_flags & 8) != 0;
}

MeshGrid ChooseMeshGrid(const int (&counts)[4], size_t frame_vertices, size_t surface_vertices,
                        int* rows, int* columns) {
  const auto size = [](int m, int n) {
    return m > 0 && n > 0 ? static_cast<unsigned long long>(m) * static_cast<unsigned long long>(n)
                          : 0;
  };
  const unsigned long long surface = size(counts[2], counts[3]);
  if (surface > 0 && surface == surface_vertices) {
    *rows = counts[2];
    *columns = counts[3];
    return MeshGrid::kSurface;
  }
  *rows = counts[0];
  *columns = counts[1];
  // Readers take a frame's first M × N vertices, whatever follows them.
  const unsigned long long frame = size(counts[0], counts[1]);
  if (frame == 0 || frame > frame_vertices) return MeshGrid::kNone;
  return surface_vertices > 0 ? MeshGrid::kShortSurface : MeshGrid::kFrame;
}

RunError ReadMesh(const std::string& file, const Entity& e, MeshData* mesh) {
  mesh->vertices.clear();
  mesh->face_list.clear();
  // Before the mesh's own subclass, a 92 is the entity's proxy graphics
  // size; a record without subclass markers is read from its start.
  bool own = true;
  for (const Group& g : e.groups) {
    if (g.code == 100 && TrimmedValue(e.Value(g)) == "AcDbSubDMesh") own = false;
  }
  int vertices_left = 0, faces_left = 0;
  for (const Group& g : e.groups) {
    if (g.code == 100) {
      own = own || TrimmedValue(e.Value(g)) == "AcDbSubDMesh";
      continue;
    }
    if (!own) continue;
    if (g.code == 92 || g.code == 93) {
      int count = 0;
      if (RunError error = ReadInteger(file, e, g, &count); !error.ok()) return error;
      if (count < 0) return StructureError(file, g.line, "a negative vertex or face count");
      (g.code == 92 ? vertices_left : faces_left) = count;
    } else if (g.code == 10 && vertices_left > 0) {
      mesh->vertices.push_back({0, 0, 0, 1});
      --vertices_left;
      if (RunError error = ReadReal(file, e, g, &mesh->vertices.back().x); !error.ok()) {
        return error;
      }
    } else if ((g.code == 20 || g.code == 30) && !mesh->vertices.empty()) {
      Point4& p = mesh->vertices.back();
      if (RunError error = ReadReal(file, e, g, g.code == 20 ? &p.y : &p.z); !error.ok()) {
        return error;
      }
    } else if (g.code == 90 && faces_left > 0) {
      int value = 0;
      if (RunError error = ReadInteger(file, e, g, &value); !error.ok()) return error;
      mesh->face_list.push_back(value);
      --faces_left;
    }
  }
  if (vertices_left > 0 || faces_left > 0) {
    return StructureError(file, e.line, "a vertex or face list that ends early");
  }
  return {};
}

bool MeshFaces(const MeshData& mesh, const Affine& m, std::vector<FaceCorners>* faces) {
  const std::vector<int>& list = mesh.face_list;
  const size_t vertex_count = mesh.vertices.size();
  size_t at = 0;
  while (at < list.size()) {
    const int n = list[at++];
    if (n < 1 || static_cast<size_t>(n) > list.size() - at) return false;
    Point4 corner[4];
    std::vector<Point4> polygon;
    polygon.reserve(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
      const int index = list[at + static_cast<size_t>(k)];
      if (index < 0 || static_cast<size_t>(index) >= vertex_count) return false;
      polygon.push_back(Apply(m, mesh.vertices[static_cast<size_t>(index)]));
    }
    at += static_cast<size_t>(n);
    if (n <= 4) {
      for (int k = 0; k < 4; ++k) corner[k] = polygon[static_cast<size_t>(std::min(k, n - 1))];
      faces->push_back({{corner[0], corner[1], corner[2], corner[3]}});
      continue;
    }
    // Triangles (v0, vk, vk+1, vk+1): the first edge is the polygon's only
    // in the first one, the fourth only in the last one.
    for (int k = 1; k + 1 < n; ++k) {
      FaceCorners face{{polygon[0], polygon[static_cast<size_t>(k)],
                        polygon[static_cast<size_t>(k + 1)], polygon[static_cast<size_t>(k + 1)]}};
      if (k > 1) face.hidden_edges |= 1;
      if (k + 2 < n) face.hidden_edges |= 8;
      faces->push_back(face);
    }
  }
  return true;
}

}  // namespace obl
