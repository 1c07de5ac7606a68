// The boundary of a HATCH or MPOLYGON, read from its groups.
//
// A hatch repeats the same codes for every path and every edge (10/20 is
// an elevation point, a line's start, an arc's centre, a control point or
// a vertex by turns), so its groups are read in file order, as the counts
// they carry say: 91 paths; each path a type flag 92, then either a
// polyline (flag bit 2: 72 bulges, 73 closed, 93 vertices of 10/20/42) or
// 93 edges, each an edge type 72 and its data (1 line 10–11, 2 arc
// 10/40/50/51/73, 3 elliptic arc 10/11/40/50/51/73, 4 spline 94/73/74/95/96,
// knots 40, control points 10/20 with weights 42, fit data 97/11/12/13);
// then its source objects 97/330. The elevation is the Z of the first 30,
// the MPOLYGON offset the first 11/21 after the paths. Fills, patterns and
// seed points are not read.
//
// Points are in the hatch's OCS (z = the elevation); angles as written.
#ifndef OBL_ENTITIES_HATCH_H_
#define OBL_ENTITIES_HATCH_H_

#include <string>
#include <vector>

#include "entities/curves.h"
#include "entities/dxf_groups.h"
#include "platform/run_error.h"
#include "projection/projection.h"

namespace obl {

enum class HatchEdgeKind { kLine = 1, kArc = 2, kEllipse = 3, kSpline = 4 };

struct HatchEdge {
  HatchEdgeKind kind = HatchEdgeKind::kLine;
  Point4 start, end;  // a line's ends
  Point4 centre;      // an arc's or an ellipse's
  long double radius = 0;
  Point4 major;                 // an ellipse's major axis end, from the centre
  long double ratio = 1;        // its minor axis against the major one
  long double start_angle = 0;  // degrees, as written (50, 51)
  long double end_angle = 360;
  bool counter_clockwise = true;  // 73 of an arc or an ellipse
  Nurbs spline;                   // control points and weights (all 1 unless rational)
  std::vector<Point4> fit;        // a spline's fit points, when written
};

struct HatchLoop {
  int flags = 0;          // 92
  bool polyline = false;  // flag bit 2: vertices with bulges, not edges
  bool closed = true;     // a polyline's 73
  std::vector<Point4> vertices;
  std::vector<long double> bulges;  // one a vertex
  std::vector<HatchEdge> edges;     // in the order written
};

struct HatchBoundary {
  long double elevation = 0;
  Point4 offset{0, 0, 0, 0};  // an MPOLYGON's, in the OCS
  std::vector<HatchLoop> loops;
};

// Reads the boundary of e. A count that disagrees with the groups that
// follow it (fewer paths, edges, vertices, knots or control points than
// it says, an edge type other than 1 to 4, a spline that is no NURBS) is
// error 107 at the entity's line; a malformed number 106 at its own.
RunError ReadHatchBoundary(const std::string& file, const Entity& e, HatchBoundary* boundary);

// An arc or elliptic arc edge as a conic in the OCS, running from its
// start to its end the way the path runs: a clockwise edge's angles are
// those of its mirror image (the DXF stores 360° − the angle), an
// ellipse's angles are true angles from the major axis, turned into the
// parameters of the conic.
ConicArc EdgeConic(const HatchEdge& edge, long double elevation);

}  // namespace obl

#endif  // OBL_ENTITIES_HATCH_H_
