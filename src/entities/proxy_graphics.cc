/*
 * Turns the hex groups of an entity into bytes, and those bytes into a list of drawing primitives.
 * ProxyGraphicsBytes comes first; DecodeProxyGraphics then walks its output record by record,
 * giving ReadPrimitive a reader bounded to one record. The current look and the matrix stack
 * outlive the records: attribute and matrix records change them, and shape records copy what is in
 * force at that point, so records must be decoded in stream order. A failing read leaves its
 * reason in the reader, and DecodeProxyGraphics words that as the fault and stops.
 */
#include "entities/proxy_graphics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "entities/vectors.h"

namespace obl {
namespace {

// The types of primitive the stream knows.
enum Type : uint32_t {
  // These are the numbers stored in the stream, so they cannot be renumbered. ReadPrimitive also
  // accepts 15, 17, 21 and 37, which have no name here, and skips them.
  kExtents = 1,
  kCircle = 2,
  kCircle3P = 3,
  kArc = 4,
  kArc3P = 5,
  kPolyline = 6,
  kPolygon = 7,
  kMesh = 8,
  kShell = 9,
  kText = 10,
  kText2 = 11,
  kXLine = 12,
  kRay = 13,
  kColour = 14,
  kLayer = 16,
  kLinetype = 18,
  kMarker = 19,
  kFill = 20,
  kTrueColour = 22,
  kLineweight = 23,
  kLtscale = 24,
  kThickness = 25,
  kPlotStyle = 26,
  kPushClip = 27,
  kPopClip = 28,
  kPushMatrix = 29,
  kPushMatrix2 = 30,
  kPopMatrix = 31,
  kPolylineWithNormals = 32,
  kLwPolyline = 33,
  kMaterial = 34,
  kMapper = 35,
  kUnicodeText = 36,
  kUnicodeText2 = 38,
};

// Reads one primitive's data; every read checks the bounds first, and the
// first that fails names what was being read.
struct ByteReader {
  const uint8_t* data = nullptr;
  size_t size = 0, at = 0;
  const char* failed = nullptr;  // what could not be read

  // Relies on at <= size, which the readers keep, so size - at cannot wrap, whereas at + n could.
  // With size 10 and at 8, a need of 4 exceeds the 2 left and fails with at still 8. Once failed
  // is set, later calls refuse too and the first reason stays.
  bool Need(size_t n, const char* what) {
    if (failed != nullptr) return false;
    if (n > size - at) {
      failed = what;
      return false;
    }
    return true;
  }
  bool U32(uint32_t* v, const char* what) {
    // The bytes are widened to unsigned before shifting: a plain byte is promoted to int, and a
    // shift by 24 could then reach the sign bit.
    if (!Need(4, what)) return false;
    *v = static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
         static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    at += 4;
    return true;
  }
  bool I32(int32_t* v, const char* what) {
    uint32_t u = 0;
    if (!U32(&u, what)) return false;
    // Copies the bit pattern, so 0xFFFFFFFC comes out as -4.
    std::memcpy(v, &u, 4);
    return true;
  }
  // A double; one that is not finite is no coordinate this mode can draw.
  bool Real(long double* v, const char* what) {
    if (!Need(8, what)) return false;
    uint64_t bits = 0;
    // Builds the pattern from the last byte down, which gives the little-endian value whatever the
    // byte order of the host.
    for (int k = 7; k >= 0; --k) bits = bits << 8 | data[at + static_cast<size_t>(k)];
    double d = 0;
    std::memcpy(&d, &bits, 8);
    if (!std::isfinite(d)) {
      // The leading "a " matters: DecodeProxyGraphics words a reason that starts so as "has a
      // number that is not finite" instead of "ends inside". The cursor stays before the number.
      failed = "a number that is not finite";
      return false;
    }
    at += 8;
    *v = d;
    return true;
  }
  // Callers pass w = 1 for positions and w = 0 for directions and normals. The && chain reads x,
  // y, z in stream order and stops at the first failure.
  bool Vertex(Point4* p, long double w, const char* what) {
    p->w = w;
    return Real(&p->x, what) && Real(&p->y, what) && Real(&p->z, what);
  }
  size_t Left() const { return size - at; }
  // The next 4-byte boundary of the data, where padded strings end.
  void Align() { at = std::min(size, (at + 3) / 4 * 4); }
  // A string ended by a zero byte (two for UTF-16), padded to 4 bytes.
  bool Padded(std::string* text, bool wide, const char* what) {
    // The search below does not go through Need, so an earlier failure has to be tested here.
    if (failed != nullptr) return false;
    const size_t unit = wide ? 2 : 1;
    // Steps by whole units, so a zero pair that straddles two UTF-16 units is not taken for the
    // end: in the bytes 41 00 00 30 the middle two are zero but belong to different units.
    for (size_t end = at; end + unit <= size; end += unit) {
      if (data[end] != 0 || (wide && data[end + 1] != 0)) continue;
      text->assign(reinterpret_cast<const char*>(data + at), end - at);
      // Steps over the terminator before aligning. Boundaries count from the start of the record's
      // data: a four-letter string at 0 has its zero at 4, so the cursor goes to 5 and then to 8,
      // or to the end of the data if the padding is cut short.
      at = end + unit;
      Align();
      return true;
    }
    failed = what;
    return false;
  }
};

// The DWG bit stream of an embedded LWPOLYLINE record: bits from the most
// significant of each byte on.
struct BitReader {
  const uint8_t* data = nullptr;
  size_t size = 0;  // bytes
  size_t bit = 0;
  bool failed = false;

  // Takes at most 32 bits. From the byte 0xA0 (10100000), Bits(2) gives 2 and a following Bits(3)
  // gives 4. Past the end it returns 0 and sets failed, which is not cleared, so a caller may read
  // several values and test once.
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) {
      if (bit >= size * 8) {
        failed = true;
        return 0;
      }
      v = v << 1 | ((data[bit >> 3] >> (7 - (bit & 7))) & 1);
      ++bit;
    }
    return v;
  }
  // The bytes need not start on a byte boundary: each is the next 8 bits from the cursor, the
  // first being the lowest.
  uint64_t Bytes(int n) {  // little-endian
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) v |= static_cast<uint64_t>(Bits(8)) << (8 * k);
    return v;
  }
  // Makes no test for infinities or NaN, unlike ByteReader::Real; ReadLwPolyline checks the values
  // it keeps afterwards.
  static long double FromBits(uint64_t bits) {
    double d = 0;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  long double Raw() { return FromBits(Bytes(8)); }
  // A two-bit prefix chooses the form: 0 a signed 16-bit value, 1 one unsigned byte, 2 the value
  // 0, 3 the value 256. The bits 01 00000101 thus give 5 in ten bits. Past the end the prefix
  // reads as 0 and the result is 0, with failed set.
  int BitShort() {
    switch (Bits(2)) {
      case 0:
        return static_cast<int16_t>(Bytes(2));
      case 1:
        return static_cast<int>(Bits(8));
      case 2:
        return 0;
      default:
        return 256;
    }
  }
  // Same prefix idea as BitShort, with a signed 32-bit value in full form, so a count read through
  // it can be negative and must be checked.
  int64_t BitLong() {
    switch (Bits(2)) {
      case 0:
        return static_cast<int32_t>(Bytes(4));
      case 1:
        return Bits(8);
      default:
        return 0;
    }
  }
  // The commonest values, 1 and 0, cost just the two prefix bits, which is why a count of values
  // can be bounded by the bits left divided by two.
  long double BitDouble() {
    switch (Bits(2)) {
      case 0:
        return Raw();
      case 1:
        return 1;
      default:
        return 0;
    }
  }
  // A double given as its change from a default.
  long double DefaultDouble(long double fallback) {
    // The patching below works on the 64-bit pattern, so the default is narrowed to double first.
    // ReadLwPolyline passes coordinates that came from doubles, so nothing is lost.
    double d = static_cast<double>(fallback);
    uint64_t bits = 0;
    std::memcpy(&bits, &d, 8);
    switch (Bits(2)) {
      case 0:
        return fallback;
      case 1:
        // Keeps the upper four bytes of the default and replaces the lower four.
        return FromBits((bits & ~0xFFFFFFFFULL) | Bytes(4));
      case 2: {
        // The order of these two reads is the stream's: bytes 4 and 5 of the double come first,
        // then bytes 0 to 3. The top two bytes, with the sign and exponent, stay those of the
        // default.
        const uint64_t high = Bytes(2), low = Bytes(4);
        return FromBits((bits & 0xFFFF000000000000ULL) | high << 32 | low);
      }
      default:
        return Raw();
    }
  }
};

std::string Hex(uint32_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  bool started = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const uint32_t digit = (v >> shift) & 15;
    // Skips leading zeros but not the last digit, so 0 gives "0x0" and 100 gives "0x64".
    if (digit == 0 && !started && shift > 0) continue;
    started = true;
    text += kDigits[digit];
  }
  return text;
}

// UTF-16 little-endian bytes as UTF-8.
std::string Utf8FromUtf16(const std::string& wide) {
  std::string text;
  auto put = [&text](uint32_t c) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | c >> 6);
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | c >> 12);
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | c >> 18);
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  // A trailing odd byte would be dropped; the wide strings from Padded have an even length.
  const size_t n = wide.size() / 2;
  // Goes through uint8_t because char may be signed, and a byte such as 0xD8 would otherwise widen
  // with its sign.
  auto unit = [&wide](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(wide[2 * i])) |
           static_cast<uint32_t>(static_cast<uint8_t>(wide[2 * i + 1])) << 8;
  };
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = unit(i);
    // Joins a high and a low surrogate: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    // The bound i + 1 < n is tested before the next unit is read, and the ++i below skips the half
    // already used.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
      put(0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      put(0xFFFD);
    } else {
      put(c);
    }
  }
  return text;
}

Point4 Unit(const Point4& v, const Point4& fallback) {
  const long double length = Length(v);
  // Written as !(length > 0) so that NaN takes the fallback as well as a zero vector. The fallback
  // is returned as given, not normalised.
  if (!(length > 0) || !std::isfinite(length)) return fallback;
  return {v.x / length, v.y / length, v.z / length, 0};
}

// The X axis of the OCS of normal n, by the arbitrary-axis algorithm.
Point4 OcsXAxis(const Point4& n) {
  const Affine ocs = OcsToWorld(n.x, n.y, n.z);
  // The first column of the matrix is where it sends the vector (1, 0, 0).
  return {ocs.r[0][0], ocs.r[1][0], ocs.r[2][0], 0};
}

// The circle through three points: false when they lie on one line (or
// two coincide). normal is oriented so that a, b, c run counter-clockwise.
bool CircleThrough(const Point4& a, const Point4& b, const Point4& c, Point4* centre,
                   Point4* normal, long double* radius) {
  // Works relative to c. The length of n is twice the area of the triangle, so it vanishes when
  // the points are in line.
  const Point4 u = Minus(a, c), v = Minus(b, c);
  const Point4 n = Cross(u, v);
  const long double nn = Dot(n, n);
  const long double scale = std::max(Dot(u, u), Dot(v, v));
  // Both sides are in length to the fourth power, so the test does not depend on the drawing's
  // units. For two sides of equal length it rejects a sine of about 1e-12 or less at c. The
  // negated form also rejects NaN.
  if (!(nn > 1e-24L * scale * scale)) return false;
  const long double uu = Dot(u, u), vv = Dot(v, v);
  // The centre is c + (|u|²v − |v|²u) × n / (2|n|²). For a = (1,0), b = (0,1), c = (0,0): n =
  // (0,0,1), w = (−1,1,0), offset = (1,1,0), so the centre is (0.5, 0.5) and the radius about
  // 0.707.
  const Point4 w{uu * v.x - vv * u.x, uu * v.y - vv * u.y, uu * v.z - vv * u.z, 0};
  const Point4 offset = Cross(w, n);
  *centre = {c.x + offset.x / (2 * nn), c.y + offset.y / (2 * nn), c.z + offset.z / (2 * nn), 1};
  *radius = Length(Minus(a, *centre));
  // (b − a) × (c − a) equals u × v: a, b, c counter-clockwise about it.
  *normal = Unit(n, {0, 0, 1, 0});
  // A false return here comes after the outputs were written, so a caller must not use them
  // without testing the result.
  return std::isfinite(*radius) && *radius > 0;
}

// The arc's closure from its optional type field.
ProxyArcClosure ReadClosure(ByteReader& r) {
  uint32_t type = 0;
  // The length is tested before U32 so that a missing field means an open arc and does not mark
  // the reader as failed. Values other than 1 and 2 are read as open too.
  if (r.Left() < 4 || !r.U32(&type, "the arc type")) return ProxyArcClosure::kOpen;
  return type == 1   ? ProxyArcClosure::kSector
         : type == 2 ? ProxyArcClosure::kChord
                     : ProxyArcClosure::kOpen;
}

// A matrix of 16 doubles, row by row, the translation in the last column.
bool ReadMatrix(ByteReader& r, Affine* m) {
  long double v[16];
  for (long double& value : v) {
    if (!r.Real(&value, "a matrix")) return false;
  }
  bool identity = true;
  // Uses the first three rows. The fourth row is read and must be finite, but has no influence on
  // the transform or on its identity flag.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      m->r[i][j] = v[i * 4 + j];
      identity = identity && v[i * 4 + j] == (i == j ? 1 : 0);
    }
    m->t[i] = v[i * 4 + 3];
    identity = identity && v[i * 4 + 3] == 0;
  }
  m->identity = identity;
  return true;
}

bool ReadVertices(ByteReader& r, uint32_t count, std::vector<Point4>* points, const char* what) {
  // Checked before the resize, so a huge count cannot cause a huge allocation. A vertex takes 24
  // bytes, so 100 bytes left admit 4. Dividing avoids the overflow that count * 24 could have.
  if (count > r.Left() / 24) {
    r.failed = what;
    return false;
  }
  points->resize(count);
  for (Point4& p : *points) {
    if (!r.Vertex(&p, 1, what)) return false;
  }
  return true;
}

// The traits of a shell after its faces; true without any (the data ends).
bool ReadShellTraits(ByteReader& r, size_t edges, size_t faces, ProxyPrimitive* p) {
  if (r.Left() == 0) return true;
  uint32_t flags = 0, value = 0;
  if (!r.U32(&flags, "the shell's edge traits")) return false;
  if ((flags & 0xFFFF) != 0) {
    // Colours, layers, linetypes and markers come before the visibilities.
    for (uint32_t bit : {0x1u, 0x2u, 0x4u, 0x20u}) {
      // Each attribute present holds one 4-byte value per edge. They are not kept, but must be
      // stepped over for the cursor to stand at the visibilities.
      if ((flags & bit) == 0) continue;
      // Asks for one byte more than is left, which makes Need fail and record the reason.
      if (edges > r.Left() / 4) return r.Need(r.Left() + 1, "the shell's edge traits");
      r.at += edges * 4;
    }
    if ((flags & 0x40) != 0) {
      for (size_t k = 0; k < edges; ++k) {
        if (!r.U32(&value, "the shell's edge visibilities")) return false;
        p->edge_visible.push_back(value != 0);
      }
    }
  }
  // The data may end after the edge traits; face_visible then stays empty, which means that all
  // faces are drawn.
  if (r.Left() == 0) return true;
  if (!r.U32(&flags, "the shell's face traits")) return false;
  if ((flags & 0xFFFF) == 0) return true;
  for (uint32_t bit : {0x1u, 0x2u, 0x20u, 0x80u}) {
    if ((flags & bit) == 0) continue;
    // The attribute of bit 0x80 takes 24 bytes per face, the others in this list 4. A wrong size
    // here would shift the visibilities that follow.
    const size_t each = bit == 0x80 ? 24 : 4;
    if (faces > r.Left() / each) return r.Need(r.Left() + 1, "the shell's face traits");
    r.at += faces * each;
  }
  if ((flags & 0x40) != 0) {
    for (size_t k = 0; k < faces; ++k) {
      if (!r.U32(&value, "the shell's face visibilities")) return false;
      p->face_visible.push_back(value != 0);
    }
  }
  return true;
}

bool ReadShell(ByteReader& r, ProxyPrimitive* p) {
  uint32_t vertices = 0, entries = 0;
  if (!r.U32(&vertices, "the shell's vertex count") ||
      !ReadVertices(r, vertices, &p->points, "the shell's vertices") ||
      !r.U32(&entries, "the shell's face list")) {
    return false;
  }
  if (entries > r.Left() / 4) return r.Need(r.Left() + 1, "the shell's face list");
  // read counts list entries used, edges the sum of the face counts, and faces the counts met,
  // holes included. The last two size the trait arrays that follow the list.
  size_t read = 0, edges = 0, faces = 0;
  while (read < entries) {
    int32_t n = 0;
    if (!r.I32(&n, "the shell's face list")) return false;
    // Widened before negating, since the lowest 32-bit value has no positive counterpart in 32
    // bits.
    const int64_t count = n < 0 ? -static_cast<int64_t>(n) : n;
    // The 1 is the count entry itself; read < entries keeps the subtraction from wrapping. With
    // entries = 5 and the list 4 0 1 2 3, the count 4 just fits, and read ends at 5 with edges = 4
    // and faces = 1.
    if (count > static_cast<int64_t>(entries - read - 1)) {
      r.failed = "a face of the shell that runs past its face list";
      return false;
    }
    p->faces.push_back(n);
    for (int64_t k = 0; k < count; ++k) {
      uint32_t index = 0;
      if (!r.U32(&index, "the shell's face list")) return false;
      if (index >= vertices) {
        r.failed = "a face of the shell naming a vertex it has not";
        return false;
      }
      // The cast keeps the value: index is below vertices, and at 24 bytes per vertex in a record
      // with a 32-bit size, vertices is far below the limit of int.
      p->faces.push_back(static_cast<int>(index));
    }
    // Grows by at least 1 even for a face of count 0, so the loop ends.
    read += 1 + static_cast<size_t>(count);
    edges += static_cast<size_t>(count);
    ++faces;
  }
  return ReadShellTraits(r, edges, faces, p);
}

bool ReadText(ByteReader& r, uint32_t type, ProxyText* t) {
  if (!r.Vertex(&t->at, 1, "the text's position") ||
      !r.Vertex(&t->normal, 0, "the text's normal") ||
      !r.Vertex(&t->direction, 0, "the text's direction")) {
    return false;
  }
  t->normal = Unit(t->normal, {0, 0, 1, 0});
  t->unicode = type == kUnicodeText || type == kUnicodeText2;
  std::string raw;
  // Two layouts: these types give height, width and oblique angle before the string, the other two
  // put the string first, then two length words and the measures. The order of the reads in each
  // condition is the order in the stream.
  if (type == kText || type == kUnicodeText) {
    if (!r.Real(&t->height, "the text's height") || !r.Real(&t->width, "the text's width") ||
        !r.Real(&t->oblique, "the text's oblique angle") ||
        !r.Padded(&raw, t->unicode, "the text's string")) {
      return false;
    }
  } else {
    long double tracking = 0;
    uint32_t flags[5] = {}, unused = 0;
    if (!r.Padded(&raw, t->unicode, "the text's string") || !r.U32(&unused, "the text's length") ||
        !r.U32(&unused, "the text's length") || !r.Real(&t->height, "the text's height") ||
        !r.Real(&t->width, "the text's width") ||
        !r.Real(&t->oblique, "the text's oblique angle") ||
        !r.Real(&tracking, "the text's tracking")) {
      return false;
    }
    // All five flags are read to reach the font names, though just the first two are used.
    for (uint32_t& flag : flags) {
      if (!r.U32(&flag, "the text's flags")) return false;
    }
    t->backwards = flags[0] != 0;
    t->upside_down = flags[1] != 0;
    std::string face, font, big_font;
    if (type == kUnicodeText2) {
      for (int k = 0; k < 4; ++k) {  // bold, italic, character set, pitch
        if (!r.U32(&unused, "the text's font flags")) return false;
      }
      // The typeface, like the big font below, is read to move the cursor to what follows and is
      // not stored.
      if (!r.Padded(&face, true, "the text's typeface")) return false;
    }
    if (!r.Padded(&font, t->unicode, "the text's font") ||
        !r.Padded(&big_font, t->unicode, "the text's big font")) {
      return false;
    }
    t->font = t->unicode ? Utf8FromUtf16(font) : font;
  }
  t->text = t->unicode ? Utf8FromUtf16(raw) : raw;
  return true;
}

// An embedded LWPOLYLINE record (DWG bit coding), after a byte count
// when the data starts with one.
bool ReadLwPolyline(ByteReader& r, bool with_ids, ProxyPrimitive* p) {
  size_t start = r.at;
  uint32_t count = 0;
  if (r.Left() >= 4) {
    // Tries the count on a copy, so r keeps its place. The first word is taken as a byte count
    // when it fits and leaves under 4 bytes, as padding would: in 44 bytes of data a first word of
    // 37 leaves 3 of 40 and is skipped, while 36 would leave 4 and be read as part of the bit
    // data.
    ByteReader peek = r;
    if (peek.U32(&count, "") && count <= peek.Left() && peek.Left() - count < 4) start += 4;
  }
  BitReader b{r.data + start, r.size - start};
  const int flags = b.BitShort();
  long double elevation = 0, unused = 0;
  Point4 normal{0, 0, 1, 0};
  // The optional fields come in this order, which is not the order of their flag bits. Values with
  // no use here are still decoded, as their length in bits varies and the next field starts where
  // they end.
  if (flags & 4) unused = b.BitDouble();  // constant width
  if (flags & 8) elevation = b.BitDouble();
  if (flags & 2) unused = b.BitDouble();  // thickness
  (void)unused;
  if (flags & 1) {
    normal.x = b.BitDouble();
    normal.y = b.BitDouble();
    normal.z = b.BitDouble();
  }
  const int64_t points = b.BitLong();
  const int64_t bulges = (flags & 16) ? b.BitLong() : 0;
  // with_ids has to match the drawing's release: reading a count that is not there, or missing one
  // that is, shifts all the bits after it.
  const int64_t ids = with_ids ? b.BitLong() : 0;
  const int64_t widths = (flags & 32) ? b.BitLong() : 0;
  // Each value takes two bits at least: a count past the bits left is false.
  const int64_t bits_left = static_cast<int64_t>(b.size * 8 - std::min(b.bit, b.size * 8));
  // Checked before the loops so that a false count cannot grow the vectors: 40 bits left allow 20
  // values in all. The four counts have 32-bit range, so their 64-bit sum cannot overflow.
  if (b.failed || points < 0 || bulges < 0 || ids < 0 || widths < 0 ||
      points + bulges + ids + widths > bits_left / 2) {
    r.failed = "the embedded polyline's counts";
    return false;
  }
  long double x = 0, y = 0;
  for (int64_t k = 0; k < points && !b.failed; ++k) {
    if (k == 0) {
      x = b.Raw();
      y = b.Raw();
    } else {
      // From the second vertex on, each coordinate is coded against the same coordinate of the
      // vertex before, so the vertices must be decoded in order.
      x = b.DefaultDouble(x);
      y = b.DefaultDouble(y);
    }
    p->points.push_back({x, y, elevation, 1});
  }
  for (int64_t k = 0; k < bulges && !b.failed; ++k) p->bulges.push_back(b.BitDouble());
  // Ids, and the widths after them, are read past and not kept; the widths are two values per
  // entry.
  for (int64_t k = 0; k < ids && !b.failed; ++k) b.BitLong();
  for (int64_t k = 0; k < widths && !b.failed; ++k) {
    b.BitDouble();
    b.BitDouble();
  }
  if (b.failed) {
    r.failed = "the embedded polyline";
    return false;
  }
  auto finite = [](long double v) { return std::isfinite(v); };
  bool all_finite = finite(elevation) && finite(normal.x) && finite(normal.y) && finite(normal.z);
  for (const Point4& q : p->points) all_finite = all_finite && finite(q.x) && finite(q.y);
  for (long double bulge : p->bulges) all_finite = all_finite && finite(bulge);
  if (!all_finite) {
    r.failed = "a number that is not finite";
    return false;
  }
  // Bulges are matched to vertices by position, so a list of another length is dropped and the
  // polyline is left without bulges.
  if (p->bulges.size() != p->points.size()) p->bulges.clear();
  p->normal = Unit(normal, {0, 0, 1, 0});
  p->closed = (flags & 512) != 0;
  r.at = r.size;
  return true;
}

// One primitive into graphics; false, with the reader's failure, when its
// data does not hold what its type needs.
bool ReadPrimitive(ByteReader& r, uint32_t type, bool with_ids, ProxyLook& look,
                   std::vector<Affine>& matrices, ProxyGraphics* graphics) {
  ProxyPrimitive p;
  // A copy, so attribute records that come later do not alter primitives already decoded.
  p.look = look;
  // The top of the stack is already the product of all the matrices pushed and not popped, so no
  // walk through the stack is needed.
  p.placement = matrices.empty() ? Affine{} : matrices.back();
  uint32_t value = 0;
  switch (type) {
    case kExtents:
    case kMarker:
    case kLineweight:
    case kLtscale:
    case kPlotStyle:
    case kMaterial:
    case kMapper:
    case kPopClip:
    case 15:
    case 17:
    case 21:
    case 37:
      // The data may stay unread: DecodeProxyGraphics moves on by the record's size, not by the
      // reader's position.
      return true;  // nothing this mode draws
    case kXLine:
    case kRay:
      ++graphics->infinite;
      return true;
    case kPushClip:
      graphics->clipped = true;
      return true;
    case kColour:
      if (!r.U32(&value, "the colour")) return false;
      // Anything above 256 becomes 256. An index also cancels a true colour set earlier, so the
      // later record wins.
      look.colour = value > 256 ? 256 : static_cast<int>(value);
      look.has_true_colour = false;
      return true;
    case kTrueColour: {
      if (!r.U32(&value, "the true colour")) return false;
      // How the colour is given, in the top byte: by layer, by block, as
      // RGB or as an index.
      const uint32_t method = value >> 24;
      // 0xC2FF8000 sets the true colour 0xFF8000; 0xC3000005 sets index 5; a top byte of 0xC0
      // gives 256 and 0xC1 gives 0.
      if (method == 0xC2) {
        look.true_colour = value & 0xFFFFFF;
        look.has_true_colour = true;
      } else if (method >= 0xC0 && method <= 0xC3) {
        look.has_true_colour = false;
        look.colour = method == 0xC0 ? 256 : method == 0xC1 ? 0 : static_cast<int>(value & 0xFF);
      }  // else the screen's background, or a way not known: kept
      return true;
    }
    case kLayer:
      if (!r.U32(&value, "the layer")) return false;
      // The field is wider than the value, so even 0xFFFFFFFF stays distinct from -1, which means
      // unset.
      look.layer = value;
      return true;
    case kLinetype:
      if (!r.U32(&value, "the linetype")) return false;
      look.linetype = value;
      return true;
    case kFill:
      if (!r.U32(&value, "the fill")) return false;
      look.filled = value != 0;
      return true;
    case kThickness:
      return r.Real(&look.thickness, "the thickness");
    case kPushMatrix:
    case kPushMatrix2: {
      Affine m;
      // With exactly 24 bytes the record holds a normal, from which the matrix is built; otherwise
      // it is read as 16 doubles.
      if (type == kPushMatrix2 && r.Left() == 24) {
        Point4 n;
        if (!r.Vertex(&n, 0, "a normal")) return false;
        m = OcsToWorld(n.x, n.y, n.z);
      } else if (!ReadMatrix(r, &m)) {
        return false;
      }
      // Pushes the product with the matrix in force, the new one applied to points first. Popping
      // therefore restores the outer placement with no inverse.
      matrices.push_back(Compose(p.placement, m));
      return true;
    }
    case kPopMatrix:
      // pop_back on an empty vector is undefined, so an unmatched pop has to be caught here.
      if (matrices.empty()) {
        r.failed = "a matrix popped that was never pushed";
        return false;
      }
      matrices.pop_back();
      return true;
    case kCircle: {
      p.kind = ProxyKind::kCircle;
      p.centre.w = 1;
      if (!r.Vertex(&p.centre, 1, "the circle") || !r.Real(&p.radius, "the circle") ||
          !r.Vertex(&p.normal, 0, "the circle")) {
        return false;
      }
      p.normal = Unit(p.normal, {0, 0, 1, 0});
      p.start = OcsXAxis(p.normal);
      break;
    }
    case kCircle3P:
    case kArc3P: {
      Point4 q[3];
      for (Point4& point : q) {
        if (!r.Vertex(&point, 1, type == kArc3P ? "the arc" : "the circle")) return false;
      }
      if (type == kArc3P) p.closure = ReadClosure(r);
      // Points without a circle are still drawn, as a polyline; the closure read above has no
      // effect on that.
      if (!CircleThrough(q[0], q[1], q[2], &p.centre, &p.normal, &p.radius)) {
        p.kind = ProxyKind::kPolyline;  // on one line: its points joined
        p.points.assign(q, q + 3);
        break;
      }
      p.kind = type == kArc3P ? ProxyKind::kArc : ProxyKind::kCircle;
      if (type == kCircle3P) {
        p.start = OcsXAxis(p.normal);
        break;
      }
      p.start = Unit(Minus(q[0], p.centre), OcsXAxis(p.normal));
      const Point4 end = Unit(Minus(q[2], p.centre), p.start);
      // The normal crossed with the start vector points a quarter turn counter-clockwise from it,
      // so start and side serve as the x and y axes for the angle.
      const Point4 side = Cross(p.normal, p.start);
      p.sweep = std::atan2(Dot(end, side), Dot(end, p.start));
      // atan2 gives an angle from −π to π. An arc ending three quarters of a turn on comes out as
      // −π/2 and is raised to 3π/2. As the normal makes the three points run counter-clockwise,
      // this sweep passes through the middle one.
      if (p.sweep <= 0) p.sweep += kTwoPi;
      break;
    }
    case kArc: {
      p.kind = ProxyKind::kArc;
      if (!r.Vertex(&p.centre, 1, "the arc") || !r.Real(&p.radius, "the arc") ||
          !r.Vertex(&p.normal, 0, "the arc") || !r.Vertex(&p.start, 0, "the arc") ||
          !r.Real(&p.sweep, "the arc")) {
        return false;
      }
      p.closure = ReadClosure(r);
      p.normal = Unit(p.normal, {0, 0, 1, 0});
      // The start vector within the arc's plane.
      const long double along = Dot(p.start, p.normal);
      // Subtracts the part of the start vector along the normal. If nothing is left because the
      // two are parallel, the OCS X axis serves instead.
      p.start = Unit(Plus(p.start, -along, p.normal), OcsXAxis(p.normal));
      p.start.w = 0;
      // A full turn or more, in either direction, becomes a circle with a positive sweep of 2π.
      if (std::fabs(p.sweep) >= kTwoPi) {
        p.kind = ProxyKind::kCircle;
        p.sweep = kTwoPi;
      }
      break;
    }
    case kPolyline:
    case kPolygon:
    case kPolylineWithNormals: {
      p.kind = type == kPolygon ? ProxyKind::kPolygon : ProxyKind::kPolyline;
      if (!r.U32(&value, "the polyline's vertex count") ||
          !ReadVertices(r, value, &p.points, "the polyline's vertices")) {
        return false;
      }
      // An empty shape is no failure: nothing is added, and the record still counts towards the
      // total in the header.
      if (p.points.empty()) return true;
      break;
    }
    case kLwPolyline:
      p.kind = ProxyKind::kLwPolyline;
      if (!ReadLwPolyline(r, with_ids, &p)) return false;
      if (p.points.empty()) return true;
      break;
    case kMesh: {
      uint32_t rows = 0, columns = 0;
      if (!r.U32(&rows, "the mesh's size") || !r.U32(&columns, "the mesh's size")) return false;
      // Multiplied in 64 bits: 65536 rows by 65536 columns would wrap to 0 in 32 bits and pass the
      // check below.
      const uint64_t count = static_cast<uint64_t>(rows) * columns;
      if (count > r.Left() / 24) {
        r.failed = "the mesh's vertices";
        return false;
      }
      p.kind = ProxyKind::kMesh;
      p.rows = static_cast<int>(rows);
      p.columns = static_cast<int>(columns);
      if (!ReadVertices(r, static_cast<uint32_t>(count), &p.points, "the mesh's vertices")) {
        return false;
      }
      if (count == 0) return true;
      break;
    }
    case kShell:
      p.kind = ProxyKind::kShell;
      if (!ReadShell(r, &p)) return false;
      if (p.faces.empty()) return true;
      break;
    case kText:
    case kText2:
    case kUnicodeText:
    case kUnicodeText2:
      p.kind = ProxyKind::kText;
      if (!ReadText(r, type, &p.text)) return false;
      break;
    default:
      r.failed = "";  // told by the caller, with the type
      return false;
  }
  // Tests the kind finally chosen, so an arc of a full turn counts as a circle, while three points
  // in line count as a polyline and do not set the flag.
  if (p.look.filled && (p.kind == ProxyKind::kPolygon || p.kind == ProxyKind::kCircle ||
                        p.kind == ProxyKind::kShell || p.kind == ProxyKind::kMesh)) {
    graphics->filled = true;
  }
  graphics->primitives.push_back(std::move(p));
  return true;
}

// The value of a hex digit, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

ProxyStreamStatus ProxyGraphicsBytes(const Entity& e, std::vector<uint8_t>* bytes,
                                     std::string* fault) {
  // On kMalformed the vector may hold the bytes read before the fault, so the status must be
  // tested before using it.
  bytes->clear();
  const std::string subclass = e.type == "ACAD_PROXY_ENTITY" ? "AcDbProxyEntity" : "AcDbEntity";
  const bool has_markers =
      std::any_of(e.groups.begin(), e.groups.end(), [](const Group& g) { return g.code == 100; });
  // Without any group 100 the whole entity is searched; otherwise the search opens and closes as
  // each marker is met.
  bool inside = !has_markers;
  size_t count_at = e.groups.size();
  for (size_t i = 0; i + 1 < e.groups.size(); ++i) {
    const Group& g = e.groups[i];
    if (g.code == 100) {
      inside = TrimmedValue(e.Value(g)) == subclass;
      continue;
    }
    // The count must be directly followed by a group 310, which tells it from other uses of these
    // codes; a count with no data after it is passed over.
    if (inside && (g.code == 92 || g.code == 160) && e.groups[i + 1].code == 310) {
      count_at = i;
      break;
    }
  }
  if (count_at == e.groups.size()) return ProxyStreamStatus::kNone;
  const std::string_view count_text = TrimmedValue(e.Value(e.groups[count_at]));
  uint64_t count = 0;
  // Eighteen digits fit in 64 bits. For longer or non-digit text the sum below may wrap, which is
  // harmless since number is false by then.
  bool number = !count_text.empty() && count_text.size() <= 18;
  for (char c : count_text) {
    if (c < '0' || c > '9') number = false;
    count = count * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!number) {
    *fault = "its proxy graphics size (group " + std::to_string(e.groups[count_at].code) +
             ") is no count of bytes";
    return ProxyStreamStatus::kMalformed;
  }
  // Stops at the first group that is not a 310, so later data in the entity is not joined on.
  for (size_t i = count_at + 1; i < e.groups.size() && e.groups[i].code == 310; ++i) {
    const std::string_view hex = TrimmedValue(e.Value(e.groups[i]));
    if (hex.size() % 2 != 0) {
      *fault = "its proxy graphics hold a group 310 of an odd number of digits";
      return ProxyStreamStatus::kMalformed;
    }
    for (size_t k = 0; k < hex.size(); k += 2) {
      const int high = HexDigit(hex[k]), low = HexDigit(hex[k + 1]);
      if (high < 0 || low < 0) {
        *fault = "its proxy graphics hold a group 310 that is not hex";
        return ProxyStreamStatus::kMalformed;
      }
      // Tested before the push, so the vector does not outgrow the stated count: with a count of
      // 2, the hex 0A1B2C faults at its third byte.
      if (bytes->size() >= count) {
        *fault = "its proxy graphics hold more bytes than their size, " + std::to_string(count);
        return ProxyStreamStatus::kMalformed;
      }
      bytes->push_back(static_cast<uint8_t>(high << 4 | low));
    }
  }
  if (bytes->size() != count) {
    *fault = "its proxy graphics hold " + std::to_string(bytes->size()) + " bytes of the " +
             std::to_string(count) + " their size says";
    return ProxyStreamStatus::kMalformed;
  }
  return count == 0 ? ProxyStreamStatus::kNone : ProxyStreamStatus::kFound;
}

ProxyGraphics DecodeProxyGraphics(const uint8_t* data, size_t size, bool lwpolyline_ids) {
  ProxyGraphics graphics;
  ByteReader header{data, size};
  uint32_t total = 0, count = 0;
  if (!header.U32(&total, "") || !header.U32(&count, "")) {
    graphics.fault = "the stream of " + std::to_string(size) + " bytes has no header";
    return graphics;
  }
  // The total includes the 8 bytes of the header. It may be less than size; whatever lies beyond
  // it is not read.
  if (total < 8 || total > size) {
    graphics.fault = "the stream's header gives it " + std::to_string(total) + " bytes of the " +
                     std::to_string(size) + " it has";
    return graphics;
  }
  ProxyLook look;
  std::vector<Affine> matrices;
  size_t at = 8;
  uint32_t read = 0;
  while (at < total) {
    ByteReader head{data, total, at};
    uint32_t primitive_size = 0, type = 0;
    const std::string where = " at byte " + std::to_string(at);
    // The minimum of 8 guarantees that at advances on each turn. As at < total here, total - at
    // cannot wrap.
    if (!head.U32(&primitive_size, "") || !head.U32(&type, "") || primitive_size < 8 ||
        primitive_size > total - at) {
      graphics.fault = "the primitive" + where + " runs past the stream's end";
      return graphics;
    }
    // Checked before decoding, so a primitive beyond the stated count does not reach the result.
    if (read == count) {
      graphics.fault =
          "the stream holds more primitives than the " + std::to_string(count) + " its header says";
      return graphics;
    }
    // The reader starts at 0 within its own record and cannot run into the next. A record of 40
    // bytes at byte 8 has its data from 16 up to 48, and the next record starts at 48.
    ByteReader r{data + at + 8, primitive_size - 8};
    if (!ReadPrimitive(r, type, lwpolyline_ids, look, matrices, &graphics)) {
      const std::string failed = r.failed == nullptr ? "" : r.failed;
      const std::string primitive =
          "the primitive" + where + " (type " + std::to_string(type) + ")";
      // An empty reason is how ReadPrimitive reports a type it does not know.
      if (failed.empty()) {
        graphics.fault = "the primitive" + where + " is of an unknown type " + Hex(type);
      } else if (failed.rfind("a ", 0) == 0) {
        graphics.fault = primitive + " has " + failed;  // a statement of what is wrong
      } else {
        graphics.fault = primitive + " ends inside " + failed;
      }
      return graphics;
    }
    at += primitive_size;
    ++read;
  }
  if (read != count) {
    graphics.fault = "the stream holds " + std::to_string(read) + " primitives of the " +
                     std::to_string(count) + " its header says";
  } else if (!matrices.empty()) {
    graphics.fault = "the stream pushes a matrix it does not pop";
  }
  return graphics;
}

}  // namespace obl
