// Surfaces of the explode mode, as the faces that stand for them: an
// outline with a thickness (group 39) sweeps a surface when moved along its
// extrusion, and a MESH is the faces of its base level. Plain geometry in
// world coordinates; writing them is the caller's.
#ifndef OBL_ENTITIES_SURFACES_H_
#define OBL_ENTITIES_SURFACES_H_

#include <string>
#include <vector>

#include "entities/dxf_groups.h"
#include "entities/transform.h"
#include "platform/run_error.h"
#include "projection/projection.h"

namespace obl {

// A 3DFACE: four corners (a triangle repeats its third) and which edges
// are not drawn (group 70: 1 the first edge, 2 the second, 4 the third,
// 8 the fourth).
struct FaceCorners {
  Point4 corner[4];
  int hidden_edges = 0;
};

// Where a thickness moves an entity's outline in the world: thickness
// along the unit Z axis of its coordinate system, carried through ocs
// (the entity's OCS placed in the world: a block's scale stretches it as
// it stretches the outline).
Point4 ThicknessVector(const Affine& ocs, long double thickness);

// The points moved by d.
void MovedPoints(const std::vector<Point4>& points, const Point4& d, std::vector<Point4>* moved);

// Appends the faces between an outline and the outline moved by d: one
// quad (p[i], p[i+1], p[i+1] + d, p[i] + d) for each segment, the one from
// the last point back to the first too when closed. A segment of no length
// (a point repeated, a triangle's fourth corner) has no face. Where
// smooth (one flag a point, if given) says the outline runs on smoothly
// through a point, as along a curve, the edge the two faces share there
// is hidden (edge 2 of the face before, edge 4 of the face after), so the
// side shows as one surface; the ends of an open outline, and corners,
// keep theirs.
void SideFaces(const std::vector<Point4>& outline, bool closed, const Point4& d,
               std::vector<FaceCorners>* faces, const std::vector<bool>* smooth = nullptr);

// A POLYLINE polygon mesh (70 bit 16) holds M × N vertices (71, 72) row by
// row; one with a fitted surface (70 bit 4) holds that frame (vertex flag
// 16) and the surface (vertex flag 8, densities 73 × 74), in whatever
// order its writer chose. Which of them to draw, as a plain mesh.
enum class MeshGrid {
  kSurface,       // the fitted vertices, 73 × 74
  kFrame,         // the other vertices, M × N (no surface fitted or written)
  kShortSurface,  // the frame, for a surface that does not fill 73 × 74
  kNone,          // neither is whole
};

// Whether a vertex with these flags belongs to the fitted surface of a
// mesh with mesh_flags (else to its frame).
bool IsSurfaceVertex(int mesh_flags, int vertex_flags);

// The grid to draw of a mesh with these counts (71 to 74) holding
// frame_vertices and surface_vertices; rows and columns get its size. The
// surface must fill 73 × 74 exactly; a frame of more than M × N vertices
// is its first M × N, as readers take it.
MeshGrid ChooseMeshGrid(const int (&counts)[4], size_t frame_vertices, size_t surface_vertices,
                        int* rows, int* columns);

// The base level of a MESH (subclass AcDbSubDMesh), as read.
struct MeshData {
  std::vector<Point4> vertices;
  // Per face its vertex count, then that many indices into vertices.
  std::vector<int> face_list;
};

// Reads a MESH's groups in their order: group 92 gives the vertex count
// and that many points 10/20/30 follow; group 93 gives the length of the
// face list and that many groups 90 follow. Edges, creases and the
// smoothing level (91) are not read: only the base level is drawn. Error
// 106 for a value that is no number, 107 for a list that ends early.
RunError ReadMesh(const std::string& file, const Entity& e, MeshData* mesh);

// Appends the faces of the mesh, its vertices placed by m: a face of 3 or
// 4 vertices is one face; a face of more is a fan of triangles from its
// first vertex whose inner edges are hidden, so only the face's own edges
// are drawn (right for the convex faces meshes are made of); a face of 1
// or 2 vertices is a face of that point or edge. False, with faces as far
// as they went, when the list names a vertex the mesh has not or its last
// face runs past its end.
bool MeshFaces(const MeshData& mesh, const Affine& m, std::vector<FaceCorners>* faces);

}  // namespace obl

#endif  // OBL_ENTITIES_SURFACES_H_
