#include "entities/surfaces.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace obl {
namespace {

Point4 P(long double x, long double y, long double z = 0) { return {x, y, z, 1}; }

bool Same(const Point4& a, const Point4& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// The faces as the indices of their bottom corners in the outline.
std::vector<std::pair<int, int>> Segments(const std::vector<Point4>& outline,
                                          const std::vector<FaceCorners>& faces, const Point4& d) {
  std::vector<std::pair<int, int>> found;
  auto index = [&](const Point4& p) {
    for (size_t i = 0; i < outline.size(); ++i) {
      if (Same(outline[i], p)) return static_cast<int>(i);
    }
    return -1;
  };
  for (const FaceCorners& f : faces) {
    // The top corners are the bottom ones moved by d, in the other order.
    EXPECT_TRUE(
        Same(f.corner[2], P(f.corner[1].x + d.x, f.corner[1].y + d.y, f.corner[1].z + d.z)));
    EXPECT_TRUE(
        Same(f.corner[3], P(f.corner[0].x + d.x, f.corner[0].y + d.y, f.corner[0].z + d.z)));
    found.push_back({index(f.corner[0]), index(f.corner[1])});
  }
  return found;
}

TEST(SideFaces, OneFacePerSegmentOfLength) {
  const Point4 d{0.5L, -1, 2, 0};
  struct Case {
    const char* what;
    std::vector<Point4> outline;
    bool closed;
    std::vector<std::pair<int, int>> faces;
  } cases[] = {
      {"open", {P(0, 0), P(1, 0), P(1, 1)}, false, {{0, 1}, {1, 2}}},
      {"closed", {P(0, 0), P(1, 0), P(1, 1)}, true, {{0, 1}, {1, 2}, {2, 0}}},
      {"a point repeated", {P(0, 0), P(1, 0), P(1, 0), P(1, 1)}, false, {{0, 1}, {1, 3}}},
      // A closed outline whose last point is its first: no closing face.
      {"ends met", {P(0, 0), P(1, 0), P(1, 1), P(0, 0)}, true, {{0, 1}, {1, 2}, {2, 0}}},
      // Two points closed are one segment, not the same one twice.
      {"two points closed", {P(0, 0), P(1, 0)}, true, {{0, 1}}},
      {"one point", {P(0, 0)}, true, {}},
  };
  for (const Case& c : cases) {
    std::vector<FaceCorners> faces;
    SideFaces(c.outline, c.closed, d, &faces);
    EXPECT_EQ(Segments(c.outline, faces, d), c.faces) << c.what;
  }
}

TEST(SideFaces, EdgesAtSmoothPointsHiddenEndsAndCornersKept) {
  // Edge 2 of a face stands at its second point, edge 4 at its first.
  const Point4 d{0, 0, 1, 0};
  const std::vector<Point4> square = {P(0, 0), P(1, 0), P(1, 1), P(0, 1)};
  struct Case {
    const char* what;
    std::vector<Point4> outline;
    bool closed;
    std::vector<bool> smooth;
    std::vector<int> hidden;
  } cases[] = {
      {"a whole curve", square, true, {true, true, true, true}, {10, 10, 10, 10}},
      {"an arc: its ends stay", square, false, {true, true, true, true}, {2, 10, 8}},
      {"a corner stays", square, true, {true, false, true, true}, {8, 2, 10, 10}},
      {"no smooth point", square, true, {false, false, false, false}, {0, 0, 0, 0}},
      // A repeated point has no face; the faces either side hide theirs.
      {"a point repeated",
       {P(0, 0), P(1, 0), P(1, 0), P(1, 1)},
       false,
       {true, true, true, true},
       {2, 8}},
  };
  for (const Case& c : cases) {
    std::vector<FaceCorners> faces;
    SideFaces(c.outline, c.closed, d, &faces, &c.smooth);
    std::vector<int> hidden;
    for (const FaceCorners& f : faces) hidden.push_back(f.hidden_edges);
    EXPECT_EQ(hidden, c.hidden) << c.what;
  }
}

TEST(ChooseMeshGrid, TheSurfaceWhenItFillsItsDensitiesElseTheFrame) {
  const int big = std::numeric_limits<int>::max();
  struct Case {
    const char* what;
    int counts[4];
    size_t frame, surface;
    MeshGrid grid;
    int rows, columns;
  } cases[] = {
      {"the surface", {3, 2, 4, 5}, 6, 20, MeshGrid::kSurface, 4, 5},
      {"no surface written", {3, 2, 4, 5}, 6, 0, MeshGrid::kFrame, 3, 2},
      {"no surface fitted", {3, 2, 0, 0}, 6, 0, MeshGrid::kFrame, 3, 2},
      {"a surface short", {3, 2, 4, 5}, 6, 19, MeshGrid::kShortSurface, 3, 2},
      {"a surface too long", {3, 2, 4, 5}, 6, 21, MeshGrid::kShortSurface, 3, 2},
      // Readers take the first M × N.
      {"a frame longer", {3, 2, 0, 0}, 7, 0, MeshGrid::kFrame, 3, 2},
      {"a frame short", {3, 2, 0, 0}, 5, 0, MeshGrid::kNone, 3, 2},
      {"both short", {3, 2, 4, 5}, 5, 19, MeshGrid::kNone, 3, 2},
      {"no counts", {0, 0, 0, 0}, 0, 0, MeshGrid::kNone, 0, 0},
      {"a negative count", {-3, -2, 4, 5}, 6, 0, MeshGrid::kNone, -3, -2},
      {"counts past any file", {big, big, big, big}, 6, 20, MeshGrid::kNone, big, big},
  };
  for (const Case& c : cases) {
    int rows = -1, columns = -1;
    EXPECT_EQ(ChooseMeshGrid(c.counts, c.frame, c.surface, &rows, &columns), c.grid) << c.what;
    EXPECT_EQ(rows, c.rows) << c.what;
    EXPECT_EQ(columns, c.columns) << c.what;
  }
}

TEST(ThicknessVector, AlongTheOcsZAxisThroughItsPlacement) {
  Affine m = Compose(Scaling(2, 2, 3), OcsToWorld(0, 0, -1));
  const Point4 d = ThicknessVector(m, 1.5L);
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 0);
  EXPECT_EQ(d.z, -4.5L);
}

Entity Mesh(const std::vector<std::pair<int, std::string>>& groups) {
  Entity e;
  e.type = "MESH";
  for (const auto& [code, value] : groups) AddGroup(&e, code, value);
  return e;
}

TEST(ReadMesh, BaseLevelFromTheMeshsOwnGroups) {
  // A proxy graphics size (92) before the subclass, and an edge list of
  // 90s after the faces, are no part of the base level.
  const Entity e = Mesh({{100, "AcDbEntity"},
                         {92, "8"},
                         {100, "AcDbSubDMesh"},
                         {91, "3"},
                         {92, "2"},
                         {10, "1"},
                         {20, "2"},
                         {30, "3"},
                         {10, "4"},
                         {20, "5"},
                         {30, "6"},
                         {93, "3"},
                         {90, "2"},
                         {90, "1"},
                         {90, "0"},
                         {94, "1"},
                         {90, "0"},
                         {90, "1"}});
  MeshData mesh;
  ASSERT_TRUE(ReadMesh("m.dxf", e, &mesh).ok());
  ASSERT_EQ(mesh.vertices.size(), 2u);
  EXPECT_TRUE(Same(mesh.vertices[1], P(4, 5, 6)));
  EXPECT_EQ(mesh.face_list, (std::vector<int>{2, 1, 0}));

  const Entity short_list = Mesh({{92, "2"}, {10, "1"}, {20, "2"}, {30, "3"}});
  EXPECT_EQ(ReadMesh("m.dxf", short_list, &mesh).code, 107);
  const Entity bad_number = Mesh({{92, "1"}, {10, "1"}, {20, "x"}});
  EXPECT_EQ(ReadMesh("m.dxf", bad_number, &mesh).code, 106);
}

TEST(MeshFaces, SmallFacesWholeLargerOnesFannedWithInnerEdgesHidden) {
  MeshData mesh;
  for (int k = 0; k < 6; ++k) mesh.vertices.push_back(P(k, k * k));
  mesh.face_list = {3, 0, 1, 2, 4, 0, 1, 2, 3, 6, 5, 4, 3, 2, 1, 0, 2, 4, 5};
  const Affine shift = Translation(0, 0, 1);
  std::vector<FaceCorners> faces;
  ASSERT_TRUE(MeshFaces(mesh, shift, &faces));
  struct Want {
    int corner[4];
    int hidden;
  } want[] = {
      {{0, 1, 2, 2}, 0}, {{0, 1, 2, 3}, 0}, {{5, 4, 3, 3}, 8}, {{5, 3, 2, 2}, 9},
      {{5, 2, 1, 1}, 9}, {{5, 1, 0, 0}, 1}, {{4, 5, 5, 5}, 0},
  };
  ASSERT_EQ(faces.size(), std::size(want));
  for (size_t i = 0; i < faces.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      const Point4 v = mesh.vertices[static_cast<size_t>(want[i].corner[k])];
      EXPECT_TRUE(Same(faces[i].corner[k], P(v.x, v.y, 1))) << i << " " << k;
    }
    EXPECT_EQ(faces[i].hidden_edges, want[i].hidden) << i;
  }
  const std::vector<int> bad_lists[] = {{3, 0, 1, 6}, {3, 0, -1, 2}, {4, 0, 1, 2}, {0}};
  for (const std::vector<int>& list : bad_lists) {
    mesh.face_list = list;
    EXPECT_FALSE(MeshFaces(mesh, shift, &faces)) << list.size();
  }
}

}  // namespace
}  // namespace obl
