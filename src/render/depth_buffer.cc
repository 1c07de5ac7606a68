#include "render/depth_buffer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace obl {

void InitDepthBuffer(DepthBuffer* buffer, int width, int height, bool keep_colours) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  buffer->width = width;
  buffer->height = height;
  buffer->depth.assign(n, -std::numeric_limits<float>::infinity());
  buffer->slope.assign(n, 0.0f);
  buffer->colour.assign(keep_colours ? n : 0, 0);
}

void RasterizeTriangle(DepthBuffer& buffer, const Vec3& a, const Vec3& b, const Vec3& c,
                       int colour) {
  const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  if (!(std::fabs(area) > 1e-12)) return;  // seen edge-on: it covers nothing
  // The depth's plane: z = a.z + gx (x - a.x) + gy (y - a.y).
  const double gx = ((b.z - a.z) * (c.y - a.y) - (c.z - a.z) * (b.y - a.y)) / area;
  const double gy = ((c.z - a.z) * (b.x - a.x) - (b.z - a.z) * (c.x - a.x)) / area;
  const float slope = static_cast<float>(std::fabs(gx) + std::fabs(gy));

  const double lo_x = std::min({a.x, b.x, c.x}), hi_x = std::max({a.x, b.x, c.x});
  const double lo_y = std::min({a.y, b.y, c.y}), hi_y = std::max({a.y, b.y, c.y});
  // Samples whose centres (i + 0.5) fall within the box, clamped to the
  // buffer before any conversion to int; a corner that is no number (a
  // page position beyond the double range) covers none.
  auto first = [](double lo, int size) {
    if (std::isnan(lo)) return size;
    return static_cast<int>(std::clamp(std::ceil(lo - 0.5), 0.0, static_cast<double>(size)));
  };
  auto last = [](double hi, int size) {
    if (std::isnan(hi)) return -1;
    return static_cast<int>(std::clamp(std::floor(hi - 0.5), -1.0, size - 1.0));
  };
  const int x0 = first(lo_x, buffer.width), x1 = last(hi_x, buffer.width);
  const int y0 = first(lo_y, buffer.height), y1 = last(hi_y, buffer.height);
  if (x0 > x1 || y0 > y1) return;

  // Edge functions oriented so that the inside is positive, stepped per sample.
  const double sign = area > 0 ? 1.0 : -1.0;
  struct Edge {
    double dx, dy, row;  // value change per x step and per y step; value at (x0, y)
  } edges[3];
  const Vec3* v[3] = {&a, &b, &c};
  const double px = x0 + 0.5, py = y0 + 0.5;
  for (int k = 0; k < 3; ++k) {
    const Vec3& p = *v[k];
    const Vec3& q = *v[(k + 1) % 3];
    const double ex = (q.x - p.x) * sign, ey = (q.y - p.y) * sign;
    edges[k] = {-ey, ex, ex * (py - p.y) - ey * (px - p.x)};
  }
  // A small tolerance so that a sample on the edge shared by two faces is
  // covered by at least one of them.
  const double tolerance = -1e-9 * std::fabs(area);
  const double z_row0 = a.z + gx * (px - a.x) + gy * (py - a.y);
  const uint8_t colour_byte = static_cast<uint8_t>(std::clamp(colour, 1, 255));
  const bool keep_colours = !buffer.colour.empty();
  for (int y = y0; y <= y1; ++y) {
    double e0 = edges[0].row, e1 = edges[1].row, e2 = edges[2].row;
    double z = z_row0 + gy * (y - y0);
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(buffer.width);
    for (int x = x0; x <= x1; ++x) {
      if (e0 >= tolerance && e1 >= tolerance && e2 >= tolerance) {
        const size_t i = row + static_cast<size_t>(x);
        const float zf = static_cast<float>(z);
        if (zf > buffer.depth[i]) {
          buffer.depth[i] = zf;
          buffer.slope[i] = slope;
          if (keep_colours) buffer.colour[i] = colour_byte;
        }
      }
      e0 += edges[0].dx, e1 += edges[1].dx, e2 += edges[2].dx;
      z += gx;
    }
    edges[0].row += edges[0].dy, edges[1].row += edges[1].dy, edges[2].row += edges[2].dy;
  }
}

void RasterizeFace(DepthBuffer& buffer, const Vec3* corners, int corner_count, int colour) {
  RasterizeTriangle(buffer, corners[0], corners[1], corners[2], colour);
  if (corner_count == 4) RasterizeTriangle(buffer, corners[0], corners[2], corners[3], colour);
}

bool PointVisible(const DepthBuffer& buffer, double x, double y, double z, double bias) {
  if (!(x >= 0 && y >= 0 && x < buffer.width && y < buffer.height)) return true;
  const size_t i =
      static_cast<size_t>(y) * static_cast<size_t>(buffer.width) + static_cast<size_t>(x);
  const double front = buffer.depth[i];
  // The face's depth at the point differs from that at the centre by at
  // most half a sample's change in each direction.
  return z + 0.5 * buffer.slope[i] + bias >= front;
}

}  // namespace obl
