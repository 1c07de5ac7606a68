// The records shared by the geometry, the set-up, the point kernel and the
// conversion pass.
//
// All geometry is done in 80-bit extended precision (x87 long double: 64-bit
// significand, round to nearest, ties to even), and every number written is
// that arithmetic's. The conversion also projects in doubles
// (double_projection.h), but writes such a result only where its error
// bound shows that the 80-bit one has the same text.
#ifndef OBL_PROJECTION_PROJECTION_H_
#define OBL_PROJECTION_PROJECTION_H_

#include <limits>

namespace obl {

static_assert(std::numeric_limits<long double>::digits == 64,
              "obl needs 80-bit extended long double (64-bit significand)");
static_assert(std::numeric_limits<long double>::max_exponent == 16384,
              "obl needs the x87 extended exponent range");

// Exact extended-precision constants (never recomputed from trigonometry).
inline constexpr long double kHalfPi = 1.57079632679489661923132169163975144L;
inline constexpr long double kPi = 3.14159265358979323846264338327950288L;
inline constexpr long double kThreeHalfPi = 4.71238898038468985769396507491925432L;
inline constexpr long double kTwoPi = 6.28318530717958647692528676655900577L;

// A point (w = 1) or a homogeneous vector. Component k of a point is x, y or z
// for k = 1, 2, 3 (see Component).
struct Point4 {
  long double x = 0, y = 0, z = 0, w = 0;
};

// a·x + b·y + c·z + d = 0, with a² + b² + c² = 1 unless degenerate.
struct PlaneEquation {
  long double a = 0, b = 0, c = 0, d = 0;
};

// Axes are numbered 1 (x), 2 (y), 3 (z).
// p1: the axis written as output X; p2: output Y; p3: the plane's normal,
// whose unprojected coordinate is written as output Z.
struct AxisOrder {
  int p1 = 1, p2 = 2, p3 = 3;
};

// The answers of the option dialogue, as keys: plane '1' XY, '2' XZ, '3' YZ;
// angle pair '1' to '5'; octant '1' to '8'.
struct ProjectionChoices {
  char plane = '1';
  char angle_pair = '3';
  char octant = '1';
  bool reduction_wanted = false;
  long double reduction = 0.5L;  // 0.00001 to 100000, used when reduction_wanted
  bool arcs_present = false;
  // The line of sight is the one direction from the origin to the eye
  // point instead of the line from each point to it.
  bool parallel = false;
};

// Everything the conversion pass needs for every point.
struct ProjectionSetup {
  Point4 eye;           // V, the eye point
  PlaneEquation plane;  // the projection plane
  AxisOrder axes;
  long double rotation = 0;      // radians, applied clockwise in the plane
  long double cos_rotation = 1;  // cosl/sinl of rotation, computed once
  long double sin_rotation = 0;
  int x_flip = 1;      // +1 or -1, applied to the output X
  int depth_flip = 1;  // +1 or -1, applied to the output Z
  // A parallel projection along sight (the unit vector from the origin to
  // eye) instead of the central one toward eye.
  bool parallel = false;
  Point4 sight;
};

// REQUIRES: k is 1, 2 or 3.
inline long double& Component(Point4& p, int k) { return k == 1 ? p.x : k == 2 ? p.y : p.z; }
inline long double Component(const Point4& p, int k) { return k == 1 ? p.x : k == 2 ? p.y : p.z; }

}  // namespace obl

#endif  // OBL_PROJECTION_PROJECTION_H_
