#include "render/edge_visibility.h"

#include <algorithm>
#include <cmath>

namespace obl {
namespace {

// An edge longer than this many samples is surely off the page's buffer
// for most of its length; the walk is capped so that a huge one costs no more.
constexpr double kMaxSteps = 1 << 20;

template <typename PointAt>
void WalkRuns(const DepthBuffer& buffer, double length, double bias, PointAt point_at,
              std::vector<SeenRun>* runs) {
  runs->clear();
  // A length that is no number (ends beyond the double range) takes one.
  const double wanted = std::ceil(length * 2);
  const int steps = wanted >= 1 ? static_cast<int>(std::min(wanted, kMaxSteps)) : 1;
  int run_start = -1;
  auto close_run = [&](int first, int last) {
    const double from = std::max(0.0, (first - 0.5) / steps);
    const double to = std::min(1.0, (last + 0.5) / steps);
    const bool whole = first == 0 && last == steps;
    if (whole || (to - from) * length >= kMinRunSamples) runs->push_back({from, to});
  };
  for (int i = 0; i <= steps; ++i) {
    const Vec3 p = point_at(static_cast<double>(i) / steps);
    const bool seen = PointVisible(buffer, p.x, p.y, p.z, bias);
    if (seen && run_start < 0) run_start = i;
    if (!seen && run_start >= 0) {
      close_run(run_start, i - 1);
      run_start = -1;
    }
  }
  if (run_start >= 0) close_run(run_start, steps);
}

}  // namespace

void SegmentVisibleRuns(const DepthBuffer& buffer, const Vec3& a, const Vec3& b, double bias,
                        std::vector<SeenRun>* runs) {
  // Buffer coordinates are small (the drawing is fitted to the page), so
  // the plain root cannot overflow and is much cheaper than hypot.
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  WalkRuns(
      buffer, length, bias,
      [&](double t) {
        return Vec3{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
      },
      runs);
}

void ArcVisibleRuns(const DepthBuffer& buffer, const Vec3& centre, double radius, double start,
                    double end, double bias, std::vector<SeenRun>* runs) {
  const double sweep = end - start;
  WalkRuns(
      buffer, radius * sweep, bias,
      [&](double t) {
        const double angle = start + t * sweep;
        // Buffer y runs down: the arc's y up becomes minus.
        return Vec3{centre.x + radius * std::cos(angle), centre.y - radius * std::sin(angle),
                    centre.z};
      },
      runs);
}

}  // namespace obl
