// The depth buffer of a picture's faces: for each sample, the depth (Z) of
// the nearest face there and how steeply that face's depth changes across a
// sample, so that a point can be judged against the face's depth at the
// point itself, not only at the sample's centre.
//
// Coordinates are the buffer's: x to the right, y down, one unit a sample;
// the sample (i, j) covers [i, i+1) × [j, j+1) and is covered by a triangle
// when its centre lies inside or on its border. Larger Z is nearer.
#ifndef OBL_RENDER_DEPTH_BUFFER_H_
#define OBL_RENDER_DEPTH_BUFFER_H_

#include <cstdint>
#include <vector>

#include "render/scene.h"

namespace obl {

struct DepthBuffer {
  int width = 0, height = 0;
  std::vector<float> depth;     // -infinity where no face is
  std::vector<float> slope;     // |dZ/dx| + |dZ/dy| of the face written there
  std::vector<uint8_t> colour;  // its colour number (0: none); empty unless kept
};

// An empty buffer; keep_colours records each sample's nearest face colour.
void InitDepthBuffer(DepthBuffer* buffer, int width, int height, bool keep_colours);

// Writes a triangle or a quadrilateral (split along its corners 0-2) given
// in buffer coordinates: each sample it covers takes its depth where that is
// nearer than what the sample holds.
void RasterizeTriangle(DepthBuffer& buffer, const Vec3& a, const Vec3& b, const Vec3& c,
                       int colour);
void RasterizeFace(DepthBuffer& buffer, const Vec3* corners, int corner_count, int colour);

// False when a face lies in front of the point (x, y, z) by more than the
// face's depth can change between the sample's centre and the point, plus
// bias. A point outside the buffer is visible.
bool PointVisible(const DepthBuffer& buffer, double x, double y, double z, double bias);

}  // namespace obl

#endif  // OBL_RENDER_DEPTH_BUFFER_H_
