#include "entities/hatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "made_entity.h"

namespace obl {
namespace {

// The loops in short: "P4" a polyline path of 4 vertices, "E:LAES" an
// edge path of a line, an arc, an elliptic arc and a spline.
std::string Shape(const HatchBoundary& b) {
  std::string text;
  for (const HatchLoop& loop : b.loops) {
    if (!text.empty()) text += ' ';
    if (loop.polyline) {
      text += "P" + std::to_string(loop.vertices.size()) + (loop.closed ? "" : "o");
      continue;
    }
    text += "E:";
    for (const HatchEdge& edge : loop.edges) text += "?LAES"[static_cast<int>(edge.kind)];
  }
  return text;
}

const char kHead[] =
    "100 AcDbHatch\n10 0\n20 0\n30 2.5\n210 0\n220 0\n230 1\n2 SOLID\n70 1\n71 0\n";
const char kTail[] = "75 1\n76 1\n98 1\n10 3\n20 4\n";

// One square of lines, ending with its source objects.
const char kSquare[] =
    "92 1\n93 4\n72 1\n10 0\n20 0\n11 4\n21 0\n72 1\n10 4\n20 0\n11 4\n21 4\n"
    "72 1\n10 4\n20 4\n11 0\n21 4\n72 1\n10 0\n20 4\n11 0\n21 0\n97 1\n330 2F\n";

TEST(ReadHatchBoundary, PathsOfEveryKindInFileOrder) {
  struct Case {
    const char* name;
    std::string type, paths;
    std::string shape;
  };
  const Case cases[] = {
      {"no paths", "HATCH", "91 0\n", ""},
      {"lines", "HATCH", std::string("91 1\n") + kSquare, "E:LLLL"},
      {"arc and line", "HATCH",
       "91 1\n92 0\n93 2\n72 2\n10 0\n20 0\n40 2\n50 0\n51 180\n73 1\n"
       "72 1\n10 -2\n20 0\n11 2\n21 0\n97 0\n",
       "E:AL"},
      {"ellipse, whole", "HATCH",
       "91 1\n92 0\n93 1\n72 3\n10 1\n20 1\n11 3\n21 0\n40 0.5\n50 0\n51 360\n73 1\n97 0\n", "E:E"},
      // The spline's own 97 (no fit points) then the path's.
      {"spline as the last edge", "HATCH",
       "91 1\n92 0\n93 2\n72 1\n10 0\n20 0\n11 3\n21 0\n"
       "72 4\n94 2\n73 0\n74 0\n95 6\n96 3\n40 0\n40 0\n40 0\n40 1\n40 1\n40 1\n"
       "10 3\n20 0\n10 2\n20 3\n10 0\n20 0\n97 0\n97 0\n",
       "E:LS"},
      {"spline with fit data", "HATCH",
       "91 1\n92 0\n93 1\n72 4\n94 1\n73 1\n74 0\n95 4\n96 2\n40 0\n40 0\n40 1\n40 1\n"
       "10 0\n20 0\n42 2\n10 1\n20 1\n42 0.5\n97 2\n11 0\n21 0\n11 1\n21 1\n12 1\n22 0\n"
       "13 0\n23 1\n97 0\n",
       "E:S"},
      {"polyline with bulges", "HATCH",
       "91 1\n92 7\n72 1\n73 1\n93 3\n10 0\n20 0\n42 0.5\n10 3\n20 0\n42 0\n10 3\n20 3\n42 -1\n97 "
       "0\n",
       "P3"},
      {"polyline without bulges, open", "HATCH",
       "91 1\n92 2\n72 0\n73 0\n93 4\n10 0\n20 0\n10 3\n20 0\n10 3\n20 3\n10 0\n20 0\n97 0\n",
       "P4o"},
      // An MPOLYGON writes 73 before 72 and no source objects.
      {"mpolygon", "MPOLYGON",
       "91 2\n92 3\n73 1\n72 0\n93 3\n10 0\n20 0\n10 1\n20 0\n10 1\n20 1\n"
       "92 3\n73 1\n72 1\n93 2\n10 5\n20 5\n42 1\n10 6\n20 5\n42 1\n"
       "11 10\n21 20\n",
       "P3 P2"},
      {"several loops", "HATCH",
       std::string("91 3\n") + kSquare +
           "92 16\n93 1\n72 2\n10 2\n20 2\n40 1\n50 0\n51 360\n73 0\n97 0\n"
           "92 2\n72 0\n73 1\n93 3\n10 9\n20 9\n10 8\n20 9\n10 8\n20 8\n97 0\n",
       "E:LLLL E:A P3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HatchBoundary b;
    const Entity e = Made(c.type, kHead + c.paths + kTail);
    const RunError error = ReadHatchBoundary("in.dxf", e, &b);
    ASSERT_TRUE(error.ok()) << DescribeRunError(error);
    EXPECT_EQ(Shape(b), c.shape);
    EXPECT_EQ(b.elevation, 2.5L);
  }
}

TEST(ReadHatchBoundary, ValuesLandWhereTheirCountsSay) {
  HatchBoundary b;
  const Entity e =
      Made("HATCH", std::string(kHead) +
                        "91 2\n92 0\n93 2\n72 3\n10 1\n20 2\n11 3\n21 4\n40 0.5\n"
                        "50 10\n51 80\n73 0\n"
                        "72 4\n94 1\n73 1\n74 0\n95 4\n96 2\n40 0\n40 0\n40 1\n40 1\n"
                        "10 5\n20 6\n42 2\n10 7\n20 8\n42 0.5\n97 1\n11 5\n21 6\n97 0\n"
                        "92 2\n72 1\n73 1\n93 2\n10 -1\n20 -2\n42 0.25\n10 -3\n20 -4\n" +
                        kTail);
  ASSERT_TRUE(ReadHatchBoundary("in.dxf", e, &b).ok());
  ASSERT_EQ(Shape(b), "E:ES P2");
  const HatchEdge& ellipse = b.loops[0].edges[0];
  EXPECT_EQ(ellipse.centre.x, 1);
  EXPECT_EQ(ellipse.centre.y, 2);
  EXPECT_EQ(ellipse.centre.z, 2.5L);
  EXPECT_EQ(ellipse.major.x, 3);
  EXPECT_EQ(ellipse.major.y, 4);
  EXPECT_EQ(ellipse.major.z, 0);  // a vector in the plane
  EXPECT_EQ(ellipse.ratio, 0.5L);
  EXPECT_EQ(ellipse.start_angle, 10);
  EXPECT_EQ(ellipse.end_angle, 80);
  EXPECT_FALSE(ellipse.counter_clockwise);
  const HatchEdge& spline = b.loops[0].edges[1];
  EXPECT_EQ(spline.spline.degree, 1);
  EXPECT_EQ(spline.spline.knots, (std::vector<long double>{0, 0, 1, 1}));
  EXPECT_EQ(spline.spline.weights, (std::vector<long double>{2, 0.5L}));
  ASSERT_EQ(spline.spline.control.size(), 2u);
  EXPECT_EQ(spline.spline.control[1].x, 7);
  EXPECT_EQ(spline.spline.control[1].y, 8);
  EXPECT_EQ(spline.spline.control[1].z, 2.5L);
  ASSERT_EQ(spline.fit.size(), 1u);
  EXPECT_EQ(spline.fit[0].y, 6);
  const HatchLoop& polyline = b.loops[1];
  EXPECT_EQ(polyline.bulges, (std::vector<long double>{0.25L, 0}));
  EXPECT_EQ(polyline.vertices[1].x, -3);
  EXPECT_EQ(polyline.vertices[1].z, 2.5L);
  // A spline that is not rational has weights of 1, whatever it holds.
  HatchBoundary plain;
  const Entity plain_spline = Made(
      "HATCH", std::string(kHead) +
                   "91 1\n92 0\n93 1\n72 4\n94 1\n73 0\n74 0\n95 4\n96 2\n40 0\n40 0\n40 1\n40 1\n"
                   "10 5\n20 6\n42 2\n10 7\n20 8\n42 0.5\n97 0\n");
  ASSERT_TRUE(ReadHatchBoundary("in.dxf", plain_spline, &plain).ok());
  EXPECT_EQ(plain.loops[0].edges[0].spline.weights, (std::vector<long double>{1, 1}));
  // The MPOLYGON's offset, after its paths.
  HatchBoundary moved;
  ASSERT_TRUE(ReadHatchBoundary("in.dxf",
                                Made("MPOLYGON",
                                     "10 0\n20 0\n30 0\n91 1\n92 2\n73 1\n72 0\n93 2\n"
                                     "10 0\n20 0\n10 1\n20 0\n76 1\n11 10\n21 20\n"),
                                &moved)
                  .ok());
  EXPECT_EQ(moved.offset.x, 10);
  EXPECT_EQ(moved.offset.y, 20);
}

TEST(ReadHatchBoundary, CountsThatDisagreeAreStructureErrors) {
  struct Case {
    const char* name;
    std::string paths;
    int code;
    const char* words;
  };
  const Case cases[] = {
      {"fewer paths", std::string("91 2\n") + kSquare, 107, "fewer boundary paths"},
      {"fewer edges",
       "91 1\n92 0\n93 3\n72 1\n10 0\n20 0\n11 1\n21 0\n72 1\n10 1\n20 0\n11 0\n21 0\n97 0\n", 107,
       "fewer edges"},
      {"fewer vertices", "91 1\n92 2\n72 0\n73 1\n93 4\n10 0\n20 0\n10 1\n20 0\n10 1\n20 1\n97 0\n",
       107, "fewer vertices"},
      {"vertex without Y", "91 1\n92 2\n72 0\n73 1\n93 2\n10 0\n20 0\n10 1\n97 0\n", 107,
       "lacks its Y"},
      {"fewer knots",
       "91 1\n92 0\n93 1\n72 4\n94 1\n73 0\n74 0\n95 5\n96 2\n40 0\n40 0\n40 1\n40 1\n"
       "10 0\n20 0\n10 1\n20 1\n97 0\n",
       107, "fewer knots"},
      {"fewer control points",
       "91 1\n92 0\n93 1\n72 4\n94 1\n73 0\n74 0\n95 4\n96 3\n40 0\n40 0\n40 1\n40 1\n"
       "10 0\n20 0\n10 1\n20 1\n97 0\n",
       107, "fewer control points"},
      {"knots for another degree",
       "91 1\n92 0\n93 1\n72 4\n94 3\n73 0\n74 0\n95 4\n96 2\n40 0\n40 0\n40 1\n40 1\n"
       "10 0\n20 0\n10 1\n20 1\n97 0\n",
       107, "degree, knots and control points disagree"},
      {"fewer fit points",
       "91 1\n92 0\n93 1\n72 4\n94 3\n73 0\n74 0\n95 0\n96 0\n97 3\n11 0\n21 0\n11 1\n21 1\n97 0\n",
       107, "fewer fit points"},
      {"unknown edge", "91 1\n92 0\n93 1\n72 5\n10 0\n20 0\n97 0\n", 107, "edge of type 5"},
      {"negative count", "91 -1\n", 107, "negative"},
      {"malformed number", "91 1\n92 2\n72 0\n73 1\n93 1\n10 1,5\n20 0\n97 0\n", 106,
       "malformed number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HatchBoundary b;
    const RunError error = ReadHatchBoundary("in.dxf", Made("HATCH", kHead + c.paths + kTail), &b);
    ASSERT_FALSE(error.ok());
    EXPECT_EQ(error.code, c.code);
    const std::string text = DescribeRunError(error);
    EXPECT_NE(text.find(c.words), std::string::npos) << text;
    // A structure error names the hatch's own line.
    if (c.code == 107) {
      EXPECT_NE(text.find("in.dxf:1:"), std::string::npos) << text;
    }
  }
}

// Where an arc or elliptic arc edge starts, passes its middle and ends, in
// the OCS, against the points worked out by hand.
TEST(EdgeConic, ArcsAndEllipsesRunTheWayTheirFlagSays) {
  auto edge = [](HatchEdgeKind kind, long double a, long double b, bool ccw) {
    HatchEdge e;
    e.kind = kind;
    e.centre = {1, 2, 0, 1};
    e.radius = 2;
    e.major = {4, 0, 0, 0};
    e.ratio = 0.5L;
    e.start_angle = a;
    e.end_angle = b;
    e.counter_clockwise = ccw;
    return e;
  };
  const long double r = std::sqrt(0.5L);
  // The ellipse's point at the true angle of 45° from its major axis: on
  // the ray at 45°, and on x²/16 + y²/4 = 1.
  const long double q = 4 / std::sqrt(5.0L);
  struct Case {
    const char* name;
    HatchEdge edge;
    Point4 start, middle, end;
  };
  const Case cases[] = {
      {"arc counter-clockwise",
       edge(HatchEdgeKind::kArc, 0, 90, true),
       {3, 2},
       {1 + 2 * r, 2 + 2 * r},
       {1, 4}},
      // Stored as 360° − the angle: from 0° down to −90°.
      {"arc clockwise",
       edge(HatchEdgeKind::kArc, 0, 90, false),
       {3, 2},
       {1 + 2 * r, 2 - 2 * r},
       {1, 0}},
      {"arc clockwise across zero",
       edge(HatchEdgeKind::kArc, 270, 360, false),
       {1, 4},
       {1 + 2 * r, 2 + 2 * r},
       {3, 2}},
      {"ellipse counter-clockwise",
       edge(HatchEdgeKind::kEllipse, 0, 180, true),
       {5, 2},
       {1, 4},
       {-3, 2}},
      {"ellipse clockwise", edge(HatchEdgeKind::kEllipse, 0, 180, false), {5, 2}, {1, 0}, {-3, 2}},
      {"ellipse from a true angle",
       edge(HatchEdgeKind::kEllipse, 45, 90, true),
       {1 + q, 2 + q},
       {0, 0},
       {1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConicArc arc = EdgeConic(c.edge, 7);
    const Point4 start = ConicPoint(arc, arc.start), end = ConicPoint(arc, arc.start + arc.sweep);
    EXPECT_NEAR(start.x, c.start.x, 1e-12);
    EXPECT_NEAR(start.y, c.start.y, 1e-12);
    EXPECT_EQ(start.z, 7);
    EXPECT_NEAR(end.x, c.end.x, 1e-12);
    EXPECT_NEAR(end.y, c.end.y, 1e-12);
    if (c.middle.x != 0 || c.middle.y != 0) {
      const Point4 middle = ConicPoint(arc, arc.start + arc.sweep / 2);
      EXPECT_NEAR(middle.x, c.middle.x, 1e-12);
      EXPECT_NEAR(middle.y, c.middle.y, 1e-12);
    }
  }
  // A whole circle and a whole ellipse go all the way round.
  EXPECT_EQ(EdgeConic(edge(HatchEdgeKind::kArc, 0, 360, false), 0).sweep, kTwoPi);
  EXPECT_EQ(EdgeConic(edge(HatchEdgeKind::kEllipse, 30, 390, true), 0).sweep, kTwoPi);
}

}  // namespace
}  // namespace obl
