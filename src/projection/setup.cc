#include "projection/setup.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "projection/geometry.h"

namespace obl {
namespace {

// Eye-point components by angle-pair key: T along the first plane axis and S
// along the normal. Fixed constants, not tan α and sec α.
struct EyeRow {
  long double t, s;
};
constexpr EyeRow kEyeRows[5] = {
    {267950.0L, 1035280.0L}, {577350.0L, 1154700.0L}, {1000000.0L, 1414210.0L},
    {1732050.0L, 2000000.0L}, {3732050.0L, 3863700.0L},
};
constexpr long double kSecondAxis = 1000000.0L;

struct PlaneRow {
  Point4 a, b, c;
  AxisOrder axes;
};
const PlaneRow kPlaneRows[3] = {
    {{0, 0, 0, 1}, {100, 0, 0, 1}, {0, 100, 0, 1}, {1, 2, 3}},  // XY
    {{0, 0, 0, 1}, {100, 0, 0, 1}, {0, 0, 100, 1}, {1, 3, 2}},  // XZ
    {{0, 0, 0, 1}, {0, 100, 0, 1}, {0, 0, 100, 1}, {2, 3, 1}},  // YZ
};

// Which absolute components of V each octant negates.
struct OctantRow {
  bool x, y, z;
};
constexpr OctantRow kOctantRows[8] = {
    {false, false, false}, {true, false, false}, {true, true, false}, {false, true, false},
    {false, false, true},  {true, false, true},  {true, true, true},  {false, true, true},
};

// (X flip, depth flip) by octant, for the planes XY, XZ, YZ.
struct FlipPair {
  int x, depth;
};
constexpr FlipPair kFlips[8][3] = {
    {{+1, +1}, {-1, +1}, {+1, +1}}, {{+1, +1}, {-1, +1}, {-1, -1}},
    {{+1, +1}, {+1, -1}, {-1, -1}}, {{+1, +1}, {+1, -1}, {+1, +1}},
    {{-1, -1}, {-1, +1}, {+1, +1}}, {{-1, -1}, {-1, +1}, {-1, -1}},
    {{-1, -1}, {+1, -1}, {-1, -1}}, {{-1, -1}, {+1, -1}, {+1, +1}},
};

}  // namespace

ProjectionSetup BuildProjectionSetup(const ProjectionChoices& choices) {
  const int plane_index = choices.plane - '1';
  const int octant_index = choices.octant - '1';
  const PlaneRow& row = kPlaneRows[plane_index];
  const EyeRow& eye = kEyeRows[choices.angle_pair - '1'];

  ProjectionSetup setup;
  setup.axes = row.axes;
  switch (choices.plane) {
    case '1': setup.eye = {eye.t, kSecondAxis, eye.s, 1}; break;
    case '2': setup.eye = {eye.t, eye.s, kSecondAxis, 1}; break;
    default: setup.eye = {eye.s, eye.t, kSecondAxis, 1}; break;
  }

  const OctantRow& octant = kOctantRows[octant_index];
  if (octant.x) setup.eye.x = -setup.eye.x;
  if (octant.y) setup.eye.y = -setup.eye.y;
  if (octant.z) setup.eye.z = -setup.eye.z;

  const FlipPair flips = kFlips[octant_index][plane_index];
  setup.x_flip = flips.x;
  setup.depth_flip = flips.depth;

  if (choices.reduction_wanted) {
    Component(setup.eye, setup.axes.p3) /= choices.reduction;
  }

  setup.plane = PlaneThroughPoints(row.a, row.b, row.c);

  if (choices.parallel) {
    const Point4& v = setup.eye;
    const long double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    setup.parallel = true;
    setup.sight = {v.x / length, v.y / length, v.z / length, 0};
  }

  // Where the unit point of the Z axis lands decides the rotation that turns
  // the projected Z axis straight up.
  Point4 q;
  if (setup.parallel) {
    ProjectAlongDirection({0, 0, 1, 1}, setup.sight, setup.plane, &q);
  } else {
    ProjectTowardEye({0, 0, 1, 1}, setup.eye, setup.plane, &q);
  }
  setup.rotation = DirectionAngle(0, 0, Component(q, setup.axes.p1), Component(q, setup.axes.p2)) -
                   kHalfPi;

  if (choices.arcs_present) {
    setup.rotation = 0;
    setup.x_flip = 1;
    setup.depth_flip = 1;
  }
  setup.cos_rotation = std::cos(setup.rotation);
  setup.sin_rotation = std::sin(setup.rotation);

  return setup;
}

char ReducedAxisLetter(char plane) { return plane == '1' ? 'Z' : plane == '2' ? 'Y' : 'X'; }

std::string DumpSetup(const ProjectionSetup& s) {
  char text[400];
  std::snprintf(text, sizeof text,
                "V=(%.21Lg,%.21Lg,%.21Lg,%.21Lg) plane=(%.21Lg,%.21Lg,%.21Lg,%.21Lg) "
                "axes=%d,%d,%d rot=%.21Lg flips=%+d,%+d",
                s.eye.x, s.eye.y, s.eye.z, s.eye.w, s.plane.a, s.plane.b, s.plane.c, s.plane.d,
                s.axes.p1, s.axes.p2, s.axes.p3, s.rotation, s.x_flip, s.depth_flip);
  return text;
}

}  // namespace obl
