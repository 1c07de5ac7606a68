// Placing a drawing on a page: the page's size from the options and the
// drawing's extent, and the map from drawing to page coordinates (pixels
// for PNG, points for SVG and PDF; origin top left, y down).
//
// With a width alone, that is the page's long side and the other side
// follows the drawing's proportions (margins included); with both, the page
// is that size and the drawing is centred in it. Either way the drawing
// fills the page within the margins without distortion. A drawing of no
// extent (one point, nothing at all) is centred at scale 1.
#ifndef OBL_RENDER_PAGE_FIT_H_
#define OBL_RENDER_PAGE_FIT_H_

#include "render/scene.h"

namespace obl {

inline constexpr int kDefaultLongSide = 1600;
inline constexpr int kMaxPageSide = 32767;  // cairo's own limit for images

struct PageRequest {
  int width = kDefaultLongSide;
  int height = 0;  // 0: from the drawing's proportions
  double margin = 16;
};

struct PageFit {
  int width = 0, height = 0;
  double scale = 1;                   // page units per drawing unit
  double offset_x = 0, offset_y = 0;  // page position of drawing (0, 0)
};

// REQUIRES: request.width >= 1, 0 <= request.height, margin >= 0.
PageFit FitPage(const SceneBounds& bounds, const PageRequest& request);

inline double PageX(const PageFit& fit, double x) { return fit.offset_x + fit.scale * x; }
inline double PageY(const PageFit& fit, double y) { return fit.offset_y - fit.scale * y; }

}  // namespace obl

#endif  // OBL_RENDER_PAGE_FIT_H_
