#include "entities/curves.h"

#include <algorithm>
#include <cmath>

#include "entities/vectors.h"

namespace obl {
namespace {

// The distance of p from the segment a–b.
long double DistanceToSegment(const Point4& p, const Point4& a, const Point4& b) {
  const Point4 d = Minus(b, a), e = Minus(p, a);
  const long double length2 = Dot(d, d);
  long double s = length2 > 0 ? Dot(e, d) / length2 : 0;
  s = std::clamp(s, 0.0L, 1.0L);
  const Point4 f{e.x - s * d.x, e.y - s * d.y, e.z - s * d.z, 0};
  return Length(f);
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
// quarter points; depth bounds the halving. pm is the point at the middle:
// a piece's quarter points are its halves' middles, so each point on the
// curve is evaluated once.
void Subdivide(const Nurbs& c, long double a, long double b, const Point4& pa, const Point4& pm,
               const Point4& pb, long double tolerance, int depth, std::vector<Point4>* points) {
  if (depth <= 0) {
    points->push_back(pb);
    return;
  }
  const long double m = (a + b) / 2;
  const Point4 q1 = NurbsPoint(c, (a + m) / 2), q3 = NurbsPoint(c, (m + b) / 2);
  // A piece whose points are not finite (weights or knots past what
  // arithmetic holds) has no chord to come near: halving it would only
  // evaluate the same nothing a million times. Asked only of a piece that
  // is to be halved, and of its middle only: every point but the ends is
  // some piece's middle, and an end that is none halves no more than one
  // piece a level. Infinities and NaN carry through the sum.
  if ((DistanceToSegment(pm, pa, pb) <= tolerance && DistanceToSegment(q1, pa, pb) <= tolerance &&
       DistanceToSegment(q3, pa, pb) <= tolerance) ||
      !std::isfinite(pm.x + pm.y + pm.z)) {
    points->push_back(pb);
    return;
  }
  Subdivide(c, a, m, pa, q1, pm, tolerance, depth - 1, points);
  Subdivide(c, m, b, pm, q3, pb, tolerance, depth - 1, points);
}

// The p + 1 basis functions N[span − p .. span] at t (the NURBS Book's
// triangle of ratios); knots[span] <= t < knots[span + 1].
void BasisAt(const std::vector<long double>& knots, int span, long double t, int p,
             long double* n) {
  long double left[32], right[32];
  n[0] = 1;
  for (int j = 1; j <= p; ++j) {
    left[j] = t - knots[span + 1 - j];
    right[j] = knots[span + j] - t;
    long double saved = 0;
    for (int r = 0; r < j; ++r) {
      const long double ratio = n[r] / (right[r + 1] + left[j - r]);
      n[r] = saved + right[r + 1] * ratio;
      saved = left[j - r] * ratio;
    }
    n[j] = saved;
  }
}

// The direction of v scaled to length, or nothing (false) when v has none.
bool Scaled(const Point4& v, long double length, Point4* out) {
  const long double own = Length(v);
  if (!(own > 0) || !std::isfinite(own)) return false;
  *out = {v.x * length / own, v.y * length / own, v.z * length / own, 0};
  return true;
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

long double AngleDifference(long double start, long double end, long double period) {
  const long double difference = end - start;
  if (std::isfinite(difference)) return std::fmod(difference, period);
  return std::fmod(std::fmod(end, period) - std::fmod(start, period), period);
}

int ConicSegments(const ConicArc& arc, long double tolerance) {
  const long double sweep = std::min(std::fabs(arc.sweep), kTwoPi);
  // A sweep that is no number (an angle past what arithmetic holds) gives
  // points that are none either: one segment, for the caller to refuse.
  if (std::isnan(sweep)) return 1;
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

const char* NurbsFault(const Nurbs& c) {
  const size_t n = c.control.size();
  if (c.degree < 1) return "a degree below 1";
  if (c.degree > 31) return "a degree above 31";
  if (n < static_cast<size_t>(c.degree) + 1) return "fewer control points than its degree needs";
  if (c.knots.size() != n + c.degree + 1) {
    return "a knot count other than its control points and degree need";
  }
  for (size_t i = 1; i < c.knots.size(); ++i) {
    if (!(c.knots[i] >= c.knots[i - 1])) return "knots out of order";
  }
  if (!(c.knots[n] > c.knots[c.degree])) return "knots that leave no span to draw";
  if (c.weights.size() != n) return "a weight count other than its control points";
  for (long double w : c.weights) {
    if (!(w > 0)) return "a weight of 0 or less";
    if (!std::isfinite(w)) return "an infinite weight";
  }
  return nullptr;
}

Point4 NurbsPoint(const Nurbs& c, long double t) {
  const int p = c.degree;  // at most 31 (IsValidNurbs)
  const int k = FindSpan(c, t);
  // The p + 1 control points of the span, weighted; a span of weights 1
  // (every span of a plain spline) needs no fourth coordinate.
  const bool rational = std::any_of(c.weights.begin() + (k - p), c.weights.begin() + (k + 1),
                                    [](long double w) { return w != 1; });
  const int coordinates = rational ? 4 : 3;
  long double d[32][4];
  for (int j = 0; j <= p; ++j) {
    const Point4& q = c.control[k - p + j];
    const long double w = c.weights[k - p + j];
    d[j][0] = q.x * w;
    d[j][1] = q.y * w;
    d[j][2] = q.z * w;
    d[j][3] = w;
  }
  for (int r = 1; r <= p; ++r) {
    for (int j = p; j >= r; --j) {
      const long double left = c.knots[k - p + j], right = c.knots[k + 1 + j - r];
      const long double alpha = right > left ? (t - left) / (right - left) : 0;
      for (int m = 0; m < coordinates; ++m) d[j][m] = (1 - alpha) * d[j - 1][m] + alpha * d[j][m];
    }
  }
  if (!rational) return {d[p][0], d[p][1], d[p][2], 1};
  const long double w = d[p][3];
  return {d[p][0] / w, d[p][1] / w, d[p][2] / w, 1};
}

void FlattenNurbsInRuns(const Nurbs& c, long double tolerance, size_t run,
                        std::vector<Point4>* points,
                        bool (*take)(void* context, std::vector<Point4>* points), void* context) {
  const int n = static_cast<int>(c.control.size());
  const int p = c.degree;
  // Each knot span is cut into p + 1 pieces first, so that a piece never
  // hides a bend between its quarter points; each piece is then halved as
  // the tolerance asks, a few times at least, as often as 2^20 points for
  // the whole curve allow at most.
  Point4 last = NurbsPoint(c, c.knots[p]);
  points->push_back(last);
  const double pieces = static_cast<double>(n - p) * (p + 1);
  const int depth =
      std::max(2, static_cast<int>(std::log2(static_cast<double>(kMaxCurveSegments) / pieces)));
  for (int k = p; k < n; ++k) {
    const long double a = c.knots[k], b = c.knots[k + 1];
    if (!(b > a)) continue;
    for (int i = 0; i <= p; ++i) {
      const long double t0 = a + (b - a) * i / (p + 1);
      const long double t1 = i == p ? b : a + (b - a) * (i + 1) / (p + 1);
      const Point4 next = NurbsPoint(c, t1);
      Subdivide(c, t0, t1, last, NurbsPoint(c, (t0 + t1) / 2), next, tolerance, depth, points);
      last = next;
    }
    if (take != nullptr && points->size() >= run && k + 1 < n) {
      if (!take(context, points)) return;
      points->assign(1, last);
    }
  }
}

void FlattenNurbs(const Nurbs& c, long double tolerance, std::vector<Point4>* points) {
  FlattenNurbsInRuns(c, tolerance, 0, points, nullptr, nullptr);
}

bool SolveTridiagonal(const std::vector<long double>& below,
                      const std::vector<long double>& diagonal,
                      const std::vector<long double>& above, std::vector<Point4>* rhs) {
  const size_t n = diagonal.size();
  if (below.size() != n || above.size() != n || rhs->size() != n) return false;
  if (n == 0) return true;            // nothing to solve
  std::vector<long double> upper(n);  // the eliminated row's above, divided
  std::vector<Point4>& x = *rhs;
  for (size_t i = 0; i < n; ++i) {
    const long double drop = i > 0 ? below[i] : 0;
    const long double pivot = diagonal[i] - (i > 0 ? drop * upper[i - 1] : 0);
    if (!(std::fabs(pivot) > 0) || !std::isfinite(pivot)) return false;
    upper[i] = i + 1 < n ? above[i] / pivot : 0;
    if (i > 0) {
      x[i].x -= drop * x[i - 1].x;
      x[i].y -= drop * x[i - 1].y;
      x[i].z -= drop * x[i - 1].z;
    }
    x[i].x /= pivot;
    x[i].y /= pivot;
    x[i].z /= pivot;
  }
  for (size_t i = n - 1; i-- > 0;) {
    x[i].x -= upper[i] * x[i + 1].x;
    x[i].y -= upper[i] * x[i + 1].y;
    x[i].z -= upper[i] * x[i + 1].z;
  }
  return true;
}

bool InterpolateCubic(const std::vector<Point4>& points, const std::vector<long double>& params,
                      const Point4& d_start, const Point4& d_end, Nurbs* curve) {
  const size_t count = points.size();
  if (count < 2 || params.size() != count) return false;
  for (size_t k = 1; k < count; ++k) {
    if (!(params[k] > params[k - 1])) return false;
  }
  const int n = static_cast<int>(count) - 1;  // the last point's index
  curve->degree = 3;
  curve->knots.assign(4, params[0]);
  curve->knots.insert(curve->knots.end(), params.begin() + 1, params.end() - 1);
  curve->knots.insert(curve->knots.end(), 4, params[n]);
  curve->weights.assign(count + 2, 1);
  std::vector<Point4>& control = curve->control;
  control.assign(count + 2, {0, 0, 0, 1});
  // A clamped cubic's first derivative is 3 (P1 − P0) / (u4 − u0) at its
  // start, likewise at its end: the outer two control points each side.
  control[0] = points[0];
  control[1] = Plus(points[0], (params[1] - params[0]) / 3, d_start);
  control[n + 2] = points[n];
  control[n + 1] = Plus(points[n], -(params[n] - params[n - 1]) / 3, d_end);
  control[0].w = control[n + 2].w = 1;
  if (n == 1) return true;
  // Point k sits on knot k + 3, where only N[k], N[k+1] and N[k+2] are not
  // 0: one row of P2 .. Pn each.
  const size_t rows = static_cast<size_t>(n - 1);
  std::vector<long double> below(rows), diagonal(rows), above(rows);
  std::vector<Point4> rhs(rows);
  for (int k = 1; k < n; ++k) {
    long double basis[4];
    BasisAt(curve->knots, k + 3, params[k], 3, basis);
    const size_t i = static_cast<size_t>(k - 1);
    below[i] = basis[0];
    diagonal[i] = basis[1];
    above[i] = basis[2];
    rhs[i] = {points[k].x, points[k].y, points[k].z, 0};
    if (k == 1) rhs[i] = Plus(rhs[i], -basis[0], Minus(control[1], {0, 0, 0, 1}));
    if (k == n - 1) rhs[i] = Plus(rhs[i], -basis[2], Minus(control[n + 1], {0, 0, 0, 1}));
  }
  if (!SolveTridiagonal(below, diagonal, above, &rhs)) return false;
  for (size_t i = 0; i < rows; ++i) control[i + 2] = {rhs[i].x, rhs[i].y, rhs[i].z, 1};
  return true;
}

bool FitPointsCurve(std::vector<Point4> fit, const Point4* start_tangent, const Point4* end_tangent,
                    Nurbs* curve) {
  fit.erase(std::unique(fit.begin(), fit.end(),
                        [](const Point4& a, const Point4& b) {
                          return a.x == b.x && a.y == b.y && a.z == b.z;
                        }),
            fit.end());
  const size_t count = fit.size();
  if (count < 2) return false;
  std::vector<long double> params(count, 0);
  long double total = 0;
  for (size_t k = 1; k < count; ++k) {
    total += Length(Minus(fit[k], fit[k - 1]));
    params[k] = total;
  }
  if (!(total > 0) || !std::isfinite(total)) return false;
  for (long double& t : params) t /= total;
  params.back() = 1;
  // Without a tangent of its own an end takes the slope of the parabola
  // through its three points at equal steps, 3·q1 − q2 (the first step's
  // direction only when there is no second).
  const size_t n = count - 1;
  const Point4 q_first = Minus(fit[1], fit[0]), q_last = Minus(fit[n], fit[n - 1]);
  Point4 start_guess = q_first, end_guess = q_last;
  if (count > 2) {
    const Point4 q2 = Minus(fit[2], fit[1]), q_before = Minus(fit[n - 1], fit[n - 2]);
    start_guess = {3 * q_first.x - q2.x, 3 * q_first.y - q2.y, 3 * q_first.z - q2.z, 0};
    end_guess = {3 * q_last.x - q_before.x, 3 * q_last.y - q_before.y, 3 * q_last.z - q_before.z,
                 0};
  }
  Point4 d_start, d_end;
  if (!(start_tangent != nullptr && Scaled(*start_tangent, total, &d_start)) &&
      !Scaled(start_guess, total, &d_start) && !Scaled(q_first, total, &d_start)) {
    return false;
  }
  if (!(end_tangent != nullptr && Scaled(*end_tangent, total, &d_end)) &&
      !Scaled(end_guess, total, &d_end) && !Scaled(q_last, total, &d_end)) {
    return false;
  }
  return InterpolateCubic(fit, params, d_start, d_end, curve);
}

bool IsValidHelix(const Helix& h) {
  const long double axis = Length(h.axis);
  if (!(axis > 0) || !std::isfinite(axis)) return false;
  const Point4 offset = Minus(h.start, h.base);
  const long double along = Dot(offset, h.axis) / axis;
  const long double radius2 = Dot(offset, offset) - along * along;
  return radius2 > 0 && std::isfinite(radius2) && h.turns > 0 && std::isfinite(h.turns) &&
         h.turns * 4 * kMaxCurveSegments < 1e30L && std::isfinite(h.turn_height) &&
         std::isfinite(h.top_radius) && h.top_radius >= 0;
}

void FlattenHelix(const Helix& h, long double tolerance, std::vector<Point4>* points) {
  const long double axis_length = Length(h.axis);
  const Point4 a{h.axis.x / axis_length, h.axis.y / axis_length, h.axis.z / axis_length, 0};
  const Point4 offset = Minus(h.start, h.base);
  const long double along = Dot(offset, a);
  const Point4 radial = Plus(offset, -along, a);
  const long double base_radius = Length(radial);
  const Point4 u{radial.x / base_radius, radial.y / base_radius, radial.z / base_radius, 0};
  // v a quarter turn on from u, the way the helix turns about its axis.
  const long double turn = h.ccw ? 1 : -1;
  const Point4 au = Cross(a, u);
  const Point4 v{turn * au.x, turn * au.y, turn * au.z, 0};
  // Seen along its axis every turn is (nearly) a circle of the larger
  // radius, and the rise is even in the angle: the chords a circle needs.
  const long double reach = std::max(base_radius, h.top_radius);
  const ConicArc circle{{0, 0, 0, 1}, {reach, 0, 0, 0}, {0, reach, 0, 0}, 0, kTwoPi};
  const long double wanted = std::ceil(ConicSegments(circle, tolerance) * h.turns);
  const int segments =
      std::max(1, static_cast<int>(std::min<long double>(wanted, kMaxCurveSegments)));
  const Point4 foot = Plus(h.base, along, a);
  for (int i = 0; i <= segments; ++i) {
    const long double share = static_cast<long double>(i) / segments;
    const long double angle = kTwoPi * h.turns * share;
    const long double r = base_radius + (h.top_radius - base_radius) * share;
    const long double rise = h.turn_height * h.turns * share;
    const long double c = std::cos(angle) * r, s = std::sin(angle) * r;
    points->push_back({foot.x + c * u.x + s * v.x + rise * a.x,
                       foot.y + c * u.y + s * v.y + rise * a.y,
                       foot.z + c * u.z + s * v.z + rise * a.z, 1});
  }
}

}  // namespace obl
