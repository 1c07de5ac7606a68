// Fitting a drawing to its page, the colour index, and the scene store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "render/colour_table.h"
#include "render/page_fit.h"
#include "render/picture.h"
#include "render/scene.h"

namespace obl {
namespace {

// A flat box at z = 0; the final false marks it as not empty, unlike a default SceneBounds.
SceneBounds Box(double x0, double y0, double x1, double y1) {
  return {x0, y0, 0, x1, y1, 0, false};
}

TEST(FitPage, FillsThePageWithinTheMarginsWithoutDistortion) {
  struct Case {
    SceneBounds bounds;
    PageRequest request;
    int width, height;
    double scale;
  } cases[] = {
      {Box(0, 0, 100, 50), {1600, 0, 0}, 1600, 800, 16},   // landscape: width is the long side
      {Box(0, 0, 50, 100), {1600, 0, 0}, 800, 1600, 16},   // portrait
      {Box(0, 0, 100, 50), {1000, 0, 100}, 1000, 600, 8},  // margins add to the short side
      {Box(0, 0, 100, 50), {400, 400, 0}, 400, 400, 4},    // a fixed page: the wider side fits
      {Box(-5, -5, -5, -5), {300, 0, 10}, 300, 300, 1},    // one point: scale 1
      {SceneBounds(), {300, 200, 10}, 300, 200, 1},        // nothing at all
      {Box(0, 0, 100, 50), {20, 0, 15}, 20, 20, 0},        // margins beyond the long side
  };
  for (const Case& c : cases) {
    const PageFit fit = FitPage(c.bounds, c.request);
    EXPECT_EQ(fit.width, c.width);
    EXPECT_EQ(fit.height, c.height);
    EXPECT_DOUBLE_EQ(fit.scale, c.scale);
    // The drawing's centre lands on the page's centre, y flipped.
    const double cx = c.bounds.empty ? 0 : (c.bounds.min_x + c.bounds.max_x) / 2;
    const double cy = c.bounds.empty ? 0 : (c.bounds.min_y + c.bounds.max_y) / 2;
    EXPECT_DOUBLE_EQ(PageX(fit, cx), c.width / 2.0);
    EXPECT_DOUBLE_EQ(PageY(fit, cy), c.height / 2.0);
    if (!c.bounds.empty && c.bounds.max_y > c.bounds.min_y && fit.scale > 0) {
      EXPECT_LT(PageY(fit, c.bounds.max_y), PageY(fit, c.bounds.min_y));
    }
  }
}

// Extents beyond the double range (from -1e308 to 1e308) make a width of
// infinity and a scale of 0: the page's sides are still in range, found
// without converting a NaN to int.
TEST(FitPage, ExtentsBeyondTheDoubleRangeStillGiveAPage) {
  const double huge = std::numeric_limits<double>::max();
  for (const SceneBounds& bounds :
       {Box(-huge, -huge, huge, huge), Box(-huge, 0, huge, 1), Box(0, -huge, 1, huge)}) {
    const PageFit fit = FitPage(bounds, {1600, 0, 16});
    EXPECT_GE(fit.width, 1);
    EXPECT_LE(fit.width, kMaxPageSide);
    EXPECT_GE(fit.height, 1);
    EXPECT_LE(fit.height, kMaxPageSide);
  }
}

// What the buffers take is known before any is allocated, and a size the
// arithmetic cannot hold is told apart rather than wrapped round.
TEST(PictureBytes, CountsEveryBufferAndRefusesWhatOverflows) {
  struct Case {
    PictureFormat format;
    bool wireframe, faces;
    int width, height, oversampling;
    bool fits;
    uint64_t bytes;
  } cases[] = {
      {PictureFormat::kPng, false, false, 1600, 1600, 2, true,
       3200ull * 3200 * 8 + 1600 * 1600 * 4},
      {PictureFormat::kPng, false, true, 100, 50, 3, true, 300ull * 150 * 9 + 100 * 50 * 8},
      {PictureFormat::kSvg, true, false, 32767, 32767, 2, true, 0},
      {PictureFormat::kPdf, false, false, 10, 10, 2, true, 20 * 20 * 8},
      {PictureFormat::kPng, false, false, 32767, 32767, 2, true,
       65534ull * 65534 * 8 + 32767ull * 32767 * 4},
      // A side of the depth buffer past an int.
      {PictureFormat::kPng, false, false, 32767, 1, 70000, false, 0},
      // Sides that fit, samples times bytes that do not.
      {PictureFormat::kPng, false, false, 32767, 32767, 65537, false, 0},
  };
  for (const Case& c : cases) {
    RenderOptions options;
    options.format = c.format;
    options.wireframe = c.wireframe;
    options.fill_faces = c.faces;
    options.oversampling = c.oversampling;
    PageFit fit;
    fit.width = c.width;
    fit.height = c.height;
    uint64_t bytes = 0;
    EXPECT_EQ(PictureBytes(options, fit, &bytes), c.fits) << c.width << " x " << c.oversampling;
    if (c.fits) {
      EXPECT_EQ(bytes, c.bytes) << c.width << " x " << c.height;
    }
  }
}

TEST(IndexColour, NamedColoursGreysAndTheForeground) {
  const Rgb white{255, 255, 255}, black{0, 0, 0};
  struct Case {
    int index;
    Rgb background, colour;
  } cases[] = {
      {1, white, {255, 0, 0}},     {5, white, {0, 0, 255}},    {7, white, black},
      {7, black, white},           {0, white, black},          {256, black, white},
      {8, white, {128, 128, 128}}, {10, white, {255, 0, 0}},   {11, white, {255, 127, 127}},
      {12, white, {165, 0, 0}},    {30, white, {255, 127, 0}}, {250, white, {51, 51, 51}},
      {255, black, white},         {-3, white, black},
  };
  // Index 7 takes black or white, whichever contrasts with the background, and 0, 256 and the
  // out-of-range −3 give that same foreground colour.
  for (const Case& c : cases) {
    EXPECT_EQ(IndexColour(c.index, c.background), c.colour) << c.index;
  }
}

TEST(ParseColour, NamesAndHexForms) {
  struct Case {
    // The short form doubles each digit: #fA0 reads as ff, AA, 00, which is 255, 170, 0. Hex
    // digits may be in either case, but five of them are refused.
    const char* text;
    bool ok;
    Rgb colour;
  } cases[] = {
      {"white", true, {255, 255, 255}},
      {"black", true, {0, 0, 0}},
      {"#102030", true, {16, 32, 48}},
      {"#fA0", true, {255, 170, 0}},
      {"#12345", false, {}},
      {"#gg0000", false, {}},
      {"red", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    // No expected colour equals this starting value, so a parse that reports success without
    // writing is caught. After a refusal the colour is not checked.
    Rgb colour{1, 2, 3};
    EXPECT_EQ(ParseColour(c.text, &colour), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(colour, c.colour) << c.text;
    }
  }
}

TEST(SceneStore, PathsLongerThanTheStoresBlockComeBackWhole) {
  SceneStore store;
  ASSERT_TRUE(OpenSceneStore(&store).ok());
  // Each path is over 100 KB, so it crosses the store's block in both directions.
  for (int k = 0; k < 3; ++k) {
    ScenePath path;
    // 5000 points of three doubles take 120,000 bytes. Length, y and colour differ with k, so
    // paths that were swapped or cut short would show.
    for (int i = 0; i < 5000 + k; ++i) path.points.push_back({double(i), double(k), double(-i)});
    path.colour = k + 1;
    AddPath(store, path);
  }
  // Reading starts only after a rewind, once all the paths have been added.
  ASSERT_TRUE(RewindScene(store).ok());
  // The same primitive receives each path in turn, so the size check also shows that no points of
  // the previous one remain.
  ScenePrimitive p;
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(NextPrimitive(store, &p)) << k;
    ASSERT_EQ(p.kind, PrimitiveKind::kPath);
    ASSERT_EQ(p.path.points.size(), 5000u + k);
    EXPECT_EQ(p.path.colour, k + 1);
    for (int i = 0; i < 5000 + k; ++i) {
      ASSERT_EQ(p.path.points[i].x, i);
      ASSERT_EQ(p.path.points[i].y, k);
      ASSERT_EQ(p.path.points[i].z, -i);
    }
  }
  EXPECT_FALSE(NextPrimitive(store, &p));
  // NextPrimitive returns false at the end, so the error is checked too, to tell a finished scene
  // from a failed read.
  EXPECT_TRUE(store.error.ok());
  CloseSceneStore(&store);
}

// Angles of many turns: the arc is kept with its angles reduced, its
// bounds those of the arc between them, and nothing loops on an end that
// 2π no longer moves.
TEST(SceneStore, AnArcOfManyTurnsIsKeptByItsAngles) {
  SceneStore store;
  ASSERT_TRUE(OpenSceneStore(&store).ok());
  AddArc(store, {{0, 0, 0}, 1, 1e300, -1e300, 5});
  EXPECT_EQ(store.counts.arcs, 1u);
  const double start = std::fmod(1e300, 2 * M_PI);
  double end = std::fmod(-1e300, 2 * M_PI);
  while (end < start) end += 2 * M_PI;
  ASSERT_TRUE(RewindScene(store).ok());
  ScenePrimitive p;
  ASSERT_TRUE(NextPrimitive(store, &p));
  ASSERT_EQ(p.kind, PrimitiveKind::kArc);
  EXPECT_DOUBLE_EQ(p.arc.start, start);
  EXPECT_DOUBLE_EQ(p.arc.end, end);
  // The bounds of the points along it.
  double min_x = 1, max_x = -1, min_y = 1, max_y = -1;
  for (int i = 0; i <= 100000; ++i) {
    const double t = start + (end - start) * i / 100000;
    min_x = std::min(min_x, std::cos(t)), max_x = std::max(max_x, std::cos(t));
    min_y = std::min(min_y, std::sin(t)), max_y = std::max(max_y, std::sin(t));
  }
  EXPECT_NEAR(store.bounds.min_x, min_x, 1e-9);
  EXPECT_NEAR(store.bounds.max_x, max_x, 1e-9);
  EXPECT_NEAR(store.bounds.min_y, min_y, 1e-9);
  EXPECT_NEAR(store.bounds.max_y, max_y, 1e-9);
  CloseSceneStore(&store);
}

TEST(SceneStore, GivesBackWhatWasAddedInOrderWithItsBounds) {
  SceneStore store;
  ASSERT_TRUE(OpenSceneStore(&store).ok());
  SceneFace face;
  face.corner_count = 4;
  face.corners[0] = {0, 0, -1}, face.corners[1] = {1, 0, 0};
  face.corners[2] = {1, 1, 0}, face.corners[3] = {0, 1, 2};
  face.hidden_edges = 5;
  face.colour = 42;
  AddFace(store, face);
  ScenePath path;
  path.points = {{-2, 3, 0}, {4, 3, 0}, {4, 5, 1}};
  path.closed = true;
  path.colour = 3;
  AddPath(store, path);
  // A quarter arc about (10, 0) from 0° to 90°: reaches x 11 and y 1.
  AddArc(store, {{10, 0, 0}, 1, 0, M_PI / 2, 5});
  // Not finite, or too far out for a page: left out and counted, bounds
  // untouched.
  path.points[1].x = std::numeric_limits<double>::infinity();
  AddPath(store, path);
  path.points[1].x = std::nan("");
  AddPath(store, path);
  path.points[1].x = 4;
  path.points[2].z = -2 * kMaxSceneCoordinate;
  AddPath(store, path);
  face.corners[3].y = 1e308;
  AddFace(store, face);
  AddArc(store, {{10, 0, 0}, 2 * kMaxSceneCoordinate, 0, 1, 5});
  AddArc(store, {{10, 0, 0}, 1, 0, std::numeric_limits<double>::infinity(), 5});
  EXPECT_EQ(store.left_out.not_finite, 3u);
  EXPECT_EQ(store.left_out.too_far, 3u);

  EXPECT_EQ(store.counts.faces, 1u);
  EXPECT_EQ(store.counts.paths, 1u);
  EXPECT_EQ(store.counts.arcs, 1u);
  EXPECT_DOUBLE_EQ(store.bounds.min_x, -2);
  EXPECT_DOUBLE_EQ(store.bounds.max_x, 11);
  EXPECT_DOUBLE_EQ(store.bounds.max_y, 5);
  EXPECT_DOUBLE_EQ(store.bounds.min_z, -1);
  EXPECT_DOUBLE_EQ(store.bounds.max_z, 2);

  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(RewindScene(store).ok());
    ScenePrimitive p;
    ASSERT_TRUE(NextPrimitive(store, &p));
    ASSERT_EQ(p.kind, PrimitiveKind::kFace);
    EXPECT_EQ(p.face.corner_count, 4);
    EXPECT_EQ(p.face.hidden_edges, 5u);
    EXPECT_EQ(p.face.colour, 42);
    EXPECT_DOUBLE_EQ(p.face.corners[3].z, 2);
    ASSERT_TRUE(NextPrimitive(store, &p));
    ASSERT_EQ(p.kind, PrimitiveKind::kPath);
    EXPECT_EQ(p.path.points.size(), 3u);
    EXPECT_TRUE(p.path.closed);
    EXPECT_DOUBLE_EQ(p.path.points[2].y, 5);
    ASSERT_TRUE(NextPrimitive(store, &p));
    ASSERT_EQ(p.kind, PrimitiveKind::kArc);
    EXPECT_DOUBLE_EQ(p.arc.end, M_PI / 2);
    EXPECT_EQ(p.arc.colour, 5);
    EXPECT_FALSE(NextPrimitive(store, &p));
    EXPECT_TRUE(store.error.ok());
  }
  CloseSceneStore(&store);
}

}  // namespace
}  // namespace obl
