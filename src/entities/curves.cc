#include "entities/curves.h"

#include <algorithm>
#include <cmath>

namespace obl {
namespace {

long double Dot(const Point4& a, const Point4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The distance of p from the segment a–b.
long double DistanceToSegment(const Point4& p, const Point4& a, const Point4& b) {
  const Point4 d{b.x - a.x, b.y - a.y, b.z - a.z, 0};
  const Point4 e{p.x - a.x, p.y - a.y, p.z - a.z, 0};
  const long double length2 = Dot(d, d);
  long double s = length2 > 0 ? Dot(e, d) / length2 : 0;
  s = std::clamp(s, 0.0L, 1.0L);
  const Point4 f{e.x - s * d.x, e.y - s * d.y, e.z - s * d.z, 0};
  return std::sqrt(Dot(f, f));
}

// The knot span k with knots[k] <= t < knots[k + 1], within [p, n − 1].
int FindSpan(const Nurbs& c, long double t) {
  const int n = static_cast<int>(c.control.size());
  const int p = c.degree;
  if (t >= c.knots[n]) {
    int k = n - 1;
    while (k > p && c.knots[k] == c.knots[n]) --k;
    return k;
  }
  const auto first = c.knots.begin() + p, last = c.knots.begin() + n + 1;
  const int k = static_cast<int>(std::upper_bound(first, last, t) - c.knots.begin()) - 1;
  return std::clamp(k, p, n - 1);
}

// The pieces of [a, b] halved until each chord is within tolerance at the
// quarter points; depth bounds the halving.
void Subdivide(const Nurbs& c, long double a, long double b, const Point4& pa, const Point4& pb,
               long double tolerance, int depth, std::vector<Point4>* points) {
  const long double m = (a + b) / 2;
  const Point4 pm = NurbsPoint(c, m);
  bool fits = depth <= 0;
  if (!fits) {
    const Point4 q1 = NurbsPoint(c, (a + m) / 2), q3 = NurbsPoint(c, (m + b) / 2);
    fits = DistanceToSegment(pm, pa, pb) <= tolerance &&
           DistanceToSegment(q1, pa, pb) <= tolerance && DistanceToSegment(q3, pa, pb) <= tolerance;
  }
  if (fits) {
    points->push_back(pb);
    return;
  }
  Subdivide(c, a, m, pa, pm, tolerance, depth - 1, points);
  Subdivide(c, m, b, pm, pb, tolerance, depth - 1, points);
}

}  // namespace

Point4 ConicPoint(const ConicArc& arc, long double t) {
  const long double c = std::cos(t), s = std::sin(t);
  return {arc.centre.x + arc.u.x * c + arc.v.x * s, arc.centre.y + arc.u.y * c + arc.v.y * s,
          arc.centre.z + arc.u.z * c + arc.v.z * s, 1};
}

long double ConicRadius(const ConicArc& arc) {
  // The larger eigenvalue of the Gram matrix [[u·u, u·v], [u·v, v·v]].
  const long double uu = Dot(arc.u, arc.u), vv = Dot(arc.v, arc.v), uv = Dot(arc.u, arc.v);
  const long double half = (uu + vv) / 2;
  const long double gap = std::sqrt(((uu - vv) / 2) * ((uu - vv) / 2) + uv * uv);
  return std::sqrt(half + gap);
}

int ConicSegments(const ConicArc& arc, long double tolerance) {
  const long double sweep = std::min(std::fabs(arc.sweep), kTwoPi);
  const long double radius = ConicRadius(arc);
  // At least a few segments, so that even a tiny arc keeps its bend.
  const int fewest = std::max(1, static_cast<int>(std::ceil(sweep / (kHalfPi / 2) - 1e-9L)));
  if (!(tolerance > 0) || !(radius > tolerance)) return fewest;
  // The chord of an affine image strays a little past the sagitta between
  // its ends: a tenth kept in hand.
  const long double step = 2 * std::acos(1 - 0.9L * tolerance / radius);
  const long double wanted = std::ceil(sweep / step);
  if (!(wanted < kMaxCurveSegments)) return kMaxCurveSegments;
  return std::max(fewest, static_cast<int>(wanted));
}

void FlattenConic(const ConicArc& arc, long double tolerance, std::vector<Point4>* points) {
  const bool whole = std::fabs(arc.sweep) >= kTwoPi;
  const long double sweep = whole ? (arc.sweep < 0 ? -kTwoPi : kTwoPi) : arc.sweep;
  const int segments = ConicSegments(arc, tolerance);
  const int count = whole ? segments : segments + 1;
  for (int i = 0; i < count; ++i) {
    points->push_back(ConicPoint(arc, arc.start + sweep * i / segments));
  }
}

bool BulgeArc(const Point4& a, const Point4& b, long double bulge, ConicArc* arc) {
  const long double dx = b.x - a.x, dy = b.y - a.y;
  const long double chord = std::hypot(dx, dy);
  if (bulge == 0 || !(chord > 0) || !std::isfinite(bulge)) return false;
  // The centre lies on the chord's left normal, (c/2)·(1 − b²)/(2b) from
  // its middle.
  const long double offset = (1 - bulge * bulge) / (4 * bulge);
  const long double cx = (a.x + b.x) / 2 - dy * offset, cy = (a.y + b.y) / 2 + dx * offset;
  const long double radius = std::hypot(a.x - cx, a.y - cy);
  arc->centre = {cx, cy, a.z, 1};
  arc->u = {radius, 0, 0, 0};
  arc->v = {0, radius, 0, 0};
  arc->start = std::atan2(a.y - cy, a.x - cx);
  arc->sweep = 4 * std::atan(bulge);
  return true;
}

bool IsValidNurbs(const Nurbs& c) {
  const size_t n = c.control.size();
  if (c.degree < 1 || c.degree > 31 || n < static_cast<size_t>(c.degree) + 1) return false;
  if (c.knots.size() != n + c.degree + 1 || c.weights.size() != n) return false;
  for (size_t i = 1; i < c.knots.size(); ++i) {
    if (!(c.knots[i] >= c.knots[i - 1])) return false;
  }
  if (!(c.knots[n] > c.knots[c.degree])) return false;
  return std::all_of(c.weights.begin(), c.weights.end(), [](long double w) { return w > 0; });
}

Point4 NurbsPoint(const Nurbs& c, long double t) {
  const int p = c.degree;
  const int k = FindSpan(c, t);
  // The p + 1 control points of the span, weighted.
  long double d[32][4];
  const int used = p;  // at most 31 (IsValidNurbs)
  for (int j = 0; j <= used; ++j) {
    const Point4& q = c.control[k - p + j];
    const long double w = c.weights[k - p + j];
    d[j][0] = q.x * w;
    d[j][1] = q.y * w;
    d[j][2] = q.z * w;
    d[j][3] = w;
  }
  for (int r = 1; r <= used; ++r) {
    for (int j = used; j >= r; --j) {
      const long double left = c.knots[k - p + j], right = c.knots[k + 1 + j - r];
      const long double alpha = right > left ? (t - left) / (right - left) : 0;
      for (int m = 0; m < 4; ++m) d[j][m] = (1 - alpha) * d[j - 1][m] + alpha * d[j][m];
    }
  }
  const long double w = d[used][3];
  return {d[used][0] / w, d[used][1] / w, d[used][2] / w, 1};
}

void FlattenNurbs(const Nurbs& c, long double tolerance, std::vector<Point4>* points) {
  const int n = static_cast<int>(c.control.size());
  const int p = c.degree;
  // Each knot span is cut into p + 1 pieces first, so that a piece never
  // hides a bend between its quarter points.
  const size_t before = points->size();
  Point4 last = NurbsPoint(c, c.knots[p]);
  points->push_back(last);
  const int depth = std::max(1, static_cast<int>(std::log2(static_cast<double>(kMaxCurveSegments) /
                                                           std::max(1, (n - p) * (p + 1)))));
  for (int k = p; k < n; ++k) {
    const long double a = c.knots[k], b = c.knots[k + 1];
    if (!(b > a)) continue;
    for (int i = 0; i <= p; ++i) {
      const long double t0 = a + (b - a) * i / (p + 1);
      const long double t1 = i == p ? b : a + (b - a) * (i + 1) / (p + 1);
      const Point4 next = NurbsPoint(c, t1);
      Subdivide(c, t0, t1, last, next, tolerance, depth, points);
      last = next;
      if (points->size() - before > static_cast<size_t>(kMaxCurveSegments)) return;
    }
  }
}

}  // namespace obl
