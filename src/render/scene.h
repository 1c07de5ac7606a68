// The scene of a picture: what the renderer draws, independent of how a
// drawing is read. Faces hide what lies behind them; paths (lines,
// polylines, points) and arcs are drawn where no face is in front of them.
// Coordinates are the drawing's: X to the right, Y up, Z toward the viewer.
//
// A SceneStore keeps the primitives in a temporary file rather than in
// memory, since the renderer needs them twice (the faces into the depth
// buffer, then every edge against it) and a drawing may hold millions of
// faces: memory then stays bounded by the picture, not by the drawing.
#ifndef OBL_RENDER_SCENE_H_
#define OBL_RENDER_SCENE_H_

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/run_error.h"

namespace obl {

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

// The colour number of the standard 256-colour index (1..255).
using ColourNumber = int;

// A planar (or nearly planar) polygon of 3 or 4 corners. Bit k of
// hidden_edges set: the edge from corner k to corner k+1 is not drawn (the
// invisible edges of a 3DFACE), though the face still hides.
struct SceneFace {
  Vec3 corners[4];
  int corner_count = 3;
  unsigned hidden_edges = 0;
  ColourNumber colour = 7;
};

// An open or closed chain of straight segments; one point is a dot.
struct ScenePath {
  std::vector<Vec3> points;
  bool closed = false;
  ColourNumber colour = 7;
};

// A circular arc in a plane of constant Z, counterclockwise from start to
// end (radians); a full circle runs over 2π.
struct SceneArc {
  Vec3 centre;
  double radius = 0;
  double start = 0, end = 0;
  ColourNumber colour = 7;
};

struct SceneBounds {
  double min_x = 0, min_y = 0, min_z = 0, max_x = 0, max_y = 0, max_z = 0;
  bool empty = true;
};

struct SceneCounts {
  uint64_t faces = 0, paths = 0, arcs = 0;
};

// The largest coordinate (and radius) a primitive may have to be placed:
// the page's arithmetic (extents, their centres, depths kept as floats)
// stays finite within it, and a drawing needs none larger.
inline constexpr double kMaxSceneCoordinate = 1e36;

// Primitives left out, by why: a coordinate that is no number or beyond
// the range of doubles (from an 80-bit value of the drawing), or one
// beyond kMaxSceneCoordinate.
struct SceneLeftOut {
  uint64_t not_finite = 0, too_far = 0;
};

struct SceneStore {
  std::FILE* file = nullptr;  // null: the primitives are kept in memory
  std::vector<unsigned char> memory;
  size_t memory_read = 0;  // reading: bytes of memory already taken
  // Primitives pass through this block on their way to and from the file,
  // so that each costs a copy rather than a call into stdio.
  std::vector<unsigned char> block;
  size_t block_used = 0;  // writing: bytes waiting; reading: end of valid bytes
  size_t block_read = 0;  // reading: bytes already taken
  bool reading = false;
  SceneBounds bounds;
  SceneCounts counts;
  SceneLeftOut left_out;
  RunError error;  // the first failure; nothing is stored after it
};

// Opens an empty store on a new temporary file (removed when closed).
RunError OpenSceneStore(SceneStore* store);
// Opens an empty store that keeps its primitives in memory, for small
// scenes (the fuzz target's): no file is made.
void OpenSceneStoreInMemory(SceneStore* store);
void CloseSceneStore(SceneStore* store);

// Each adds one primitive and widens the bounds. Primitives with a
// coordinate that is not finite or beyond kMaxSceneCoordinate (an arc: its
// centre's, or its radius) are left out and counted in left_out: they have
// no place on a page, and the rest is fitted as if they were not there.
void AddFace(SceneStore& store, const SceneFace& face);
void AddPath(SceneStore& store, const ScenePath& path);
void AddArc(SceneStore& store, const SceneArc& arc);

enum class PrimitiveKind { kFace, kPath, kArc };

struct ScenePrimitive {
  PrimitiveKind kind = PrimitiveKind::kFace;
  SceneFace face;
  ScenePath path;
  SceneArc arc;
};

// Reading the store back from its start, in the order the primitives were
// added. NextPrimitive is false at the end or on a read error (store.error).
// Nothing is added once the store has been rewound.
RunError RewindScene(SceneStore& store);
bool NextPrimitive(SceneStore& store, ScenePrimitive* primitive);

}  // namespace obl

#endif  // OBL_RENDER_SCENE_H_
