#include "render/page_fit.h"

#include <algorithm>
#include <cmath>

namespace obl {

namespace {

// A side of the page for a length in page units: at least 1, at most
// kMaxPageSide, also for a length that is no number (an extent beyond the
// double range) and before any conversion to int.
int PageSide(double length) {
  if (!(length >= 1)) return 1;
  if (!(length <= kMaxPageSide)) return kMaxPageSide;
  return static_cast<int>(std::ceil(length));
}

}  // namespace

PageFit FitPage(const SceneBounds& bounds, const PageRequest& request) {
  PageFit fit;
  const double dx = bounds.empty ? 0 : bounds.max_x - bounds.min_x;
  const double dy = bounds.empty ? 0 : bounds.max_y - bounds.min_y;
  const double margin = request.margin;
  if (request.height > 0) {
    fit.width = request.width;
    fit.height = request.height;
  } else if (dx <= 0 && dy <= 0) {
    fit.width = fit.height = request.width;
  } else if (dx >= dy) {
    fit.width = request.width;
    const double scale = std::max(0.0, request.width - 2 * margin) / dx;
    fit.height = PageSide(dy * scale + 2 * margin);
  } else {
    fit.height = request.width;
    const double scale = std::max(0.0, request.width - 2 * margin) / dy;
    fit.width = PageSide(dx * scale + 2 * margin);
  }
  // The width alone is the long side, also when the margins leave the
  // drawing no room.
  if (request.height <= 0) {
    fit.width = std::min(fit.width, request.width);
    fit.height = std::min(fit.height, request.width);
  }
  fit.width = std::clamp(fit.width, 1, kMaxPageSide);
  fit.height = std::clamp(fit.height, 1, kMaxPageSide);

  const double room_x = std::max(0.0, fit.width - 2 * margin);
  const double room_y = std::max(0.0, fit.height - 2 * margin);
  if (dx > 0 && dy > 0) {
    fit.scale = std::min(room_x / dx, room_y / dy);
  } else if (dx > 0) {
    fit.scale = room_x / dx;
  } else if (dy > 0) {
    fit.scale = room_y / dy;
  }
  const double centre_x = bounds.empty ? 0 : (bounds.min_x + bounds.max_x) / 2;
  const double centre_y = bounds.empty ? 0 : (bounds.min_y + bounds.max_y) / 2;
  fit.offset_x = fit.width / 2.0 - fit.scale * centre_x;
  fit.offset_y = fit.height / 2.0 + fit.scale * centre_y;
  return fit;
}

}  // namespace obl
