// The curve functions of the explode mode (entities/curves.h) on any
// numbers: conics, bulges, NURBS records, fit points, tridiagonal systems
// and helices, with values from small whole numbers to the huge, tiny,
// infinite and NaN ones that arithmetic on a drawing's values can reach.
// The drawing fuzzer gets to these only through text that parses; here
// every record is built directly. Checks, besides the sanitizers' own:
// - no flattening gives more points than its bound (kMaxCurveSegments and
//   the pieces a NURBS is cut into first), whatever the tolerance;
// - a curve FitPointsCurve or InterpolateCubic returns is a valid NURBS
//   (its callers flatten it without asking again).
// The last byte chooses the function (FuzzedDataProvider takes whole
// numbers from the end); the rest are its arguments.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "entities/curves.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "curves_fuzzer: %s\n", what);
  std::abort();
}

// A value of one of the kinds a drawing's numbers become.
long double Value(FuzzedDataProvider& p) {
  switch (p.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
      return p.ConsumeIntegralInRange<int>(-16, 16);
    case 1:
      return p.ConsumeFloatingPointInRange<double>(-1e6, 1e6);
    case 2: {
      // Any bit pattern: infinities, NaN, subnormals.
      const uint64_t bits = p.ConsumeIntegral<uint64_t>();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    case 3: {
      // The whole range of long double, as a parsed number may have it.
      const int exponent = p.ConsumeIntegralInRange<int>(-4900, 4900);
      const long double sign = p.ConsumeBool() ? -1 : 1;
      return sign * std::pow(10.0L, static_cast<long double>(exponent));
    }
    default:
      return p.ConsumeProbability<double>();
  }
}

// A tolerance as the explode mode makes them, a share of the curve's
// reach (so most inputs take a few thousand points, as drawings do), or
// now and then any value (a tolerance given by the user may be tiny;
// such a curve takes the cap, slowly, so not too often).
long double Tolerance(FuzzedDataProvider& p, long double reach) {
  if (p.ConsumeIntegralInRange<int>(0, 15) == 0) return Value(p);
  return std::fabs(reach) * (p.ConsumeBool() ? 2.0L / 5000 : 1e-6L);
}

// The farthest any of the points lies from the first.
long double Reach(const std::vector<obl::Point4>& points) {
  long double reach = 0;
  for (const obl::Point4& q : points) {
    const long double dx = q.x - points[0].x, dy = q.y - points[0].y, dz = q.z - points[0].z;
    reach = std::max(reach, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  return reach;
}

obl::Point4 PointOf(FuzzedDataProvider& p, long double w) {
  const long double x = Value(p), y = Value(p), z = Value(p);
  return {x, y, z, w};
}

size_t Count(FuzzedDataProvider& p, size_t most) {
  return p.ConsumeIntegralInRange<size_t>(0, most);
}

void CheckBound(size_t got, size_t bound, const char* what) {
  if (got > bound) Fail(what);
}

void Conic(FuzzedDataProvider& p) {
  obl::ConicArc arc;
  arc.centre = PointOf(p, 1);
  arc.u = PointOf(p, 0);
  arc.v = PointOf(p, 0);
  arc.start = Value(p);
  arc.sweep = Value(p);
  const long double tolerance = Tolerance(p, obl::ConicRadius(arc));
  std::vector<obl::Point4> points;
  obl::FlattenConic(arc, tolerance, &points);
  CheckBound(points.size(), obl::kMaxCurveSegments + 1, "a conic of too many points");
}

void Bulge(FuzzedDataProvider& p) {
  const obl::Point4 a = PointOf(p, 1), b = PointOf(p, 1);
  const long double bulge = Value(p);
  obl::ConicArc arc;
  if (!obl::BulgeArc(a, b, bulge, &arc)) return;
  const long double tolerance = Tolerance(p, obl::ConicRadius(arc));
  std::vector<obl::Point4> points;
  obl::FlattenConic(arc, tolerance, &points);
  CheckBound(points.size(), obl::kMaxCurveSegments + 1, "a bulge of too many points");
}

// The most points FlattenNurbs may give: it stops once past the cap, at
// the end of a piece of at most the cap's points.
constexpr size_t kNurbsBound = 2 * static_cast<size_t>(obl::kMaxCurveSegments) + 1;

void Flatten(const obl::Nurbs& curve, long double tolerance) {
  std::vector<obl::Point4> points;
  obl::FlattenNurbs(curve, tolerance, &points);
  CheckBound(points.size(), kNurbsBound, "a NURBS of too many points");
}

void Spline(FuzzedDataProvider& p) {
  obl::Nurbs curve;
  curve.degree = p.ConsumeIntegralInRange<int>(-2, 34);
  const size_t n = Count(p, 48);
  for (size_t i = 0; i < n; ++i) curve.control.push_back(PointOf(p, 1));
  // Mostly the counts the degree asks for, sometimes any.
  const size_t order = static_cast<size_t>(std::max(0, curve.degree + 1));
  const size_t knots = p.ConsumeBool() ? n + order : Count(p, 96);
  const bool ascending = p.ConsumeBool();
  long double knot = 0;
  for (size_t i = 0; i < knots; ++i) {
    knot = ascending ? knot + (p.ConsumeBool() ? 0 : std::fabs(Value(p))) : Value(p);
    curve.knots.push_back(knot);
  }
  const size_t weights = p.ConsumeBool() ? n : Count(p, 48);
  for (size_t i = 0; i < weights; ++i) {
    curve.weights.push_back(p.ConsumeBool() ? 1 : Value(p));
  }
  const long double tolerance = Tolerance(p, Reach(curve.control));
  if (!obl::IsValidNurbs(curve)) return;
  for (int k = 0; k < 4; ++k) (void)obl::NurbsPoint(curve, Value(p));
  Flatten(curve, tolerance);
}

void FitPoints(FuzzedDataProvider& p) {
  std::vector<obl::Point4> fit;
  const size_t n = Count(p, 48);
  for (size_t i = 0; i < n; ++i) fit.push_back(PointOf(p, 1));
  obl::Point4 tangents[2];
  const bool given[2] = {p.ConsumeBool(), p.ConsumeBool()};
  for (int k = 0; k < 2; ++k) {
    if (given[k]) tangents[k] = PointOf(p, 0);
  }
  const long double tolerance = Tolerance(p, Reach(fit));
  obl::Nurbs curve;
  if (!obl::FitPointsCurve(fit, given[0] ? &tangents[0] : nullptr,
                           given[1] ? &tangents[1] : nullptr, &curve)) {
    return;
  }
  if (!obl::IsValidNurbs(curve)) Fail("FitPointsCurve gave an invalid curve");
  Flatten(curve, tolerance);
}

void Interpolate(FuzzedDataProvider& p) {
  std::vector<obl::Point4> points;
  std::vector<long double> params;
  const size_t n = Count(p, 48);
  long double t = Value(p);
  for (size_t i = 0; i < n; ++i) {
    points.push_back(PointOf(p, 1));
    params.push_back(t);
    t += p.ConsumeBool() ? std::fabs(Value(p)) : Value(p);
  }
  const obl::Point4 d_start = PointOf(p, 0), d_end = PointOf(p, 0);
  const long double tolerance = Tolerance(p, Reach(points));
  obl::Nurbs curve;
  if (!obl::InterpolateCubic(points, params, d_start, d_end, &curve)) return;
  if (!obl::IsValidNurbs(curve)) Fail("InterpolateCubic gave an invalid curve");
  Flatten(curve, tolerance);
}

void Tridiagonal(FuzzedDataProvider& p) {
  const size_t n = Count(p, 32);
  std::vector<long double> below(n), diagonal(n), above(n);
  std::vector<obl::Point4> rhs(n);
  for (size_t i = 0; i < n; ++i) {
    below[i] = Value(p);
    diagonal[i] = Value(p);
    above[i] = Value(p);
    rhs[i] = PointOf(p, 0);
  }
  // Now and then sizes that differ.
  if (p.ConsumeBool() && n > 0) rhs.pop_back();
  (void)obl::SolveTridiagonal(below, diagonal, above, &rhs);
}

void HelixCurve(FuzzedDataProvider& p) {
  obl::Helix helix;
  helix.base = PointOf(p, 1);
  helix.start = PointOf(p, 1);
  helix.axis = PointOf(p, 0);
  helix.top_radius = Value(p);
  helix.turns = Value(p);
  helix.turn_height = Value(p);
  helix.ccw = p.ConsumeBool();
  const long double tolerance =
      Tolerance(p, std::max(helix.top_radius, Reach({helix.base, helix.start})));
  if (!obl::IsValidHelix(helix)) return;
  std::vector<obl::Point4> points;
  obl::FlattenHelix(helix, tolerance, &points);
  CheckBound(points.size(), obl::kMaxCurveSegments + 1, "a helix of too many points");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider p(data, size);
  switch (p.ConsumeIntegralInRange<int>(0, 6)) {
    case 0:
      Conic(p);
      break;
    case 1:
      Bulge(p);
      break;
    case 2:
      Spline(p);
      break;
    case 3:
      FitPoints(p);
      break;
    case 4:
      Interpolate(p);
      break;
    case 5:
      Tridiagonal(p);
      break;
    default:
      HelixCurve(p);
      break;
  }
  return 0;
}
