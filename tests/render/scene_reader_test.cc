// Reading drawings into scenes: each entity kind becomes the primitive it
// stands for, colours are resolved, and broken drawings stop with the
// conversion's error codes.
#include "render/scene_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../conversion/pass_runner.h"

namespace obl {
namespace {

struct ReadResult {
  RunError error;
  std::vector<ScenePrimitive> primitives;
  SceneReadStats stats;
};

// Groups as "code value" pairs, one pair per element, joined in CR LF lines.
std::string Dxf(const std::vector<std::string>& pairs) {
  std::string text;
  for (const std::string& p : pairs) {
    const size_t space = p.find(' ');
    text += p.substr(0, space) + "\r\n" + p.substr(space + 1) + "\r\n";
  }
  return text;
}

std::string Entities(const std::vector<std::string>& pairs) {
  std::vector<std::string> all = {"0 SECTION", "2 ENTITIES"};
  all.insert(all.end(), pairs.begin(), pairs.end());
  all.insert(all.end(), {"0 ENDSEC", "0 EOF"});
  return Dxf(all);
}

ReadResult Read(const std::string& text) {
  TextFile in{MemoryFile(text), "in.dxf", true};
  LineReader reader;
  InitLineReader(&reader, &in);
  SceneStore store;
  EXPECT_TRUE(OpenSceneStore(&store).ok());
  ReadResult result;
  result.error = ReadDrawingScene(reader, "in.dxf", store, &result.stats);
  if (result.error.ok()) {
    EXPECT_TRUE(RewindScene(store).ok());
    ScenePrimitive p;
    while (NextPrimitive(store, &p)) result.primitives.push_back(p);
  }
  CloseSceneStore(&store);
  EXPECT_TRUE(CloseTextFile(&in).ok());
  return result;
}

TEST(ReadDrawingScene, FacesFromFacesSolidsAndMeshes) {
  // A 3DFACE triangle (repeated corner) with its second edge invisible.
  ReadResult r = Read(Entities({"0 3DFACE", "8 0", "62 3", "10 0", "20 0", "30 1", "11 4", "21 0",
                                "31 1", "12 0", "22 3", "32 1", "13 0", "23 3", "33 1", "70 10"}));
  ASSERT_TRUE(r.error.ok()) << DescribeRunError(r.error);
  ASSERT_EQ(r.primitives.size(), 1u);
  EXPECT_EQ(r.primitives[0].face.corner_count, 3);
  EXPECT_EQ(r.primitives[0].face.colour, 3);
  // Flag 2 (edge 2) stays; flag 8 (edge 4, from the repeated corner back
  // to the first) is the triangle's third edge.
  EXPECT_EQ(r.primitives[0].face.hidden_edges, 2u | 4u);

  // A SOLID is drawn 1, 2, 4, 3; its Z is the elevation.
  r = Read(Entities(
      {"0 SOLID", "10 0", "20 0", "11 1", "21 0", "12 0", "22 1", "13 1", "23 1", "38 2.5"}));
  ASSERT_EQ(r.primitives.size(), 1u);
  const SceneFace& solid = r.primitives[0].face;
  ASSERT_EQ(solid.corner_count, 4);
  EXPECT_DOUBLE_EQ(solid.corners[2].x, 1);
  EXPECT_DOUBLE_EQ(solid.corners[2].y, 1);
  EXPECT_DOUBLE_EQ(solid.corners[3].x, 0);
  EXPECT_DOUBLE_EQ(solid.corners[3].z, 2.5);

  // A polyface mesh: four vertices, a quad with its first edge invisible and
  // a two-vertex face, which is a line.
  r = Read(Entities(
      {"0 POLYLINE", "66 1",   "70 64",    "71 4",   "72 2",     "10 0",     "20 0",   "30 0",
       "0 VERTEX",   "70 192", "10 0",     "20 0",   "30 0",     "0 VERTEX", "70 192", "10 1",
       "20 0",       "30 0",   "0 VERTEX", "70 192", "10 1",     "20 1",     "30 0",   "0 VERTEX",
       "70 192",     "10 0",   "20 1",     "30 0",   "0 VERTEX", "70 128",   "10 0",   "20 0",
       "30 0",       "71 -1",  "72 2",     "73 3",   "74 4",     "0 VERTEX", "70 128", "10 0",
       "20 0",       "30 0",   "71 1",     "72 3",   "0 SEQEND"}));
  ASSERT_TRUE(r.error.ok()) << DescribeRunError(r.error);
  ASSERT_EQ(r.primitives.size(), 2u);
  EXPECT_EQ(r.primitives[0].kind, PrimitiveKind::kFace);
  EXPECT_EQ(r.primitives[0].face.corner_count, 4);
  EXPECT_EQ(r.primitives[0].face.hidden_edges, 1u);
  EXPECT_EQ(r.primitives[1].kind, PrimitiveKind::kPath);
  EXPECT_EQ(r.primitives[1].path.points.size(), 2u);

  // A polygon mesh of 3 × 2 vertices, closed in N: 2 × 2 faces.
  std::vector<std::string> mesh = {"0 POLYLINE", "70 48", "71 3", "72 2"};
  for (int i = 0; i < 6; ++i) {
    mesh.insert(mesh.end(), {"0 VERTEX", "70 64", "10 " + std::to_string(i / 2),
                             "20 " + std::to_string(i % 2), "30 0"});
  }
  mesh.push_back("0 SEQEND");
  r = Read(Entities(mesh));
  EXPECT_EQ(r.primitives.size(), 4u);
}

TEST(ReadDrawingScene, PathsArcsAndWhatIsLeftOut) {
  const ReadResult r = Read(Entities(
      {"0 LINE",  "10 0",     "20 0",     "30 0",    "11 1",       "21 2",         "31 3",
       "0 POINT", "10 5",     "20 5",     "30 5",    "0 POLYLINE", "70 1",         "10 0",
       "20 0",    "30 7",     "0 VERTEX", "10 0",    "20 0",       "0 VERTEX",     "10 1",
       "20 0",    "0 VERTEX", "10 1",     "20 1",    "0 SEQEND",   "0 LWPOLYLINE", "38 4",
       "70 0",    "90 2",     "10 0",     "20 0",    "10 3",       "20 4",         "0 CIRCLE",
       "10 1",    "20 1",     "30 1",     "40 2",    "0 ARC",      "10 1",         "20 1",
       "30 1",    "40 2",     "50 270",   "51 90",   "0 TEXT",     "10 0",         "20 0",
       "30 0",    "1 hello",  "0 INSERT", "2 BLOCK", "10 0",       "20 0",         "30 0"}));
  ASSERT_TRUE(r.error.ok()) << DescribeRunError(r.error);
  ASSERT_EQ(r.primitives.size(), 6u);
  EXPECT_EQ(r.primitives[0].path.points.size(), 2u);
  EXPECT_DOUBLE_EQ(r.primitives[0].path.points[1].z, 3);
  EXPECT_EQ(r.primitives[1].path.points.size(), 1u);
  // The 2D polyline's vertices take its elevation.
  EXPECT_TRUE(r.primitives[2].path.closed);
  EXPECT_EQ(r.primitives[2].path.points.size(), 3u);
  EXPECT_DOUBLE_EQ(r.primitives[2].path.points[2].z, 7);
  EXPECT_EQ(r.primitives[3].path.points.size(), 2u);
  EXPECT_DOUBLE_EQ(r.primitives[3].path.points[1].y, 4);
  EXPECT_DOUBLE_EQ(r.primitives[3].path.points[1].z, 4);
  EXPECT_DOUBLE_EQ(r.primitives[4].arc.end - r.primitives[4].arc.start, 2 * M_PI);
  // 270° to 90° runs counterclockwise through 0°.
  EXPECT_NEAR(r.primitives[5].arc.end - r.primitives[5].arc.start, M_PI, 1e-12);
  EXPECT_EQ(r.stats.left_out.at("TEXT"), 1u);
  EXPECT_EQ(r.stats.left_out.at("INSERT"), 1u);
  EXPECT_TRUE(r.stats.entities_found);
}

TEST(ReadDrawingScene, ColoursByLayerAndEntitiesOutsideTheModel) {
  const std::string tables = Dxf({"0 SECTION", "2 TABLES", "0 TABLE", "2 LAYER", "0 LAYER", "2 RED",
                                  "62 1", "0 LAYER", "2 OFF", "62 -4", "0 ENDTAB", "0 ENDSEC"});
  const ReadResult r = Read(
      tables + Entities({"0 POINT", "8 RED",   "10 0",    "20 0",  "30 0",    "0 POINT", "8 RED",
                         "62 256",  "10 0",    "20 0",    "30 0",  "0 POINT", "8 OFF",   "10 0",
                         "20 0",    "30 0",    "0 POINT", "8 RED", "62 0",    "10 0",    "20 0",
                         "30 0",    "0 POINT", "8 NONE",  "10 0",  "20 0",    "30 0",    "0 POINT",
                         "67 1",    "62 2",    "10 0",    "20 0",  "30 0"}));
  ASSERT_TRUE(r.error.ok()) << DescribeRunError(r.error);
  std::vector<int> colours;
  for (const ScenePrimitive& p : r.primitives) colours.push_back(p.path.colour);
  EXPECT_EQ(colours, (std::vector<int>{1, 1, 4, 7, 7}));
}

std::string Blocks(const std::vector<std::string>& pairs) {
  std::vector<std::string> all = {"0 SECTION", "2 BLOCKS"};
  all.insert(all.end(), pairs.begin(), pairs.end());
  all.push_back("0 ENDSEC");
  return Dxf(all);
}

TEST(ReadDrawingScene, InsertsPlaceTheirBlocksAndPassOnLayerAndColour) {
  // Block B: a line on layer 0 BYBLOCK, a point on layer 0 BYLAYER, a
  // point of its own colour on its own layer; based at (1, 0, 0).
  const std::string tables =
      Dxf({"0 SECTION", "2 TABLES", "0 TABLE", "2 LAYER", "0 LAYER", "2 0", "62 2", "0 LAYER",
           "2 GREEN", "62 3", "0 LAYER", "2 Blue", "62 5", "0 ENDTAB", "0 ENDSEC"});
  const std::string blocks =
      Blocks({"0 BLOCK", "2 B", "10 1", "20 0", "30 0", "0 LINE", "8 0", "62 0", "10 1", "20 0",
              "30 0", "11 2", "21 0", "31 0", "0 POINT", "8 0", "10 1", "20 1", "30 0", "0 POINT",
              "8 BLUE", "62 6", "10 1", "20 0", "30 0", "0 ENDBLK",
              // C holds B turned a quarter, so B comes twice.
              "0 BLOCK", "2 C", "10 0", "20 0", "30 0", "0 INSERT", "2 b", "10 0", "20 0", "30 0",
              "50 90", "0 ENDBLK"});
  const ReadResult r =
      Read(tables + blocks +
           Entities({"0 INSERT", "2 B", "8 GREEN", "62 1", "10 10", "20 0", "30 5", "41 2", "42 2",
                     "43 2", "0 INSERT", "2 C", "8 GREEN", "10 0", "20 0", "30 0"}));
  ASSERT_TRUE(r.error.ok()) << DescribeRunError(r.error);
  ASSERT_EQ(r.primitives.size(), 6u);
  EXPECT_EQ(r.stats.blocks_expanded, 3u);
  struct Expected {
    int colour;
    double x, y, z;  // the first point
  } const expected[] = {
      // Scaled by 2 about the base, at (10, 0, 5): BYBLOCK takes red, layer
      // 0 takes GREEN's colour, BLUE (any case) keeps its own.
      {1, 10, 0, 5},
      {3, 10, 2, 5},
      {6, 10, 0, 5},
      // Through C: B turned 90° about its base; C's look is GREEN BYLAYER.
      {3, 0, 0, 0},
      {3, -1, 0, 0},
      {6, 0, 0, 0},
  };
  for (size_t i = 0; i < 6; ++i) {
    const ScenePath& path = r.primitives[i].path;
    EXPECT_EQ(path.colour, expected[i].colour) << i;
    ASSERT_FALSE(path.points.empty());
    EXPECT_NEAR(path.points[0].x, expected[i].x, 1e-12) << i;
    EXPECT_NEAR(path.points[0].y, expected[i].y, 1e-12) << i;
    EXPECT_NEAR(path.points[0].z, expected[i].z, 1e-12) << i;
  }
  EXPECT_NEAR(r.primitives[0].path.points[1].x, 12, 1e-12);
  EXPECT_NEAR(r.primitives[3].path.points[1].y, 1, 1e-12);
}

TEST(ReadDrawingScene, CirclesFlatOnThePageAreCurvesOthersPaths) {
  struct Case {
    std::vector<std::string> entity;
    bool curve;
    double cx, cy, cz, radius, start_degrees, sweep_degrees;
  } const cases[] = {
      {{"0 ARC", "10 1", "20 2", "30 3", "40 2", "50 0", "51 90"}, true, 1, 2, 3, 2, 0, 90},
      // Counterclockwise from the start by less than a turn, whatever the
      // angles' turns: -350° is 10°, so 340° to 350°, not two turns.
      {{"0 ARC", "10 0", "20 0", "30 0", "40 1", "50 -350", "51 350"}, true, 0, 0, 0, 1, 10, 340},
      {{"0 ARC", "10 0", "20 0", "30 0", "40 1", "50 350", "51 10"}, true, 0, 0, 0, 1, 350, 20},
      {{"0 ARC", "10 0", "20 0", "30 0", "40 1", "50 30", "51 750"}, true, 0, 0, 0, 1, 30, 360},
      // Seen from below the OCS's X runs to -X: the arc from 0° to 90°
      // covers 90° to 180° of the page.
      {{"0 ARC", "10 1", "20 2", "30 3", "40 2", "50 0", "51 90", "210 0", "220 0", "230 -1"},
       true,
       -1,
       2,
       -3,
       2,
       90,
       90},
      {{"0 CIRCLE", "10 1", "20 0", "30 0", "40 1", "210 0", "220 0", "230 -2"},
       true,
       -1,
       0,
       0,
       1,
       0,
       360},
      // Tilted: the explode mode's points, 72 for a whole circle.
      {{"0 CIRCLE", "10 0", "20 0", "30 0", "40 1", "210 1", "220 0", "230 1"},
       false,
       0,
       0,
       0,
       1,
       0,
       72},
      {{"0 ARC", "10 0", "20 0", "30 0", "40 1", "50 0", "51 90", "210 0", "220 1", "230 0"},
       false,
       0,
       0,
       0,
       1,
       0,
       19},
  };
  for (const Case& c : cases) {
    const ReadResult r = Read(Entities(c.entity));
    ASSERT_TRUE(r.error.ok()) << DescribeRunError(r.error);
    ASSERT_EQ(r.primitives.size(), 1u);
    const ScenePrimitive& p = r.primitives[0];
    if (!c.curve) {
      ASSERT_EQ(p.kind, PrimitiveKind::kPath) << c.entity[0];
      EXPECT_EQ(p.path.points.size(), static_cast<size_t>(c.sweep_degrees));
      EXPECT_EQ(p.path.closed, c.entity[0] == "0 CIRCLE");
      // Every point lies on the circle, off the page's plane.
      double off_plane = 0;
      for (const Vec3& v : p.path.points) {
        EXPECT_NEAR(std::hypot(v.x, v.y, v.z), c.radius, 1e-12);
        off_plane = std::max(off_plane, std::fabs(v.z));
      }
      EXPECT_GT(off_plane, 0.5);
      continue;
    }
    ASSERT_EQ(p.kind, PrimitiveKind::kArc) << c.entity.back();
    EXPECT_NEAR(p.arc.centre.x, c.cx, 1e-12);
    EXPECT_NEAR(p.arc.centre.y, c.cy, 1e-12);
    EXPECT_NEAR(p.arc.centre.z, c.cz, 1e-12);
    EXPECT_NEAR(p.arc.radius, c.radius, 1e-12);
    EXPECT_NEAR(std::remainder(p.arc.start - c.start_degrees * M_PI / 180, 2 * M_PI), 0, 1e-12);
    EXPECT_NEAR(p.arc.end - p.arc.start, c.sweep_degrees * M_PI / 180, 1e-12);
  }
}

TEST(ReadDrawingScene, BrokenDrawingsStopAndBadEntitiesAreLeftOut) {
  struct Case {
    std::string text;
    int code;
    uint64_t line;
  } cases[] = {
      {Entities({"0 LINE", "ten 1"}), kErrorBadStructure, 7},
      {"  0\r\nSECTION\r\n  2\r\nENTITIES\r\n  0\r\nLINE\r\n 10", kErrorBadStructure, 7},
      {"AutoCAD Binary DXF\r\n\x1a", kErrorNotAsciiDrawing, 1},
      {"\xFF\xFE\x30\x00", kErrorNotAsciiDrawing, 1},
      {std::string("AC1027\0\0\0\0\0\x6d\x03\n", 14), kErrorNotAsciiDrawing, 1},
      {"Notes\r\n" + Entities({"0 LINE"}), kErrorNotAsciiDrawing, 1},
  };
  for (const Case& c : cases) {
    const ReadResult r = Read(c.text);
    EXPECT_EQ(r.error.code, c.code) << c.text;
    EXPECT_EQ(r.error.line, c.line) << c.text;
  }
  // A value that is no number is its entity's fault: that entity alone is
  // left out, and told, whatever it had stored (a polyface's faces).
  const struct {
    std::vector<std::string> entity;
    std::string told;
  } bad[] = {
      {{"0 LINE", "10 1,5", "20 0", "30 0"},
       "1 LINE left out: a value that is not a number (line 8: malformed number \"1,5\")"},
      {{"0 CIRCLE", "40 x"},
       "1 CIRCLE left out: a value that is not a number (line 8: malformed number \"x\")"},
      {{"0 3DFACE", "70 1.5"},
       "1 3DFACE left out: a value that is not a number (line 8: not a whole number \"1.5\")"},
      {{"0 POLYLINE", "70 64",    "0 VERTEX", "70 192",   "10 0",   "20 0",     "30 0",
        "0 VERTEX",   "70 192",   "10 1",     "20 0",     "30 0",   "0 VERTEX", "70 192",
        "10 0",       "20 1",     "30 0",     "0 VERTEX", "70 128", "71 1",     "72 2",
        "73 3",       "0 VERTEX", "70 128",   "71 1",     "72 x",   "0 SEQEND"},
       "1 POLYLINE left out: a value that is not a number (line 56: malformed number \"x\")"},
  };
  for (const auto& c : bad) {
    std::vector<std::string> pairs = c.entity;
    pairs.insert(pairs.end(), {"0 POINT", "10 4", "20 5", "30 6"});
    const ReadResult r = Read(Entities(pairs));
    ASSERT_TRUE(r.error.ok()) << DescribeRunError(r.error);
    EXPECT_EQ(r.stats.bad, c.told);
    ASSERT_EQ(r.primitives.size(), 1u) << c.told;
    EXPECT_EQ(r.primitives[0].kind, PrimitiveKind::kPath);
  }
  // Cut short after whole groups in ENTITIES: drawn as far as it goes; in
  // BLOCKS the blocks cannot be trusted.
  const ReadResult cut = Read(Dxf({"0 SECTION", "2 ENTITIES", "0 POINT", "10 1", "20 2"}));
  ASSERT_TRUE(cut.error.ok()) << DescribeRunError(cut.error);
  ASSERT_EQ(cut.primitives.size(), 1u);
  EXPECT_DOUBLE_EQ(cut.primitives[0].path.points[0].y, 2);
  EXPECT_EQ(Read(Dxf({"0 SECTION", "2 BLOCKS", "0 BLOCK", "2 B"})).error.code, kErrorBadStructure);
  // A value nobody uses is never read as a number.
  EXPECT_TRUE(
      Read(Entities({"0 LINE", "40 not a number", "10 0", "20 0", "30 0", "11 1", "21 1", "31 1"}))
          .error.ok());
}

}  // namespace
}  // namespace obl
