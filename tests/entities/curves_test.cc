#include "entities/curves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace obl {
namespace {

long double Distance(const Point4& a, const Point4& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

long double DistanceToChord(const Point4& p, const Point4& a, const Point4& b) {
  const long double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  const long double length2 = dx * dx + dy * dy + dz * dz;
  long double s =
      length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy + (p.z - a.z) * dz) / length2 : 0;
  s = std::clamp(s, 0.0L, 1.0L);
  return Distance(p, {a.x + s * dx, a.y + s * dy, a.z + s * dz, 1});
}

// A cubic polynomial curve c0 + c1·t + c2·t² + c3·t³ and its derivative.
struct Cubic {
  Point4 c[4];
  Point4 At(long double t) const {
    Point4 p{0, 0, 0, 1};
    for (int k = 3; k >= 0; --k) p = {p.x * t + c[k].x, p.y * t + c[k].y, p.z * t + c[k].z, 1};
    return p;
  }
  Point4 Slope(long double t) const {
    Point4 d{0, 0, 0, 0};
    for (int k = 3; k >= 1; --k) {
      d = {d.x * t + k * c[k].x, d.y * t + k * c[k].y, d.z * t + k * c[k].z, 0};
    }
    return d;
  }
};

TEST(SolveTridiagonal, SolvesKnownSystemsAndRefusesAZeroPivot) {
  struct Case {
    std::vector<long double> below, diagonal, above;
    std::vector<long double> x;  // the solution; each point is (x, 2x, −x)
  } cases[] = {
      {{0}, {4}, {0}, {2.5L}},
      {{0, 1}, {3, 5}, {2, 0}, {1, -2}},
      {{0, 1, 0.25L, 2}, {4, 4, 3, 7}, {1, 2, 0.5L, 0}, {1, -3, 0.125L, 9}},
      // Uneven and not symmetric, as knots of very unequal spans make it.
      {{0, 0.9L, 0.01L, 0.4L, 0.3L},
       {1, 1.1L, 0.6L, 0.7L, 1},
       {0.05L, 0.1L, 0.39L, 0.2L, 0},
       {7, -1e6L, 3e-7L, 0, 42}},
  };
  for (const Case& c : cases) {
    const size_t n = c.x.size();
    std::vector<Point4> rhs(n);
    for (size_t i = 0; i < n; ++i) {
      long double sum = c.diagonal[i] * c.x[i];
      if (i > 0) sum += c.below[i] * c.x[i - 1];
      if (i + 1 < n) sum += c.above[i] * c.x[i + 1];
      rhs[i] = {sum, 2 * sum, -sum, 0};
    }
    ASSERT_TRUE(SolveTridiagonal(c.below, c.diagonal, c.above, &rhs));
    for (size_t i = 0; i < n; ++i) {
      const long double scale = 1e-15L * (1 + std::fabs(c.x[i]) + 1e6L * (n > 4));
      EXPECT_NEAR(rhs[i].x, c.x[i], scale) << "n=" << n << " i=" << i;
      EXPECT_NEAR(rhs[i].y, 2 * c.x[i], 2 * scale);
      EXPECT_NEAR(rhs[i].z, -c.x[i], scale);
    }
  }
  // [[1, 1], [1, 1]]: the second pivot is 0.
  std::vector<Point4> rhs{{1, 1, 1, 0}, {2, 2, 2, 0}};
  EXPECT_FALSE(SolveTridiagonal({0, 1}, {1, 1}, {1, 0}, &rhs));
  EXPECT_FALSE(SolveTridiagonal({0}, {1, 1}, {1, 0}, &rhs));
  std::vector<Point4> none;
  EXPECT_TRUE(SolveTridiagonal({}, {}, {}, &none));
}

// A cubic spline with the polynomial's own end slopes is that polynomial,
// whatever the parameters of the points sampled.
TEST(InterpolateCubic, ReproducesCubicPolynomialsExactly) {
  const Cubic curves[] = {
      {{{1, 2, 3, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},  // a point
      {{{0, 0, 0, 1}, {10, -4, 2, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
      {{{-5, 1, 0, 1}, {3, 0, 7, 0}, {-8, 6, 1, 0}, {0, 0, 0, 0}}},
      {{{2, -3, 4, 1}, {1, 5, -2, 0}, {-6, 2, 3, 0}, {9, -4, -7, 0}}},
      {{{1e5L, 2e5L, 0, 1}, {300, -200, 50, 0}, {-40, 10, 80, 0}, {25, 60, -15, 0}}},
  };
  const std::vector<std::vector<long double>> parameter_sets = {
      {0, 1},
      {0, 0.5L, 1},
      {-2, -1.5L, 0.25L, 0.3L, 4},
      {0, 0.01L, 0.02L, 0.6L, 0.61L, 0.99L, 1},
      {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
  };
  for (const Cubic& c : curves) {
    for (const auto& params : parameter_sets) {
      std::vector<Point4> points;
      for (long double t : params) points.push_back(c.At(t));
      Nurbs spline;
      ASSERT_TRUE(InterpolateCubic(points, params, c.Slope(params.front()), c.Slope(params.back()),
                                   &spline));
      ASSERT_TRUE(IsValidNurbs(spline));
      EXPECT_EQ(spline.control.size(), points.size() + 2);
      const long double lo = params.front(), hi = params.back();
      long double scale = 0;
      for (const Point4& k : c.c) scale = std::max(scale, std::fabs(k.x) + std::fabs(k.y));
      scale *= std::pow(1 + std::max(std::fabs(lo), std::fabs(hi)), 3);
      for (int i = 0; i <= 200; ++i) {
        const long double t = lo + (hi - lo) * i / 200;
        EXPECT_LE(Distance(NurbsPoint(spline, t), c.At(t)), 1e-16L * scale)
            << "t=" << static_cast<double>(t) << " points=" << points.size();
      }
    }
  }
}

TEST(InterpolateCubic, RefusesTooFewPointsAndParametersThatDoNotIncrease) {
  Nurbs spline;
  const Point4 d{1, 0, 0, 0};
  EXPECT_FALSE(InterpolateCubic({{0, 0, 0, 1}}, {0}, d, d, &spline));
  EXPECT_FALSE(
      InterpolateCubic({{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}}, {0, 1, 1}, d, d, &spline));
  EXPECT_FALSE(InterpolateCubic({{0, 0, 0, 1}, {1, 0, 0, 1}}, {1, 0}, d, d, &spline));
  EXPECT_FALSE(InterpolateCubic({{0, 0, 0, 1}, {1, 0, 0, 1}}, {0, 0.5L, 1}, d, d, &spline));
}

// The curve's slope at an end of its domain by a one-sided difference of
// second order, over a small share of the shortest knot span.
Point4 SlopeOf(const Nurbs& c, bool at_end) {
  long double shortest = c.knots.back() - c.knots.front();
  for (size_t i = 1; i < c.knots.size(); ++i) {
    if (c.knots[i] > c.knots[i - 1]) shortest = std::min(shortest, c.knots[i] - c.knots[i - 1]);
  }
  const long double h = (at_end ? -1e-4L : 1e-4L) * shortest;
  const long double t = at_end ? c.knots.back() : c.knots.front();
  const Point4 p0 = NurbsPoint(c, t), p1 = NurbsPoint(c, t + h), p2 = NurbsPoint(c, t + 2 * h);
  return {(4 * p1.x - 3 * p0.x - p2.x) / (2 * h), (4 * p1.y - 3 * p0.y - p2.y) / (2 * h),
          (4 * p1.z - 3 * p0.z - p2.z) / (2 * h), 0};
}

long double Angle(const Point4& a, const Point4& b) {
  const long double cross = Distance(
      {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 1}, {0, 0, 0, 1});
  return std::atan2(cross, a.x * b.x + a.y * b.y + a.z * b.z);
}

TEST(FitPointsCurve, PassesThroughEveryPointWithTheEndTangents) {
  const Point4 kNone{0, 0, 0, -1};  // no tangent given
  struct Case {
    std::vector<Point4> fit;
    Point4 start, end;
    Point4 want_start, want_end;  // the slope directions wanted at the ends
  } cases[] = {
      // Given tangents: their direction, whatever their length.
      {{{0, 0, 0, 1}, {10, 5, 0, 1}, {20, -3, 2, 1}, {30, 8, 1, 1}, {45, 0, 0, 1}},
       {5, 0, 0, 0},
       {0, 3, 0, 0},
       {1, 0, 0, 0},
       {0, 1, 0, 0}},
      // Estimated: 3·q1 − q2 at the start, 3·qn − qn−1 at the end.
      {{{0, 0, 0, 1}, {10, 5, 0, 1}, {20, -3, 2, 1}, {30, 8, 1, 1}, {45, 0, 0, 1}},
       kNone,
       kNone,
       {20, 23, -2, 0},
       {35, -35, -2, 0}},
      // One end given, the other estimated; a point repeated is taken once.
      {{{1, 1, 1, 1}, {2, 3, 1, 1}, {2, 3, 1, 1}, {4, 4, 2, 1}},
       {0, 1, 0, 0},
       kNone,
       {0, 1, 0, 0},
       {5, 1, 3, 0}},
      // Two points: a straight line without tangents, a curve with them.
      {{{0, 0, 0, 1}, {3, 4, 0, 1}}, kNone, kNone, {3, 4, 0, 0}, {3, 4, 0, 0}},
      {{{0, 0, 0, 1}, {3, 4, 0, 1}}, {0, 0, 1, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}},
      // Very uneven steps, far from the origin.
      {{{1e6L, 1e6L, 0, 1},
        {1e6L + 0.001L, 1e6L, 0, 1},
        {1e6L + 50, 1e6L + 20, 0, 1},
        {1e6L + 50.002L, 1e6L + 20.001L, 3, 1},
        {1e6L + 400, 1e6L - 100, 0, 1}},
       kNone,
       kNone,
       {0.003L - 49.999L, -20, 0, 0},
       {3 * 349.998L - 0.002L, 3 * -120.001L - 0.001L, -12, 0}},
  };
  for (const Case& c : cases) {
    Nurbs spline;
    ASSERT_TRUE(FitPointsCurve(c.fit, c.start.w < 0 ? nullptr : &c.start,
                               c.end.w < 0 ? nullptr : &c.end, &spline));
    ASSERT_TRUE(IsValidNurbs(spline));
    // Each distinct point at its chord-length parameter.
    std::vector<Point4> distinct{c.fit[0]};
    for (const Point4& p : c.fit) {
      if (Distance(p, distinct.back()) > 0) distinct.push_back(p);
    }
    long double total = 0;
    for (size_t k = 1; k < distinct.size(); ++k) total += Distance(distinct[k], distinct[k - 1]);
    long double walked = 0;
    for (size_t k = 0; k < distinct.size(); ++k) {
      if (k > 0) walked += Distance(distinct[k], distinct[k - 1]);
      const Point4 at = NurbsPoint(spline, walked / total);
      EXPECT_LE(Distance(at, distinct[k]), 1e-17L * (total + std::fabs(distinct[k].x)))
          << "point " << k;
    }
    // The slope at each end: the direction wanted, the total chord long.
    for (const auto& [at_end, want] :
         {std::pair{false, c.want_start}, std::pair{true, c.want_end}}) {
      const Point4 slope = SlopeOf(spline, at_end);
      EXPECT_LT(std::fabs(Angle(slope, want)), 1e-5L)
          << "at end " << at_end << ", " << c.fit.size() << " points";
      EXPECT_NEAR(Distance(slope, {0, 0, 0, 0}) / total, 1, 1e-5L);
    }
  }
}

// Points on a line at uneven steps: the curve is the line, walked at an
// even pace (the chord-length parameter is the length).
TEST(FitPointsCurve, PointsOnALineGiveTheLine) {
  const std::vector<long double> steps = {0, 1, 1.5L, 7, 7.01L, 20};
  const Point4 origin{3, -2, 5, 1}, direction{2.0L / 3, 1.0L / 3, -2.0L / 3, 0};
  std::vector<Point4> fit;
  for (long double s : steps) {
    fit.push_back(
        {origin.x + s * direction.x, origin.y + s * direction.y, origin.z + s * direction.z, 1});
  }
  Nurbs spline;
  ASSERT_TRUE(FitPointsCurve(fit, nullptr, nullptr, &spline));
  for (int i = 0; i <= 100; ++i) {
    const long double s = 20.0L * i / 100;
    const Point4 want{origin.x + s * direction.x, origin.y + s * direction.y,
                      origin.z + s * direction.z, 1};
    EXPECT_LE(Distance(NurbsPoint(spline, s / 20), want), 1e-16L) << "s=" << static_cast<double>(s);
  }
}

TEST(FitPointsCurve, RefusesFewerThanTwoDistinctPoints) {
  Nurbs spline;
  EXPECT_FALSE(FitPointsCurve({}, nullptr, nullptr, &spline));
  EXPECT_FALSE(FitPointsCurve({{1, 2, 3, 1}}, nullptr, nullptr, &spline));
  EXPECT_FALSE(FitPointsCurve({{1, 2, 3, 1}, {1, 2, 3, 1}}, nullptr, nullptr, &spline));
}

// The gap between each chord and the arc it stands for, measured densely
// over the chord's parameter step, stays within the tolerance.
TEST(ConicSegments, ChordsStayWithinTheToleranceOfTheTrueCurve) {
  struct Case {
    ConicArc arc;
    long double tolerance;
  } cases[] = {
      {{{0, 0, 0, 1}, {10, 0, 0, 0}, {0, 10, 0, 0}, 0, kTwoPi}, 0.01L},
      {{{5, 5, 5, 1}, {100, 0, 0, 0}, {0, 0, 100, 0}, 1, 2}, 1e-4L},
      // A flat ellipse: the sharp ends need the steps the big radius sets.
      {{{0, 0, 0, 1}, {50, 0, 0, 0}, {0, 0.5L, 0, 0}, 0, kTwoPi}, 0.05L},
      // Axes neither square nor of one length: a circle placed skew.
      {{{0, 0, 0, 1}, {3, 1, 2, 0}, {-1, 4, 0.5L, 0}, 0.3L, -4}, 0.002L},
      // A tolerance larger than the curve: the few segments kept for its bend.
      {{{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}, 0, kTwoPi}, 5},
  };
  for (const Case& c : cases) {
    const int segments = ConicSegments(c.arc, c.tolerance);
    const long double sweep = std::fabs(c.arc.sweep) >= kTwoPi ? kTwoPi : c.arc.sweep;
    long double worst = 0;
    for (int i = 0; i < segments; ++i) {
      const long double t0 = c.arc.start + sweep * i / segments;
      const long double t1 = c.arc.start + sweep * (i + 1) / segments;
      const Point4 a = ConicPoint(c.arc, t0), b = ConicPoint(c.arc, t1);
      for (int j = 1; j < 64; ++j) {
        worst = std::max(worst, DistanceToChord(ConicPoint(c.arc, t0 + (t1 - t0) * j / 64), a, b));
      }
    }
    if (c.tolerance < ConicRadius(c.arc)) {
      EXPECT_LE(worst, c.tolerance) << "segments=" << segments;
      // Not far finer than needed either: within a factor 2 of the tolerance.
      EXPECT_GT(worst, c.tolerance / 4) << "segments=" << segments;
    }
    EXPECT_GE(segments, static_cast<int>(std::ceil(std::fabs(sweep) / (kHalfPi / 2) - 1e-9L)));
  }
}

// A sweep that is no number (angles whose difference overflowed) still
// gives a count, never a converted NaN: one segment, whatever the
// tolerance, as its points are no numbers either and are refused.
TEST(ConicSegments, ASweepThatIsNoNumberCountsOneSegment) {
  ConicArc arc{{0, 0, 0, 1}, {10, 0, 0, 0}, {0, 10, 0, 0}, 0, kTwoPi};
  ASSERT_GT(ConicSegments(arc, 0.01L), 1);
  arc.sweep = std::numeric_limits<long double>::quiet_NaN();
  EXPECT_EQ(ConicSegments(arc, 0.01L), 1);
  EXPECT_EQ(ConicSegments(arc, 0), 1);
}

TEST(BulgeArc, MatchesTheArcOfTheBulge) {
  struct Case {
    Point4 a, b;
    long double bulge;
  } cases[] = {
      {{0, 0, 2, 1}, {10, 0, 2, 1}, 1},     // a half circle, below a→b
      {{0, 0, 0, 1}, {10, 0, 0, 1}, -1},    // the other half
      {{1, 1, 0, 1}, {4, 5, 0, 1}, 0.25L},  // a shallow arc
      {{1, 1, 0, 1}, {4, 5, 0, 1}, -3},     // a large clockwise one
      {{-7, 2, -1, 1}, {-7, -8, -1, 1}, 0.001L},
  };
  for (const Case& c : cases) {
    ConicArc arc;
    ASSERT_TRUE(BulgeArc(c.a, c.b, c.bulge, &arc));
    EXPECT_LE(Distance(ConicPoint(arc, arc.start), c.a), 1e-15L);
    EXPECT_LE(Distance(ConicPoint(arc, arc.start + arc.sweep), c.b), 1e-15L);
    EXPECT_NEAR(arc.sweep, 4 * std::atan(c.bulge), 1e-18L);
    // The middle of the arc stands bulge · chord / 2 off the chord's
    // middle, to the right of a→b for a positive (counter-clockwise) bulge.
    const Point4 mid = ConicPoint(arc, arc.start + arc.sweep / 2);
    const long double chord = Distance(c.a, c.b);
    const long double nx = (c.b.y - c.a.y) / chord, ny = -(c.b.x - c.a.x) / chord;
    const long double off = (mid.x - (c.a.x + c.b.x) / 2) * nx + (mid.y - (c.a.y + c.b.y) / 2) * ny;
    EXPECT_NEAR(off, c.bulge * chord / 2, 1e-14L * (1 + std::fabs(c.bulge) * chord));
    EXPECT_EQ(mid.z, c.a.z);
  }
  ConicArc arc;
  EXPECT_FALSE(BulgeArc({0, 0, 0, 1}, {1, 0, 0, 1}, 0, &arc));
  EXPECT_FALSE(BulgeArc({2, 3, 0, 1}, {2, 3, 0, 1}, 0.5L, &arc));
}

// De Casteljau's construction of a Bézier curve, written out.
Point4 Casteljau(std::vector<Point4> p, const std::vector<long double>& w, long double s) {
  for (size_t i = 0; i < p.size(); ++i) p[i] = {p[i].x * w[i], p[i].y * w[i], p[i].z * w[i], w[i]};
  for (size_t r = 1; r < p.size(); ++r) {
    for (size_t i = 0; i + r < p.size(); ++i) {
      p[i] = {(1 - s) * p[i].x + s * p[i + 1].x, (1 - s) * p[i].y + s * p[i + 1].y,
              (1 - s) * p[i].z + s * p[i + 1].z, (1 - s) * p[i].w + s * p[i + 1].w};
    }
  }
  return {p[0].x / p[0].w, p[0].y / p[0].w, p[0].z / p[0].w, 1};
}

TEST(NurbsPoint, ABezierSegmentIsDeCasteljausCurve) {
  const long double h = std::sqrt(0.5L);
  struct Case {
    int degree;
    std::vector<Point4> control;
    std::vector<long double> weights;
    long double lo, hi;  // the domain
  } cases[] = {
      {3, {{0, 0, 0, 1}, {1, 3, 0, 1}, {4, 3, 2, 1}, {5, 0, -1, 1}}, {1, 1, 1, 1}, 0, 1},
      // A quarter of the unit circle, rational, on a domain not [0, 1].
      {2, {{1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}}, {1, h, 1}, 2, 5},
      {4,
       {{0, 0, 0, 1}, {2, 5, 1, 1}, {4, -3, 0, 1}, {6, 2, 2, 1}, {8, 0, 0, 1}},
       {1, 2, 0.5L, 3, 1},
       -1,
       1},
  };
  for (const Case& c : cases) {
    Nurbs curve;
    curve.degree = c.degree;
    curve.control = c.control;
    curve.weights = c.weights;
    curve.knots.assign(c.degree + 1, c.lo);
    curve.knots.insert(curve.knots.end(), c.degree + 1, c.hi);
    ASSERT_TRUE(IsValidNurbs(curve));
    for (int i = 0; i <= 16; ++i) {
      const long double s = i / 16.0L;
      const Point4 want = Casteljau(c.control, c.weights, s);
      EXPECT_LE(Distance(NurbsPoint(curve, c.lo + (c.hi - c.lo) * s), want), 1e-17L)
          << "s=" << (double)s;
      if (c.degree == 2) {
        EXPECT_NEAR(Distance(want, {0, 0, 0, 1}), 1, 1e-18L);
      }
    }
  }
}

// Values past what arithmetic holds give points that are none: a few of
// them, for the caller to refuse, never a million.
TEST(Flatten, CurvesOfNoNumbersGiveFewPoints) {
  const long double inf = std::numeric_limits<long double>::infinity();
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  struct Case {
    const char* what;
    Nurbs curve;
  } cases[] = {
      // The middle of a span to infinity is no parameter.
      {"an infinite knot span", {3, {0, 0, 0, 0, inf, inf, inf, inf}, {1, 1, 1, 1}, {}}},
  };
  for (Case& c : cases) {
    c.curve.control.assign(c.curve.weights.size(), {0, 0, 0, 1});
    c.curve.control[1] = {1, 2, 3, 1};
    ASSERT_TRUE(IsValidNurbs(c.curve)) << c.what;
    std::vector<Point4> points;
    FlattenNurbs(c.curve, 1e-9L, &points);
    EXPECT_LE(points.size(), static_cast<size_t>(c.curve.degree + 2)) << c.what;
  }
  // A conic whose sweep is no number.
  const ConicArc arc{{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}, 0, nan};
  EXPECT_EQ(ConicSegments(arc, 1e-9L), 1);
  std::vector<Point4> points;
  FlattenConic(arc, 1e-9L, &points);
  EXPECT_EQ(points.size(), 2u);
}

// A clamped uniform spline of count control points along a wave.
Nurbs Wave(int degree, int count) {
  Nurbs curve;
  curve.degree = degree;
  for (int i = 0; i < count; ++i) {
    curve.control.push_back({static_cast<long double>(i), std::sin(i * 0.7L), 0, 1});
  }
  curve.weights.assign(count, 1);
  curve.knots.assign(degree + 1, 0);
  for (int k = 1; k < count - degree; ++k) curve.knots.push_back(k);
  curve.knots.insert(curve.knots.end(), degree + 1, count - degree);
  return curve;
}

TEST(NurbsFault, NamesWhatMakesTheRecordNoCurve) {
  const struct {
    void (*spoil)(Nurbs*);
    const char* fault;
  } cases[] = {
      {[](Nurbs*) {}, nullptr},
      {[](Nurbs* c) { c->degree = 0; }, "a degree below 1"},
      {[](Nurbs* c) { c->degree = 32; }, "a degree above 31"},
      {[](Nurbs* c) { c->control.resize(3); }, "fewer control points than its degree needs"},
      {[](Nurbs* c) { c->knots.pop_back(); },
       "a knot count other than its control points and degree need"},
      {[](Nurbs* c) { c->knots[5] = 0.5L; }, "knots out of order"},
      {[](Nurbs* c) { std::fill(c->knots.begin(), c->knots.end(), 1); },
       "knots that leave no span to draw"},
      {[](Nurbs* c) { c->weights.pop_back(); }, "a weight count other than its control points"},
      {[](Nurbs* c) { c->weights[2] = 0; }, "a weight of 0 or less"},
      {[](Nurbs* c) { c->weights[2] = std::nanl(""); }, "a weight of 0 or less"},
      {[](Nurbs* c) { c->weights[2] = std::numeric_limits<long double>::infinity(); },
       "an infinite weight"},
  };
  for (const auto& c : cases) {
    Nurbs curve = Wave(3, 6);
    c.spoil(&curve);
    const char* fault = NurbsFault(curve);
    EXPECT_STREQ(fault, c.fault);
    EXPECT_EQ(IsValidNurbs(curve), c.fault == nullptr);
  }
}

TEST(FlattenNurbsInRuns, TheRunsMeetAndMakeTheWholeCurve) {
  const Nurbs curve = Wave(3, 200);
  std::vector<Point4> whole;
  FlattenNurbs(curve, 1e-4L, &whole);
  ASSERT_GT(whole.size(), 1000u);
  struct Runs {
    std::vector<std::vector<Point4>> taken;
    size_t stop_after = SIZE_MAX;
  };
  const auto take = [](void* context, std::vector<Point4>* points) {
    auto& runs = *static_cast<Runs*>(context);
    runs.taken.push_back(*points);
    return runs.taken.size() < runs.stop_after;
  };
  Runs runs;
  std::vector<Point4> last;
  FlattenNurbsInRuns(curve, 1e-4L, 100, &last, take, &runs);
  runs.taken.push_back(last);
  ASSERT_GT(runs.taken.size(), 5u);
  std::vector<Point4> joined = runs.taken[0];
  for (size_t r = 1; r < runs.taken.size(); ++r) {
    const std::vector<Point4>& run = runs.taken[r];
    EXPECT_GE(runs.taken[r - 1].size(), 100u);
    ASSERT_EQ(Distance(run.front(), joined.back()), 0);
    joined.insert(joined.end(), run.begin() + 1, run.end());
  }
  ASSERT_EQ(joined.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(Distance(joined[i], whole[i]), 0) << i;
  // A take that fails stops it there.
  Runs stopped;
  stopped.stop_after = 2;
  last.clear();
  FlattenNurbsInRuns(curve, 1e-4L, 100, &last, take, &stopped);
  EXPECT_EQ(stopped.taken.size(), 2u);
}

TEST(FlattenHelix, PointsOnTheHelixWithinTheTolerance) {
  struct Case {
    Helix helix;
    long double tolerance;
  } cases[] = {
      {{{0, 0, 0, 1}, {5, 0, 0, 1}, {0, 0, 1, 0}, 5, 2.5L, 2, true}, 0.01L},
      // Clockwise, a cone narrowing to a point, on a tilted axis.
      {{{1, 2, 3, 1}, {1, 2 + 8, 3, 1}, {1, 0, 1, 0}, 0, 3, 1.5L, false}, 0.002L},
      // Start above the base, a fraction of a turn, widening.
      {{{0, 0, 0, 1}, {2, 0, 1, 1}, {0, 0, 2, 0}, 4, 0.3L, 10, true}, 0.001L},
  };
  for (const Case& c : cases) {
    const Helix& h = c.helix;
    ASSERT_TRUE(IsValidHelix(h));
    std::vector<Point4> points;
    FlattenHelix(h, c.tolerance, &points);
    ASSERT_GE(points.size(), 2u);
    EXPECT_LE(Distance(points.front(), h.start), 1e-15L);
    // The helix worked out in its own frame: x along the start's radius,
    // z along the axis, y a quarter turn on in the sense it turns.
    const long double len =
        std::sqrt(h.axis.x * h.axis.x + h.axis.y * h.axis.y + h.axis.z * h.axis.z);
    const Point4 z{h.axis.x / len, h.axis.y / len, h.axis.z / len, 0};
    const Point4 d{h.start.x - h.base.x, h.start.y - h.base.y, h.start.z - h.base.z, 0};
    const long double along = d.x * z.x + d.y * z.y + d.z * z.z;
    const Point4 rad{d.x - along * z.x, d.y - along * z.y, d.z - along * z.z, 0};
    const long double r0 = std::sqrt(rad.x * rad.x + rad.y * rad.y + rad.z * rad.z);
    const Point4 x{rad.x / r0, rad.y / r0, rad.z / r0, 0};
    const long double sense = h.ccw ? 1 : -1;
    const Point4 y{sense * (z.y * x.z - z.z * x.y), sense * (z.z * x.x - z.x * x.z),
                   sense * (z.x * x.y - z.y * x.x), 0};
    auto true_point = [&](long double share) {
      const long double angle = kTwoPi * h.turns * share;
      const long double r = r0 + (h.top_radius - r0) * share;
      const long double up = along + h.turn_height * h.turns * share;
      const long double cx = r * std::cos(angle), cy = r * std::sin(angle);
      return Point4{h.base.x + cx * x.x + cy * y.x + up * z.x,
                    h.base.y + cx * x.y + cy * y.y + up * z.y,
                    h.base.z + cx * x.z + cy * y.z + up * z.z, 1};
    };
    EXPECT_LE(Distance(points.back(), true_point(1)), 1e-14L);
    // Every piece of the true curve lies within the tolerance of a chord.
    const int n = static_cast<int>(points.size()) - 1;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= 8; ++j) {
        const Point4 p = true_point((i + j / 8.0L) / n);
        EXPECT_LE(DistanceToChord(p, points[i], points[i + 1]), c.tolerance) << i << "/" << n;
      }
    }
  }
  Helix flat;
  flat.start = flat.base;
  EXPECT_FALSE(IsValidHelix(flat));
}

}  // namespace
}  // namespace obl
