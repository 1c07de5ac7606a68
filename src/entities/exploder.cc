#include "entities/exploder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "projection/point_kernel.h"

namespace obl {

namespace {

// However fine a tolerance is asked or the header's extents make it, a
// curve is never cut finer than a millionth of its own size: ten tilted
// circles at 1e-32 would write gigabytes of points no reader can tell
// apart.
constexpr long double kFinestShare = 1e-6L;

}  // namespace

long double ToleranceFor(const Exploder& x, long double radius) {
  const long double size = 2 * radius;
  const long double floor = size * kFinestShare / x.stretch;
  if (x.tolerance_given) {
    if (!(x.tolerance < floor)) return x.tolerance;
    ++x.summary->tolerance_floored;
    return floor;
  }
  // The drawing's size (from its header's extents, which may be stale) never
  // makes a curve coarser than 1/5000 of its own size.
  const long double own = size * kToleranceShare / x.stretch;
  if (!(x.tolerance > 0) || x.tolerance > own) return own;
  return std::max(x.tolerance, floor);
}

long double ToleranceThrough(const Exploder& x, const std::vector<Point4>& points) {
  long double reach = 0;
  for (const Point4& p : points) {
    // An empty list never gets here, so points[0] exists; its reach stays 0.
    const Point4 d{p.x - points[0].x, p.y - points[0].y, p.z - points[0].z, 0};
    reach = std::max(reach, Length(d));
  }
  return ToleranceFor(x, reach / 2);
}

void LeaveOut(Exploder& x, const std::string& what, const std::string& reason,
              const std::string& reasons) {
  LeaveOut(x.summary, what, reason, reasons);
}

RunError LookOf(const Exploder& x, const Entity& e, const Context& ctx, EntityLook* look) {
  return LookOf(x.file, e, ctx, look);
}

RunError OcsOf(const Exploder& x, const Entity& e, const Context& ctx, Affine* m) {
  return OcsOf(x.file, e, ctx, m);
}

RunError Elevation(const Exploder& x, const Entity& e, long double* z) {
  return RealOf(x.file, e, 38, 0, z);
}

RunError WritePolyline3D(Exploder& x, const EntityLook& look, const std::vector<Point4>& points,
                         bool closed, const Context& ctx) {
  R12Writer& w = x.writer;
  OutputBuffer& out = *w.out;
  if (!BeginEntity(w, "POLYLINE", look) || !WriteIntegerGroup(out, 66, 1)) return OutputError(x);
  if (RunError error = WritePolylineOrigin(w, ctx.line); !error.ok()) return error;
  // Flag 8 marks a 3D polyline and 1 a closed one, hence 9.
  if (!WriteIntegerGroup(out, 70, closed ? 9 : 8)) return OutputError(x);
  std::vector<std::array<long double, 3>>& projected = x.projected;
  projected.resize(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    if (RunError error = ProjectPoint(w, points[i], ctx.line, projected[i].data()); !error.ok()) {
      return error;
    }
  }
  for (const auto& p : projected) {
    if (!BeginEntity(w, "VERTEX", look, false) || !WriteProjectedPoint(w, 10, p.data()) ||
        !WriteIntegerGroup(out, 70, 32)) {
      return OutputError(x);
    }
  }
  if (!BeginEntity(w, "SEQEND", look, false)) return OutputError(x);
  return {};
}

ConicArc PlacedConic(const Affine& m, const ConicArc& arc) {
  ConicArc placed = arc;
  placed.centre = Apply(m, arc.centre);
  // The axes go through as vectors, so a block's offset moves the centre only.
  placed.u = ApplyToVector(m, arc.u);
  placed.v = ApplyToVector(m, arc.v);
  return placed;
}

RunError ReadCoordinate(const Exploder& x, const Entity& e, const Group& g, int base, Point4* p) {
  // Component counts from 1: with base 11, code 31 gives 20 / 10 + 1 = 3, the z.
  return ReadReal(x.file, e, g, &Component(*p, (g.code - base) / 10 + 1));
}

namespace {

// The slopes (radians, in the OCS plane) at which segment i leaves its
// first vertex and reaches its second; false for a segment of no length.
// An arc counter-clockwise (a positive bulge) bulges to the right of its
// chord: it leaves turned clockwise by half its included angle, and
// arrives turned as much the other way.
bool SegmentSlopes(const std::vector<Point4>& local, const std::vector<long double>& bulges,
                   size_t i, long double* leaves, long double* arrives) {
  const Point4& a = local[i];
  const Point4& b = local[(i + 1) % local.size()];
  const long double dx = b.x - a.x, dy = b.y - a.y;
  if (!(dx != 0 || dy != 0)) return false;
  const long double chord = std::atan2(dy, dx);
  const long double turn = std::isfinite(bulges[i]) ? 2 * std::atan(bulges[i]) : 0;
  *leaves = chord - turn;
  *arrives = chord + turn;
  return true;
}

// Whether two slopes are the same direction, up to the rounding of a
// drawing's coordinates.
bool SameSlope(long double s, long double t) {
  const long double d = std::remainder(s - t, kTwoPi);
  return std::fabs(d) <= 1e-9L;
}

}  // namespace

void PlaceBulgedPoints(const Exploder& x, const std::vector<Point4>& local,
                       const std::vector<long double>& bulges, bool closed, const Affine& m,
                       std::vector<Point4>* points, std::vector<bool>* smooth) {
  points->clear();
  if (smooth != nullptr) smooth->clear();
  const size_t n = local.size();
  for (size_t i = 0; i < n; ++i) {
    points->push_back(Apply(m, local[i]));
    if (smooth != nullptr) {
      // A vertex is smooth where the segment before reaches it at the
      // slope the one after leaves it.
      long double in_leaves = 0, in_arrives = 0, out_leaves = 0, out_arrives = 0;
      const bool inner = closed || (i > 0 && i + 1 < n);
      smooth->push_back(inner && n > 2 &&
                        SegmentSlopes(local, bulges, (i + n - 1) % n, &in_leaves, &in_arrives) &&
                        SegmentSlopes(local, bulges, i, &out_leaves, &out_arrives) &&
                        SameSlope(in_arrives, out_leaves));
    }
    if (i + 1 == n && !closed) break;
    ConicArc arc;
    if (!BulgeArc(local[i], local[(i + 1) % n], bulges[i], &arc)) continue;
    const ConicArc placed = PlacedConic(m, arc);
    const size_t first = points->size();
    FlattenConic(placed, ToleranceFor(x, ConicRadius(placed)), points);
    // Its ends are the vertices, drawn as read.
    points->erase(points->begin() + static_cast<std::ptrdiff_t>(first));
    points->pop_back();
    if (smooth != nullptr) smooth->resize(points->size(), true);
  }
}

}  // namespace obl
