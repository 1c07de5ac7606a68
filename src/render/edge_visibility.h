// Which parts of an edge are seen: the edge is walked in steps of at most
// half a sample and each step judged against the depth buffer; the seen
// stretches are returned as parameter intervals, so the caller draws them
// as exact pieces of the edge (vector paths, not pixels).
//
// A seen stretch shorter than kMinRunSamples is dropped, unless it is the
// whole edge: where a hidden edge meets the face that hides it, the last
// fraction of a sample cannot be told from the face's own border.
#ifndef OBL_RENDER_EDGE_VISIBILITY_H_
#define OBL_RENDER_EDGE_VISIBILITY_H_

#include <vector>

#include "render/depth_buffer.h"
#include "render/scene.h"

namespace obl {

inline constexpr double kMinRunSamples = 1.5;

struct SeenRun {
  double from = 0, to = 0;  // parameters within [0, 1]
};

// The seen stretches of the segment a-b (buffer coordinates and depth).
void SegmentVisibleRuns(const DepthBuffer& buffer, const Vec3& a, const Vec3& b, double bias,
                        std::vector<SeenRun>* runs);

// The seen stretches of an arc in the buffer (centre, radius in samples,
// start and end angles with y up, end >= start); a parameter t stands for
// the angle start + t (end - start).
void ArcVisibleRuns(const DepthBuffer& buffer, const Vec3& centre, double radius, double start,
                    double end, double bias, std::vector<SeenRun>* runs);

}  // namespace obl

#endif  // OBL_RENDER_EDGE_VISIBILITY_H_
