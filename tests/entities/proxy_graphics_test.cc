#include "entities/proxy_graphics.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "made_entity.h"

namespace obl {
namespace {

using Bytes = std::vector<uint8_t>;

void PutU32(Bytes& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
void PutReal(Bytes& b, double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, 8);
  for (int k = 0; k < 8; ++k) b.push_back(static_cast<uint8_t>(bits >> (8 * k)));
}
Bytes Vertex(double x, double y, double z) {
  Bytes b;
  PutReal(b, x);
  PutReal(b, y);
  PutReal(b, z);
  return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes U32(uint32_t v) {
  Bytes b;
  PutU32(b, v);
  return b;
}
Bytes Real(double v) {
  Bytes b;
  PutReal(b, v);
  return b;
}
Bytes Prim(uint32_t type, const Bytes& data = {}) {
  return U32(static_cast<uint32_t>(8 + data.size())) + U32(type) + data;
}
Bytes Stream(const std::vector<Bytes>& primitives) {
  Bytes body;
  for (const Bytes& p : primitives) body = body + p;
  return U32(static_cast<uint32_t>(8 + body.size())) +
         U32(static_cast<uint32_t>(primitives.size())) + body;
}
// A string ended by zero bytes and padded to 4.
Bytes Padded(const std::string& raw, int unit = 1) {
  Bytes b(raw.begin(), raw.end());
  b.resize(b.size() + static_cast<size_t>(unit), 0);
  while (b.size() % 4 != 0) b.push_back(0);
  return b;
}
Bytes Polyline(uint32_t type, const std::vector<std::array<double, 3>>& points) {
  Bytes b = U32(static_cast<uint32_t>(points.size()));
  for (const auto& p : points) b = b + Vertex(p[0], p[1], p[2]);
  return Prim(type, b);
}
Bytes Identity(double tx, double ty, double tz) {
  Bytes b;
  const double m[16] = {1, 0, 0, tx, 0, 1, 0, ty, 0, 0, 1, tz, 0, 0, 0, 1};
  for (double v : m) PutReal(b, v);
  return Prim(29, b);
}

ProxyGraphics Decode(const Bytes& b, bool ids = false) {
  return DecodeProxyGraphics(b.data(), b.size(), ids);
}

bool Near(const Point4& p, long double x, long double y, long double z) {
  return std::fabs(p.x - x) < 1e-12L && std::fabs(p.y - y) < 1e-12L && std::fabs(p.z - z) < 1e-12L;
}

TEST(ProxyGraphics, EachKindOfPrimitive) {
  const ProxyGraphics g = Decode(Stream({
      Polyline(6, {{0, 0, 0}, {1, 2, 3}}),
      Polyline(7, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}),
      Prim(2, Vertex(1, 2, 3) + Real(4) + Vertex(0, 0, 2)),  // normal of length 2
      Prim(4, Vertex(0, 0, 0) + Real(2) + Vertex(0, 0, 1) + Vertex(0, 3, 1) + Real(1.5) + U32(1)),
      // Clockwise through its middle point: about −Z.
      Prim(5, Vertex(-1, 0, 0) + Vertex(0, 1, 0) + Vertex(1, 0, 0) + U32(2)),
      Prim(3, Vertex(0, 0, 0) + Vertex(1, 1, 0) + Vertex(2, 2, 0)),  // on one line
      Prim(8, U32(2) + U32(2) + Vertex(0, 0, 0) + Vertex(1, 0, 0) + Vertex(0, 1, 0) +
                  Vertex(1, 1, 1) + U32(0) + U32(0)),
      Polyline(32, {{5, 5, 5}, {6, 6, 6}}),
  }));
  ASSERT_EQ(g.fault, "");
  ASSERT_EQ(g.primitives.size(), 8u);
  const auto& p = g.primitives;
  EXPECT_EQ(p[0].kind, ProxyKind::kPolyline);
  EXPECT_TRUE(Near(p[0].points[1], 1, 2, 3));
  EXPECT_EQ(p[1].kind, ProxyKind::kPolygon);
  EXPECT_EQ(p[1].points.size(), 3u);
  EXPECT_EQ(p[2].kind, ProxyKind::kCircle);
  EXPECT_TRUE(Near(p[2].centre, 1, 2, 3));
  EXPECT_EQ(p[2].radius, 4);
  EXPECT_TRUE(Near(p[2].normal, 0, 0, 1));
  EXPECT_TRUE(Near(p[2].start, 1, 0, 0));  // the OCS X axis
  // The start vector is brought into the arc's plane and made a unit.
  EXPECT_EQ(p[3].kind, ProxyKind::kArc);
  EXPECT_TRUE(Near(p[3].start, 0, 1, 0));
  EXPECT_EQ(p[3].sweep, 1.5L);
  EXPECT_EQ(p[3].closure, ProxyArcClosure::kSector);
  EXPECT_EQ(p[4].kind, ProxyKind::kArc);
  EXPECT_TRUE(Near(p[4].centre, 0, 0, 0));
  EXPECT_TRUE(Near(p[4].normal, 0, 0, -1));
  EXPECT_TRUE(Near(p[4].start, -1, 0, 0));
  EXPECT_NEAR(static_cast<double>(p[4].sweep), M_PI, 1e-12);
  EXPECT_EQ(p[4].closure, ProxyArcClosure::kChord);
  EXPECT_EQ(p[5].kind, ProxyKind::kPolyline);
  EXPECT_EQ(p[5].points.size(), 3u);
  EXPECT_EQ(p[6].kind, ProxyKind::kMesh);
  EXPECT_EQ(p[6].rows, 2);
  EXPECT_EQ(p[6].columns, 2);
  EXPECT_TRUE(Near(p[6].points[3], 1, 1, 1));
  EXPECT_EQ(p[7].kind, ProxyKind::kPolyline);  // its normal passed over
  EXPECT_EQ(p[7].points.size(), 2u);
}

TEST(ProxyGraphics, ShellFacesHolesAndVisibility) {
  Bytes data = U32(4) + Vertex(0, 0, 0) + Vertex(1, 0, 0) + Vertex(1, 1, 0) + Vertex(0, 1, 0);
  // A triangle, then a hole of two vertices (a negative count).
  data = data + U32(7) + U32(3) + U32(0) + U32(1) + U32(2) + U32(static_cast<uint32_t>(-2)) +
         U32(2) + U32(3);
  // Edge traits: colours, then visibilities; face traits: visibilities.
  data = data + U32(0x41) + U32(1) + U32(2) + U32(3) + U32(4) + U32(5) + U32(1) + U32(0) + U32(1) +
         U32(1) + U32(1) + U32(0x40) + U32(1) + U32(0);
  const ProxyGraphics g = Decode(Stream({Prim(9, data)}));
  ASSERT_EQ(g.fault, "");
  ASSERT_EQ(g.primitives.size(), 1u);
  const ProxyPrimitive& shell = g.primitives[0];
  EXPECT_EQ(shell.faces, (std::vector<int>{3, 0, 1, 2, -2, 2, 3}));
  EXPECT_EQ(shell.edge_visible, (std::vector<bool>{true, false, true, true, true}));
  EXPECT_EQ(shell.face_visible, (std::vector<bool>{true, false}));
}

TEST(ProxyGraphics, Texts) {
  const Bytes head = Vertex(1, 2, 3) + Vertex(0, 0, 1) + Vertex(0, 1, 0);
  // "G€" and a character beyond the BMP as a surrogate pair, then a lone
  // surrogate.
  const std::string wide("G\0\xAC\x20\x3D\xD8\x00\xDE\x00\xD8", 10);
  const Bytes tail2 = U32(3) + U32(0) + Real(2) + Real(0.5) + Real(0.1) + Real(0) + U32(1) +
                      U32(1) + U32(0) + U32(0) + U32(0);
  const ProxyGraphics g = Decode(Stream({
      Prim(10, head + Real(2.5) + Real(0.8) + Real(0.2) + Padded("Hi\xE4")),
      Prim(36, head + Real(1) + Real(1) + Real(0) + Padded(wide, 2)),
      Prim(11, head + Padded("abc") + tail2 + Padded("romans.shx") + Padded("")),
      Prim(38, head + Padded(std::string("a\0", 2), 2) + tail2 + U32(0) + U32(0) + U32(0) + U32(0) +
                   Padded(std::string("A\0r\0", 4), 2) +
                   Padded(std::string("x\0.\0s\0h\0x\0", 10), 2) + Padded("", 2)),
  }));
  ASSERT_EQ(g.fault, "");
  ASSERT_EQ(g.primitives.size(), 4u);
  const ProxyText& t = g.primitives[0].text;
  EXPECT_TRUE(Near(t.at, 1, 2, 3));
  EXPECT_TRUE(Near(t.direction, 0, 1, 0));
  EXPECT_EQ(t.height, 2.5L);
  EXPECT_EQ(t.width, static_cast<long double>(0.8));
  EXPECT_EQ(t.oblique, static_cast<long double>(0.2));
  EXPECT_EQ(t.text, "Hi\xE4");  // ANSI bytes as they are
  EXPECT_FALSE(t.unicode);
  EXPECT_EQ(g.primitives[1].text.text, "G\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD");
  EXPECT_TRUE(g.primitives[1].text.unicode);
  const ProxyText& t2 = g.primitives[2].text;
  EXPECT_EQ(t2.text, "abc");
  EXPECT_EQ(t2.font, "romans.shx");
  EXPECT_EQ(t2.height, 2);
  EXPECT_TRUE(t2.backwards);
  EXPECT_TRUE(t2.upside_down);
  EXPECT_EQ(g.primitives[3].text.text, "a");
  EXPECT_EQ(g.primitives[3].text.font, "x.shx");
}

// An embedded LWPOLYLINE record in DWG bits.
struct BitWriter {
  std::vector<int> bits;
  void Put(uint64_t v, int n) {
    for (int k = n - 1; k >= 0; --k) bits.push_back(static_cast<int>((v >> k) & 1));
  }
  void Raw(const Bytes& b) {
    for (uint8_t c : b) Put(c, 8);
  }
  Bytes Done() const {
    Bytes b((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
      b[i / 8] = static_cast<uint8_t>(b[i / 8] | bits[i] << (7 - i % 8));
    }
    while (b.size() % 4 != 0) b.push_back(0);
    return b;
  }
};

TEST(ProxyGraphics, EmbeddedLwPolyline) {
  for (const bool counted : {false, true}) {
    for (const bool ids : {false, true}) {
      BitWriter w;
      w.Put(0, 2);
      w.Raw({24, 2});  // 0x218: bulges, elevation, closed
      w.Put(0, 2);
      w.Raw(Real(2));  // elevation
      w.Put(1, 2);
      w.Put(3, 8);  // three points
      w.Put(1, 2);
      w.Put(3, 8);           // three bulges
      if (ids) w.Put(2, 2);  // no vertex ids
      w.Raw(Real(1) + Real(4));
      // x: its low four bytes changed; y: the default.
      const double x1 = 1 + 0x1p-30;
      uint64_t bits = 0;
      std::memcpy(&bits, &x1, 8);
      w.Put(1, 2);
      w.Raw(U32(static_cast<uint32_t>(bits)));
      w.Put(0, 2);
      // x: bytes 4, 5 then 0 to 3 changed; y: a whole double.
      const double x2 = 1 + 0x1p-10;
      std::memcpy(&bits, &x2, 8);
      w.Put(2, 2);
      w.Raw({static_cast<uint8_t>(bits >> 32), static_cast<uint8_t>(bits >> 40)});
      w.Raw(U32(static_cast<uint32_t>(bits)));
      w.Put(3, 2);
      w.Raw(Real(-7));
      w.Put(2, 2);  // bulges 0, 1, 0
      w.Put(1, 2);
      w.Put(2, 2);
      Bytes data = w.Done();
      if (counted) data = U32(static_cast<uint32_t>(data.size())) + data;
      const ProxyGraphics g = Decode(Stream({Prim(33, data)}), ids);
      ASSERT_EQ(g.fault, "") << counted << ids;
      ASSERT_EQ(g.primitives.size(), 1u);
      const ProxyPrimitive& p = g.primitives[0];
      EXPECT_EQ(p.kind, ProxyKind::kLwPolyline);
      ASSERT_EQ(p.points.size(), 3u);
      EXPECT_TRUE(Near(p.points[0], 1, 4, 2));
      EXPECT_TRUE(Near(p.points[1], x1, 4, 2));
      EXPECT_TRUE(Near(p.points[2], x2, -7, 2));
      EXPECT_EQ(p.bulges, (std::vector<long double>{0, 1, 0}));
      EXPECT_TRUE(p.closed);
    }
  }
}

TEST(ProxyGraphics, AttributesApplyToWhatFollows) {
  const Bytes line = Polyline(6, {{0, 0, 0}, {1, 0, 0}});
  const ProxyGraphics g = Decode(Stream({
      line, Prim(14, U32(3)), Prim(16, U32(2)), Prim(18, U32(1)), line, Prim(22, U32(0xC2102030)),
      Prim(20, U32(1)), Prim(25, Real(4)), line, Prim(22, U32(0xC3000005)), line,
      Prim(22, U32(0xC1000000)), line, Prim(14, U32(999)), line,  // no colour index: BYLAYER
  }));
  ASSERT_EQ(g.fault, "");
  ASSERT_EQ(g.primitives.size(), 6u);
  const auto& p = g.primitives;
  EXPECT_EQ(p[0].look.colour, -1);
  EXPECT_EQ(p[0].look.layer, -1);
  EXPECT_EQ(p[1].look.colour, 3);
  EXPECT_EQ(p[1].look.layer, 2);
  EXPECT_EQ(p[1].look.linetype, 1);
  EXPECT_TRUE(p[2].look.has_true_colour);
  EXPECT_EQ(p[2].look.true_colour, 0x102030u);
  EXPECT_TRUE(p[2].look.filled);
  EXPECT_EQ(p[2].look.thickness, 4);
  EXPECT_FALSE(p[3].look.has_true_colour);
  EXPECT_EQ(p[3].look.colour, 5);
  EXPECT_EQ(p[4].look.colour, 0);
  EXPECT_EQ(p[5].look.colour, 256);
  EXPECT_EQ(p[5].look.layer, 2);  // kept
  EXPECT_FALSE(g.filled);         // no polygon was drawn filled
}

TEST(ProxyGraphics, MatricesComposeAndPop) {
  Bytes turn;  // a quarter turn about Z
  for (double v :
       {0.0, -1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0}) {
    PutReal(turn, v);
  }
  const Bytes line = Polyline(6, {{1, 0, 0}, {2, 0, 0}});
  const ProxyGraphics g = Decode(Stream({
      Identity(10, 0, 0),
      line,
      Prim(29, turn),
      line,
      Prim(31),
      line,
      Prim(31),
      line,
      Prim(30, Vertex(0, 0, -1)),
      line,
      Prim(31),
  }));
  ASSERT_EQ(g.fault, "");
  ASSERT_EQ(g.primitives.size(), 5u);
  const Point4 first = g.primitives[0].points[0];
  const Point4 expected[5] = {
      {11, 0, 0, 1}, {10, 1, 0, 1}, {11, 0, 0, 1}, {1, 0, 0, 1}, {-1, 0, 0, 1}};
  for (int k = 0; k < 5; ++k) {
    const Point4 q = Apply(g.primitives[static_cast<size_t>(k)].placement, first);
    EXPECT_TRUE(Near(q, expected[k].x, expected[k].y, expected[k].z)) << k;
  }
}

TEST(ProxyGraphics, InfiniteLinesClipsAndFills) {
  const ProxyGraphics g = Decode(Stream({
      Prim(12, Vertex(0, 0, 0) + Vertex(1, 0, 0)),
      Prim(13, Vertex(0, 0, 0) + Vertex(1, 0, 0)),
      Prim(27, U32(0) + U32(0)),
      Prim(20, U32(1)),
      Polyline(7, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}),
      Prim(28),
  }));
  ASSERT_EQ(g.fault, "");
  EXPECT_EQ(g.infinite, 2);
  EXPECT_TRUE(g.clipped);
  EXPECT_TRUE(g.filled);
  EXPECT_EQ(g.primitives.size(), 1u);
}

TEST(ProxyGraphics, MalformedStreamsSayWhy) {
  const Bytes line = Polyline(6, {{0, 0, 0}, {1, 0, 0}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Bytes longer = Stream({line});
  longer[0] = static_cast<uint8_t>(longer[0] + 4);
  Bytes miscounted = Stream({line, line});
  miscounted[4] = 3;
  Bytes overcounted = Stream({line, line});
  overcounted[4] = 1;
  struct Case {
    const char* what;
    Bytes stream;
    std::string fault;
    size_t kept;
  } cases[] = {
      {"no header", {1, 2, 3}, "the stream of 3 bytes has no header", 0},
      {"header past the end", longer, "the stream's header gives it 72 bytes of the 68 it has", 0},
      {"size below 8", Stream({line, U32(4) + U32(6)}), "the primitive at byte 68 runs past", 1},
      {"size past the end", Stream({U32(200) + U32(6)}), "the primitive at byte 8 runs past", 0},
      {"count too high", miscounted, "the stream holds 2 primitives of the 3 its header says", 2},
      {"count too low", overcounted, "the stream holds more primitives than the 1", 1},
      {"vertex count", Stream({Prim(6, U32(1000) + Vertex(0, 0, 0))}),
       "(type 6) ends inside the polyline's vertices", 0},
      {"unknown type", Stream({line, Prim(77)}),
       "the primitive at byte 68 is of an unknown type 0x4d", 1},
      {"pop unpushed", Stream({Prim(31)}), "(type 31) has a matrix popped that was never pushed",
       0},
      {"push unpopped", Stream({Identity(1, 2, 3), line}),
       "the stream pushes a matrix it does not pop", 1},
      {"not finite", Stream({Polyline(6, {{0, nan, 0}})}),
       "(type 6) has a number that is not finite", 0},
      {"shell index", Stream({Prim(9, U32(1) + Vertex(0, 0, 0) + U32(2) + U32(1) + U32(1))}),
       "has a face of the shell naming a vertex it has not", 0},
      {"shell face list", Stream({Prim(9, U32(0) + U32(2) + U32(5) + U32(0))}),
       "has a face of the shell that runs past its face list", 0},
      {"mesh size", Stream({Prim(8, U32(0x10000) + U32(0x10000) + Vertex(0, 0, 0))}),
       "(type 8) ends inside the mesh's vertices", 0},
      {"string unended", Stream({Prim(10, Bytes(96, 0) + Bytes{'a', 'b', 'c', 'd'})}),
       "(type 10) ends inside the text's string", 0},
  };
  for (const Case& c : cases) {
    const ProxyGraphics g = Decode(c.stream);
    EXPECT_NE(g.fault.find(c.fault), std::string::npos) << c.what << ": " << g.fault;
    EXPECT_EQ(g.primitives.size(), c.kept) << c.what;
  }
}

// Every primitive kind in one stream, cut at every byte: with the header
// left as it was and with its size made the cut's, so that the cut falls
// inside a primitive's own data. Each is a fault, never a read past the
// end (the sanitizers and a copy with no slack around it watch that).
TEST(ProxyGraphics, CutAtEveryByte) {
  const Bytes head = Vertex(1, 2, 3) + Vertex(0, 0, 1) + Vertex(0, 1, 0);
  const Bytes whole = Stream({
      Prim(16, U32(1)),
      Polyline(6, {{0, 0, 0}, {1, 2, 3}}),
      Prim(4, Vertex(0, 0, 0) + Real(2) + Vertex(0, 0, 1) + Vertex(0, 3, 1) + Real(1.5) + U32(1)),
      Prim(5, Vertex(-1, 0, 0) + Vertex(0, 1, 0) + Vertex(1, 0, 0) + U32(2)),
      Identity(1, 1, 1),
      Prim(8, U32(2) + U32(1) + Vertex(0, 0, 0) + Vertex(1, 0, 0)),
      Prim(9, U32(3) + Vertex(0, 0, 0) + Vertex(1, 0, 0) + Vertex(0, 1, 0) + U32(4) + U32(3) +
                  U32(0) + U32(1) + U32(2) + U32(0x40) + U32(1) + U32(1) + U32(0) + U32(0)),
      Prim(31),
      Prim(36, head + Real(1) + Real(1) + Real(0) + Padded(std::string("G\0", 2), 2)),
  });
  ASSERT_EQ(Decode(whole).fault, "");
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    for (const bool resized : {false, true}) {
      std::vector<uint8_t> piece(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      if (resized && cut >= 4) {
        for (int k = 0; k < 4; ++k)
          piece[static_cast<size_t>(k)] = static_cast<uint8_t>(cut >> (8 * k));
      }
      // A heap block of exactly the cut's size.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[cut + (cut == 0 ? 1 : 0)]);
      if (cut > 0) std::memcpy(exact.get(), piece.data(), cut);
      const ProxyGraphics g = DecodeProxyGraphics(exact.get(), cut, false);
      EXPECT_FALSE(g.fault.empty()) << "cut at " << cut << (resized ? ", resized" : "");
    }
  }
}

TEST(ProxyGraphics, StreamBytesFromTheGroups) {
  struct Case {
    const char* what;
    Entity e;
    ProxyStreamStatus status;
    Bytes bytes;
    std::string fault;
  } cases[] = {
      {"proxy: its entity data passed over",
       Made("ACAD_PROXY_ENTITY",
            "100 AcDbEntity\n92 9\n310 AA\n100 AcDbProxyEntity\n90 498\n92 3\n310 0102\n310 "
            "03\n93 16\n310 FFFF"),
       ProxyStreamStatus::kFound,
       {1, 2, 3},
       ""},
      {"custom entity: its AcDbEntity's",
       Made("MYCUSTOM", "100 AcDbEntity\n8 0\n160 2\n310 a0b1\n100 AcDbMyCustom\n92 1\n310 FF"),
       ProxyStreamStatus::kFound,
       {0xA0, 0xB1},
       ""},
      {"no subclass markers",
       Made("MYCUSTOM", "8 0\n92 1\n310 7F"),
       ProxyStreamStatus::kFound,
       {0x7F},
       ""},
      {"a count without data",
       Made("ACAD_PROXY_ENTITY", "100 AcDbProxyEntity\n92 0\n93 8\n310 FF"),
       ProxyStreamStatus::kNone,
       {},
       ""},
      {"none", Made("MYCUSTOM", "100 AcDbEntity\n8 0"), ProxyStreamStatus::kNone, {}, ""},
      {"short",
       Made("MYCUSTOM", "92 4\n310 0102"),
       ProxyStreamStatus::kMalformed,
       {},
       "its proxy graphics hold 2 bytes of the 4 their size says"},
      {"long",
       Made("MYCUSTOM", "92 1\n310 0102"),
       ProxyStreamStatus::kMalformed,
       {},
       "its proxy graphics hold more bytes than their size, 1"},
      {"no hex",
       Made("MYCUSTOM", "92 1\n310 0G"),
       ProxyStreamStatus::kMalformed,
       {},
       "its proxy graphics hold a group 310 that is not hex"},
      {"odd",
       Made("MYCUSTOM", "92 1\n310 012"),
       ProxyStreamStatus::kMalformed,
       {},
       "its proxy graphics hold a group 310 of an odd number of digits"},
      {"no count",
       Made("MYCUSTOM", "92 -1\n310 01"),
       ProxyStreamStatus::kMalformed,
       {},
       "its proxy graphics size (group 92) is no count of bytes"},
  };
  for (const Case& c : cases) {
    Bytes bytes;
    std::string fault;
    EXPECT_EQ(ProxyGraphicsBytes(c.e, &bytes, &fault), c.status) << c.what;
    if (c.status == ProxyStreamStatus::kFound) {
      EXPECT_EQ(bytes, c.bytes) << c.what;
    }
    EXPECT_EQ(fault, c.fault) << c.what;
  }
}

}  // namespace
}  // namespace obl
