// The proxy graphics of an entity: the picture a CAD program stores with
// an entity other programs may not know (ACAD_PROXY_ENTITY, and custom
// entities of programs built on a base CAD program), as a binary stream
// of drawing primitives.
//
// The stream sits in the entity's groups as a byte count (92, or 160 for
// a 64-bit count) followed by the data as hex in groups 310. In an
// ACAD_PROXY_ENTITY it is the first such pair of its AcDbProxyEntity
// subclass (a later 93 or 161/162 counts the entity's own data, whose 310
// groups are not graphics); in any other entity the pair of its AcDbEntity
// subclass (anywhere, for an entity without subclass markers).
//
// The stream, little-endian throughout: its size and its primitive count
// (4 bytes each), then each primitive as its size (including these 8
// bytes), its type and its data. Points and vectors are three doubles in
// the world of the entity, before the pushed matrices place them.
//
// Every read is bounds-checked: a malformed or truncated stream (a size
// past the end or below 8, a count that does not fit, an index past its
// list, an unknown type, a matrix popped that was not pushed or pushed and
// not popped) ends the decoding with `fault` saying what and where; the
// primitives decoded before it are kept in the result, and the caller
// decides (the explode mode leaves the entity out whole).
#ifndef OBL_ENTITIES_PROXY_GRAPHICS_H_
#define OBL_ENTITIES_PROXY_GRAPHICS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "entities/dxf_groups.h"
#include "entities/transform.h"
#include "projection/projection.h"

namespace obl {

enum class ProxyStreamStatus { kNone, kFound, kMalformed };

// The stream's bytes from the entity's groups: kNone when it has no
// stream (or an empty one), kMalformed (with fault) when the count is no
// number, a 310 is no hex, or the hex does not hold as many bytes as the
// count says.
ProxyStreamStatus ProxyGraphicsBytes(const Entity& e, std::vector<uint8_t>* bytes,
                                     std::string* fault);

// The attributes in force for a primitive, as the stream set them; each
// one unset keeps the entity's own.
struct ProxyLook {
  int colour = -1;           // colour index 0..256 (0 BYBLOCK, 256 BYLAYER); -1 unset
  int64_t layer = -1;        // index into the drawing's LAYER table in its order; -1 unset
  int64_t linetype = -1;     // index into the LTYPE table in its order; -1 unset
  uint32_t true_colour = 0;  // 0xRRGGBB, when has_true_colour
  bool has_true_colour = false;
  bool filled = false;        // polygons filled (the fill attribute)
  long double thickness = 0;  // the thickness attribute
};

enum class ProxyKind { kPolyline, kPolygon, kLwPolyline, kCircle, kArc, kMesh, kShell, kText };

// How an arc is closed: not at all, by two radii (a sector) or its chord.
enum class ProxyArcClosure { kOpen = 0, kSector = 1, kChord = 2 };

struct ProxyText {
  Point4 at, normal{0, 0, 1, 0}, direction{1, 0, 0, 0};
  long double height = 0, width = 1, oblique = 0;  // oblique in radians
  // ANSI text: its bytes, in the drawing's code page. Unicode text: UTF-8
  // (from UTF-16; a lone surrogate becomes U+FFFD).
  std::string text;
  bool unicode = false;
  bool backwards = false, upside_down = false;
  std::string font;  // the font file of TEXT2 and unicode TEXT2, else empty
};

struct ProxyPrimitive {
  ProxyKind kind = ProxyKind::kPolyline;
  ProxyLook look;
  // The pushed matrices, composed outermost first (identity when none):
  // world = placement · point.
  Affine placement;
  // Polyline, polygon: its vertices (a polyline of one point is a point).
  // Embedded LWPOLYLINE: its vertices in the OCS of `normal`, at its
  // elevation, with bulges (empty: none) and `closed`. Mesh: rows ×
  // columns vertices, row by row. Shell: its vertices.
  std::vector<Point4> points;
  std::vector<long double> bulges;
  bool closed = false;
  // Circle and arc: centre, unit normal, radius, and the unit vector from
  // the centre to where it starts (for a whole circle the normal's OCS X
  // axis); the sweep runs counter-clockwise about the normal (2π for a
  // whole circle, below 0 clockwise). Arcs and circles by three points
  // come in this form too; three points on one line are a polyline.
  Point4 centre, normal{0, 0, 1, 0}, start{1, 0, 0, 0};
  long double radius = 0, sweep = kTwoPi;
  ProxyArcClosure closure = ProxyArcClosure::kOpen;
  int rows = 0, columns = 0;  // mesh
  // Shell: per face its vertex count (negative for a hole in the face
  // before), then that many indices into points, each checked.
  std::vector<int> faces;
  // Shell: per edge (each face's edges in order, from its vertex k to
  // k + 1) whether it is drawn; empty when the stream does not say.
  std::vector<bool> edge_visible;
  // Shell: per face (holes counted) whether it is drawn; empty: all are.
  std::vector<bool> face_visible;
  ProxyText text;
};

struct ProxyGraphics {
  std::vector<ProxyPrimitive> primitives;
  std::string fault;     // empty when the whole stream was read
  int infinite = 0;      // xlines and rays, which have no end to draw
  bool clipped = false;  // a clip boundary was pushed (not applied)
  bool filled = false;   // a polygon was drawn with the fill on
};

// Decodes the stream. lwpolyline_ids: the drawing is R2010 or later,
// whose embedded LWPOLYLINE records carry a vertex id count.
ProxyGraphics DecodeProxyGraphics(const uint8_t* data, size_t size, bool lwpolyline_ids);

}  // namespace obl

#endif  // OBL_ENTITIES_PROXY_GRAPHICS_H_
