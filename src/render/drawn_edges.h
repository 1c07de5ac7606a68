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

}  // namespace obl

#endif  // OBL_RENDER_DRAWN_EDGES_H_
