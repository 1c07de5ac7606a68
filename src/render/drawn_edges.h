// A bounded memory of the segments drawn last, so that an edge shared by
// two neighbouring faces of a mesh is judged and stroked once: the second
// stroke would cost as much as the first and darken the anti-aliased line
// where it overlaps itself.
//
// A segment is known by its two ends (either way round, depth included,
// since an edge of the same outline at another depth may be hidden where
// this one is seen) and its colour. The memory is a fixed table in which a
// newer segment may push out an older one: a segment forgotten is only
// drawn again, never left out.
#ifndef OBL_RENDER_DRAWN_EDGES_H_
#define OBL_RENDER_DRAWN_EDGES_H_

#include <cstdint>
#include <vector>

#include "render/scene.h"

namespace obl {

struct DrawnEdge {
  Vec3 a, b;  // a before b in the order of DrawnEdgeKey
  int colour = 0;
  bool used = false;
};

struct DrawnEdges {
  std::vector<DrawnEdge> slots;  // a power of two in size
};

// Empty, with room for 2^log2_slots segments.
void InitDrawnEdges(DrawnEdges* edges, int log2_slots);

// True when the segment a-b of this colour was drawn recently; otherwise
// remembers it and is false.
bool SeenBefore(DrawnEdges& edges, const Vec3& a, const Vec3& b, int colour);

// The same kind of memory for the hidden edges of the faces met last, to
// find the folds among them. A hidden edge two faces share is no line of
// the surface where the faces lie either side of it in the picture; where
// both lie on one side, one is turned towards the viewer and the other
// away, so the surface turns out of sight there and its outline (the
// silhouette of a cylinder drawn as faces) runs along the edge.
struct FoldEdge {
  Vec3 a, b;        // a before b, as in DrawnEdge
  double side = 0;  // the first face's side of a-b
  bool used = false;
};

struct FoldEdges {
  std::vector<FoldEdge> slots;  // a power of two in size
};

void InitFoldEdges(FoldEdges* edges, int log2_slots);

// Meets the hidden edge a-b of a face whose other corners lie on `side` of
// it in the picture: the sign of (b − a) × (c − a) in x and y, c the
// corner farthest from the edge (0 for a face seen edge-on). True when the
// face met last along the same edge lay on the same side, so the edge is a
// fold; the pair is then forgotten. Otherwise remembers this face's side
// and is false.
bool IsFold(FoldEdges& edges, const Vec3& a, const Vec3& b, double side);

}  // namespace obl

#endif  // OBL_RENDER_DRAWN_EDGES_H_
