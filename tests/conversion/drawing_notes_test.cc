#include "conversion/drawing_notes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "projection/geometry.h"
#include "projection/setup.h"

namespace obl {
namespace {

// A long value line is noted as the same line whole would be, however it
// is cut into pieces.
TEST(NotedValueText, PiecesAreNotedAsTheWholeLine) {
  const std::string long_name(kMaxNotedValue, 'N');
  const std::string lines[] = {"",
                               "   ",
                               "INSERT",
                               "  INSERT \t ",
                               "\tA \t B  ",
                               long_name,
                               " " + long_name + "\t",
                               long_name + "N",
                               long_name.substr(1) + " N",
                               std::string(1000, ' ') + "x" + std::string(1000, '\t')};
  for (const std::string& line : lines) {
    for (size_t piece : {1, 3, 7, 64, 5000}) {
      NotedValueText noted;
      for (size_t at = 0; at < line.size(); at += piece) noted.Feed(line.substr(at, piece));
      EXPECT_EQ(noted.Value(), NotedValue(line)) << "\"" << line << "\" in pieces of " << piece;
    }
  }
  EXPECT_EQ(NotedValue(" \tA B\t "), "A B");
  EXPECT_EQ(NotedValue(long_name + "N"), std::nullopt);
}

TEST(DescribeTrouble, OneLineForEachKindThatWasSeen) {
  const ProjectionSetup parallel = BuildProjectionSetup({.parallel = true});
  struct Case {
    TroubleCounts counts;
    bool arcs_option;
    std::vector<std::string> lines;
  } const cases[] = {
      {{}, false, {}},
      {{.inserts = 1},
       false,
       {"1 INSERT of a block with geometry is left in plan view; obl-convert --explode draws it"}},
      {{.inserts = 3},
       false,
       {"3 INSERTs of blocks with geometry are left in plan view; obl-convert --explode draws "
        "them"}},
      {{.dimensions = 1},
       false,
       {"1 DIMENSION is left in plan view; obl-convert --explode draws it"}},
      {{.dimensions = 2},
       false,
       {"2 DIMENSIONs are left in plan view; obl-convert --explode draws them"}},
      {{.extruded = 2},
       false,
       {"2 entities with an extrusion other than (0, 0, 1) are drawn in the wrong place; "
        "obl-convert --explode places them"}},
      {{.arcs = 1}, false, {"1 ARC is drawn wrong without --arcs; obl-convert --explode draws it"}},
      {{.arcs = 5}, true, {}},
      {{.thick = 1},
       false,
       {"1 entity with a thickness keeps it along Z, not projected; obl-convert --explode draws "
        "it"}},
      {{.acis = 1},
       false,
       {"1 ACIS entity (3DSOLID, BODY, REGION, SURFACE) is copied unprojected; no option draws it "
        "(obl-convert --explode leaves it out)"}},
      {{.acis = 7},
       false,
       {"7 ACIS entities (3DSOLID, BODY, REGION, SURFACE) are copied unprojected; no option draws "
        "them (obl-convert --explode leaves them out)"}},
      {{.flat = 1},
       false,
       {"1 curve (CIRCLE, ARC, ELLIPSE or 2D POLYLINE) is drawn in the wrong shape or depth; "
        "obl-convert --explode draws it"}},
      {{.flat = 2},
       false,
       {"2 curves (CIRCLE, ARC, ELLIPSE or 2D POLYLINE) are drawn in the wrong shape or depth; "
        "obl-convert --explode draws them"}},
      {{.inserts = 1, .extruded = 1, .arcs = 2, .thick = 4},
       true,
       {"1 INSERT of a block with geometry is left in plan view; obl-convert --explode draws it",
        "1 entity with an extrusion other than (0, 0, 1) is drawn in the wrong place; obl-convert "
        "--explode places it",
        "4 entities with a thickness keep it along Z, not projected; obl-convert --explode draws "
        "them"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescribeTrouble(c.counts, parallel, c.arcs_option), c.lines);
  }
}

// Points spread over a box, projected centrally and in parallel: the bend
// of MeasureCentralDistortion is never less than how far the two pictures
// lie apart, once moved to agree at the box's centre; and the warning
// comes beyond 0.1 % of the picture's size.
TEST(MeasureCentralDistortion, BoundsTheBendOverTheBox) {
  std::mt19937 random(23);
  std::uniform_real_distribution<double> unit(0, 1);
  struct Box {
    const char* name;
    long double low[3], high[3];
  } const boxes[] = {
      {"a part near the origin", {-50, -30, 0}, {80, 40, 25}},
      {"survey coordinates", {500000, 5000000, 0}, {500300, 5000200, 40}},
      {"a building in millimetres", {0, 0, 0}, {60000, 25000, 12000}},
      {"a pole far out", {2e6, -3e6, -10}, {2e6, -3e6, 10}},
      {"a flat plan high up", {-1000, -1000, 9000}, {1000, 1000, 9000}},
      {"deep below", {-200, -100, -400000}, {300, 100, -350000}},
  };
  for (char plane : {'1', '2', '3'}) {
    for (char octant : {'1', '3', '6'}) {
      for (bool reduction : {false, true}) {
        const ProjectionChoices choices{.plane = plane,
                                        .angle_pair = static_cast<char>('1' + random() % 5),
                                        .octant = octant,
                                        .reduction_wanted = reduction,
                                        .reduction = 0.5L};
        const ProjectionSetup setup = BuildProjectionSetup(choices);
        const Point4 sight = [&] {
          const Point4& v = setup.eye;
          const long double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
          return Point4{v.x / length, v.y / length, v.z / length, 0};
        }();
        for (const Box& box : boxes) {
          PointBounds bounds;
          bounds.Add(box.low[0], box.low[1], box.low[2]);
          bounds.Add(box.high[0], box.high[1], box.high[2]);
          const CentralDistortion measured = MeasureCentralDistortion(bounds, setup);
          // The difference of the pictures at p, in the plane's axes.
          const auto difference = [&](const Point4& p, long double* d) {
            Point4 central, parallel;
            ASSERT_EQ(ProjectTowardEye(p, setup.eye, setup.plane, &central), ProjectionStatus::kOk);
            ASSERT_EQ(ProjectAlongDirection(p, sight, setup.plane, &parallel),
                      ProjectionStatus::kOk);
            d[0] = Component(central, setup.axes.p1) - Component(parallel, setup.axes.p1);
            d[1] = Component(central, setup.axes.p2) - Component(parallel, setup.axes.p2);
          };
          long double at_centre[2];
          Point4 centre{0, 0, 0, 1};
          for (int k = 1; k <= 3; ++k) {
            Component(centre, k) = (box.low[k - 1] + box.high[k - 1]) / 2;
          }
          difference(centre, at_centre);
          long double most = 0;
          for (int n = 0; n < 4000; ++n) {
            Point4 p{0, 0, 0, 1};
            for (int k = 1; k <= 3; ++k) {
              // Corners, edges and the inside alike.
              const int pick = static_cast<int>(random() % 4);
              const long double t = pick == 0 ? 0 : pick == 1 ? 1 : unit(random);
              Component(p, k) = box.low[k - 1] + t * (box.high[k - 1] - box.low[k - 1]);
            }
            long double d[2];
            difference(p, d);
            most = std::max(most, std::hypot(d[0] - at_centre[0], d[1] - at_centre[1]));
          }
          EXPECT_GE(measured.bend * (1 + 1e-9L) + 1e-12L, most)
              << box.name << " " << DumpSetup(setup);
          // Not a wild overestimate either (the two terms each reach about
          // the largest bend), but where points lie beyond the eye's
          // depth: there the picture has no bound.
          const long double eye_depth = Component(setup.eye, setup.axes.p3);
          const int depth = setup.axes.p3 - 1;
          if (eye_depth > 0 ? box.high[depth] >= eye_depth : box.low[depth] <= eye_depth) {
            EXPECT_TRUE(std::isinf(measured.bend)) << box.name << " " << DumpSetup(setup);
          } else {
            EXPECT_LE(measured.bend, 2.5L * most + 1e-9L) << box.name << " " << DumpSetup(setup);
          }
        }
      }
    }
  }
}

TEST(DescribeTrouble, TheBendOfTheCentralProjection) {
  const ProjectionSetup central = BuildProjectionSetup({});
  const ProjectionSetup parallel = BuildProjectionSetup({.parallel = true});
  const auto bounds = [](long double x0, long double y0, long double z0, long double x1,
                         long double y1, long double z1) {
    TroubleCounts counts;
    counts.bounds.Add(x0, y0, z0);
    counts.bounds.Add(x1, y1, z1);
    return counts;
  };
  const std::string told =
      " % of its size (the drawing is far from the origin or large); obl-convert --parallel draws "
      "it straight";
  const std::string bends = "the central projection bends the picture by up to ";
  // The share told, with the largest bend over the box found on a fine
  // grid of points (by an independent computation) as its least.
  struct Case {
    const char* name;
    TroubleCounts counts;
    double least_percent, most_percent;  // 0, 0: no line
  } const cases[] = {
      {"no points", {}, 0, 0},
      {"a part near the origin", bounds(-50, -30, 0, 80, 40, 25), 0, 0},
      {"a flat drawing at any place", bounds(4e5, 5e6, 0, 4.1e5, 5.1e6, 0), 0, 0},
      // Half the pole, 17.77 units against its picture's 10 (the bound is
      // exact for a box without width).
      {"a 10-unit pole on survey coordinates", bounds(500000, 5000000, 0, 500000, 5000000, 10),
       177.5, 178.5},
      {"a building in millimetres", bounds(0, 0, 0, 60000, 25000, 12000), 0.4567, 0.52},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = DescribeTrouble(c.counts, central, false);
    if (c.most_percent == 0) {
      EXPECT_EQ(lines, std::vector<std::string>{}) << c.name;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.name;
      ASSERT_TRUE(lines[0].starts_with(bends) && lines[0].ends_with(told)) << lines[0];
      const double percent = std::stod(lines[0].substr(bends.size()));
      EXPECT_GE(percent, c.least_percent) << c.name;
      EXPECT_LE(percent, c.most_percent) << c.name;
    }
    EXPECT_EQ(DescribeTrouble(c.counts, parallel, false), std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace obl
