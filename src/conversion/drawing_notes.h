// What the pass notes on its way through a drawing that its point rewrite
// draws wrong, so that the programs can warn after the run (the output is
// the same whatever is noted). The rewrite is right for an entity whose
// points are points in the world; it is wrong for:
// - an INSERT or a DIMENSION that names a block holding geometry: the block
//   stays in plan view, only the insertion point moves;
// - an entity whose points are in its own coordinate system (ARC, CIRCLE,
//   TEXT, ATTRIB, ATTDEF, SHAPE, SOLID, TRACE, INSERT, DIMENSION, HATCH,
//   MPOLYGON, LWPOLYLINE and a 2D POLYLINE; and MTEXT, whose text lies in
//   the plane of its extrusion) with an extrusion other than (0, 0, 1):
//   its points are projected as if they were the world's.
//   The 210 of any other entity (a LINE's, a SPLINE's, an ELLIPSE's, a 3D
//   POLYLINE's) is a direction its points, in the world, do not depend on;
// - an ARC: its angles do not follow a turned or mirrored picture;
// - an entity with a thickness: it stays along Z;
// - an ACIS entity (3DSOLID, BODY, REGION and every *SURFACE): its
//   geometry is in its encoded body, which is copied unprojected;
// - a curve whose plane is not parallel to the projection plane, or whose
//   shape or sense the rewrite does not carry over ("flat curves"). In the
//   XY set-up the picture of a plane parallel to XY is that plane moved,
//   turned by the rotation and mirrored by the X flip (a parallel view;
//   the central one is the next point), so:
//   - a CIRCLE or an ARC with extrusion (0, 0, 1) is right in the XY set-up
//     (the ARC's angles are its own trouble above), wrong in XZ and YZ (a
//     circle seen obliquely is an ellipse);
//   - an ELLIPSE (centre and major axis 11 in the world) is right in the
//     XY set-up when its normal is (0, 0, 1) or (0, 0, -1) (|210|, |220|
//     at most 1e-9): the major axis, a vector in the plane z = 0, is
//     projected as a point there, which is the vector's own image, and the
//     minor axis follows as normal x major. Under the X flip the picture's
//     sense turns while the normal does not, so only a whole ellipse
//     (42 - 41 a multiple of 2 pi, within 1e-9) stays right. Any other
//     ELLIPSE, and every one in XZ and YZ, is wrong;
//   - a 2D POLYLINE with extrusion (0, 0, 1): readers place each vertex at
//     its X and Y and the polyline's elevation (the Z of its own point), so
//     the rewrite is right when every VERTEX has that Z and, along the
//     set-up's depth axis (Y for XZ, X for YZ, Z for XY), the polyline's
//     own point's coordinate, and its bulges (42) are 0, or the set-up is
//     XY without the X flip (arcs of circles in a plane parallel to the
//     picture keep their bulge unless mirrored). The POLYLINE's flags (70)
//     tell a 3D polyline or a mesh (8, 16, 64), whose vertices are points.
//     A LWPOLYLINE's vertices are 2D points, which the pass refuses;
// - a drawing that the central projection draws visibly bent: see
//   CentralDistortion below.
//
// The rules, which the reference path (reference_pass.h) reads plainly:
// - Code and value lines alternate from the first line on. A value is its
//   line with the blanks and tabs around it left off; a value of more than
//   kMaxNotedValue characters is not looked at (names are at most 255).
// - Before the entity section, a group 0 BLOCK starts a block, whose name is
//   the first group 2 after it. The block holds geometry when, before its
//   group 0 ENDBLK (or an ENDSEC), a group 0 other than ATTDEF follows the
//   name. Names are compared without regard to case, as CAD programs do.
//   With the arcs option in the XY set-up a block's plan is its picture,
//   and only a block lifted off z = 0 is trouble (BlockNotes::WrongInPlan).
// - In the entity section, a group 0 starts an entity, named by its value
//   (exactly, in capitals); the entity ends at the next group 0, at the end
//   of the section or at the end of the part read. ARC and the ACIS names
//   are counted at their group 0; an INSERT or DIMENSION whose first group
//   2 names a block with geometry is counted. A number (ParseNumberToken)
//   other than 0 in a group 210 or 220, or other than 1 in a 230, makes the
//   extrusion other than (0, 0, 1), counted once for an entity of the list
//   above (for a POLYLINE, when its flags make it 2D); a group 39 other
//   than 0 counts the entity once for its thickness. An ELLIPSE's normal is
//   its last 210, 220, 230 (0, 0, 1 when absent), its parameters its last
//   41 and 42 (0 and 2 pi). A POLYLINE's flags are its last 70 below
//   65536 in magnitude, its own point its first group 10 (with 20, 30). A 2D POLYLINE with the
//   extrusion (0, 0, 1) is followed through its VERTEX entities (their
//   first point 10 and every 42) to the next entity of another name (its
//   SEQEND), and counted there if one of them is wrong. A value that is no
//   number is passed over.
// - The notes begin afresh at a group 0, except inside such a polyline
//   (FreshAtNextEntity): the parallel pass cuts its chunks only there.
#ifndef OBL_CONVERSION_DRAWING_NOTES_H_
#define OBL_CONVERSION_DRAWING_NOTES_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "projection/projection.h"

namespace obl {

// The bounds of the points read, per axis: what the central projection's
// bend is measured on. Kept only for the central projection.
struct PointBounds {
  static constexpr long double kNone = std::numeric_limits<long double>::infinity();
  long double low[3] = {kNone, kNone, kNone};
  long double high[3] = {-kNone, -kNone, -kNone};

  bool Empty() const { return low[0] > high[0]; }
  void Add(long double x, long double y, long double z) {
    const long double p[3] = {x, y, z};
    for (int axis = 0; axis < 3; ++axis) {
      if (p[axis] < low[axis]) low[axis] = p[axis];
      if (p[axis] > high[axis]) high[axis] = p[axis];
    }
  }
  void Join(const PointBounds& other) {
    for (int axis = 0; axis < 3; ++axis) {
      if (other.low[axis] < low[axis]) low[axis] = other.low[axis];
      if (other.high[axis] > high[axis]) high[axis] = other.high[axis];
    }
  }
  bool operator==(const PointBounds&) const = default;
};

struct TroubleCounts {
  PointBounds bounds = {};  // of the points read (central projection only)
  uint64_t inserts = 0;     // INSERTs of blocks with geometry
  uint64_t dimensions = 0;  // DIMENSIONs of blocks with geometry
  uint64_t extruded = 0;    // entities in their own coordinates, extrusion not (0, 0, 1)
  uint64_t arcs = 0;        // ARCs
  uint64_t thick = 0;       // entities with a thickness
  uint64_t acis = 0;        // 3DSOLID, BODY, REGION, *SURFACE
  uint64_t flat = 0;        // curves whose picture the rewrite gets wrong
  bool operator==(const TroubleCounts&) const = default;
};

// The counts of a part after those of the parts before it.
void JoinTrouble(TroubleCounts* into, const TroubleCounts& part);

inline constexpr size_t kMaxNotedValue = 255;

// The value of a whole value line as the notes see it: blanks and tabs
// around it left off; nothing when it is longer than kMaxNotedValue.
[[nodiscard]] std::optional<std::string_view> NotedValue(std::string_view line);

// NotedValue of a line fed piece by piece, in constant memory.
struct NotedValueText {
  char kept[kMaxNotedValue];
  size_t size = 0;
  uint64_t blanks = 0;  // blanks and tabs after the kept text, not yet kept
  bool too_long = false;

  void Feed(std::string_view piece);
  std::optional<std::string_view> Value() const {
    if (too_long) return std::nullopt;
    return std::string_view(kept, size);
  }
};

// The key a block name is looked up by: in capitals.
[[nodiscard]] std::string BlockNameKey(std::string_view name);

// The blocks before the entity section, fed its lines one by one.
class BlockNotes {
 public:
  std::unordered_set<std::string> with_geometry;  // BlockNameKey of each

  // Whether the next line is a code line, and if not, whether its value is
  // looked at (of a group 0, the group 2 that names a block or the block an
  // INSERT in it inserts, or a number that may lift it off z = 0).
  bool ExpectsCode() const { return expect_ == Expect::kCode; }
  bool WantsValue() const { return expect_ != Expect::kCode && expect_ != Expect::kValue; }
  // A code line, with its group number if it is one.
  void Code(std::optional<int> code);
  // A value line; value is NotedValue of it, looked at when WantsValue().
  void Value(std::optional<std::string_view> value);

  // The blocks whose copy in plan view is wrong: those with geometry; but
  // where the plan is the picture (PlanIsPicture), only those not flat. A
  // block is flat when none of its groups 30 to 39 (its base point's and
  // its entities' Z, elevations, thicknesses) is a number other than 0,
  // none of its 210 or 220 other than 0 nor 230 other than 1, and each
  // block it inserts (the first group 2 of an INSERT in it) that holds
  // geometry is flat; a block that inserts itself, directly or not, is not.
  [[nodiscard]] std::unordered_set<std::string> WrongInPlan(bool plan_is_picture);

 private:
  enum class Expect { kCode, kValue, kValue0, kName, kNumber, kInserted };
  enum class Block { kOutside, kHead, kBody };
  void EndBlock();
  enum class Flatness { kVisiting, kFlat, kLifted };
  bool Flat(const std::string& key, std::unordered_map<std::string, Flatness>* known);
  Expect expect_ = Expect::kCode;
  Block block_ = Block::kOutside;
  std::optional<std::string> name_;
  int number_code_ = 0;
  bool in_insert_ = false;             // an INSERT in the block, its block name to come
  bool lifted_ = false;                // a number of the block read so far lifts it off z = 0
  std::vector<std::string> inserted_;  // by the block read so far
  std::unordered_set<std::string> lifted_blocks_;
  std::unordered_map<std::string, std::vector<std::string>> inserts_;
};

// Whether the set-up draws the plane z = 0 as it is: the XY plane without
// rotation and flips (the arcs option), where a point at Z 0 is its own
// picture whatever the eye point.
[[nodiscard]] bool PlanIsPicture(const ProjectionSetup& setup);

// What of the set-up the notes' rules look at.
struct NotesSetup {
  int depth_axis = 3;     // the axis along the projection plane's normal (1 x, 2 y, 3 z)
  bool mirrored = false;  // the X flip is on
  bool bounds = true;     // the points' bounds are kept (the central projection)
};
[[nodiscard]] NotesSetup MakeNotesSetup(const ProjectionSetup& setup);

// The kinds of entity the notes tell apart.
enum class NotedKind : unsigned char {
  kOther,
  kInOwnPlane,  // an entity of its own coordinates (the list above) not named below
  kArc,
  kCircle,
  kEllipse,
  kInsert,  // INSERT and DIMENSION: their first group 2 is looked at
  kDimension,
  kPolyline,
  kVertex,
  kAcis,
};
// The kind of an entity by its name (a NotedValue).
[[nodiscard]] NotedKind NotedKindOf(std::string_view name);

// A 2D POLYLINE followed through its vertices.
struct PolylineNotes {
  bool open = false;          // between the POLYLINE and the next entity not a VERTEX
  bool wrong = false;         // a vertex found wrong
  long double elevation = 0;  // the Z of its own point
  long double depth = 0;      // its own point's coordinate along the depth axis
};

// The entities, fed their groups; their points only while WantsPoints().
class EntityNotes {
 public:
  EntityNotes(const std::unordered_set<std::string>* blocks_with_geometry, TroubleCounts* counts,
              const NotesSetup& setup = {})
      : blocks_with_geometry_(blocks_with_geometry), counts_(counts), setup_(setup) {}

  // A group 0, whose value line is `line` (whole): a new entity. Inline,
  // for the in-buffer path: the names that begin as no noted kind's do
  // (LINE, POINT, 3DFACE, ...) end an entity that has nothing left to
  // decide without a call.
  void EntityLine(std::string_view line) {
    if (pending_ == 0 && !MayBeNotedLine(line)) {
      // Mostly the state is that already: one entity of such a kind after
      // another.
      if (kind_ != NotedKind::kOther || seen_ != 0) {
        kind_ = NotedKind::kOther;
        wants_low_ = kDefaultWants;
        wants_high_ = 0;
        wants_normal_ = false;
        seen_ = 0;
      }
      return;
    }
    Entity(NotedValue(line));
  }
  // A group 0, whose value is NotedValue of its line.
  void Entity(std::optional<std::string_view> name);
  // Whether the notes are as after a group 0 of a kind not noted (LINE,
  // 3DFACE, ...) with nothing decided at its end and nothing seen yet.
  // Then EntityLine of a line that MayBeNotedLine says no to leaves them
  // so, Wants(code) is code == 39 and WantsPoints() false: the in-buffer
  // path keeps this after each call, to ask less for each group.
  bool Plain() const {
    return pending_ == 0 && kind_ == NotedKind::kOther && seen_ == 0 &&
           wants_low_ == kDefaultWants && wants_high_ == 0 && !wants_normal_ && !wants_points_;
  }
  static bool MayBeNotedLine(std::string_view line) {
    if (line.size() < 3 || MayBeNoted(line[0], line[1], line[2])) return true;
    // A name that ends in SURFACE is an ACIS one, whatever it begins with
    // (LASURFACE, blanks after it or not): the notes count it so.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line.ends_with("SURFACE");
  }
  // The end of the part read: the entity read last ends here.
  void End() {
    Finish(NotedKind::kOther);
    kind_ = NotedKind::kOther;
  }
  // Whether a part can begin at the next group 0: false inside a 2D
  // polyline, whose vertices are judged together.
  bool FreshAtNextEntity() const {
    return !polyline_.open &&
           (kind_ != NotedKind::kPolyline || IsMeshOr3D(flags_) || (seen_ & kExtruded) != 0);
  }

  // Whether the value of a group of this code is looked at. Inline: the
  // in-buffer path asks for every group.
  bool Wants(int code) const {
    // Negative codes (-5, say) take the last test, and fail it.
    if (static_cast<unsigned>(code) < 64) return (wants_low_ >> code) & 1;
    if (static_cast<unsigned>(code - 64) < 64) return (wants_high_ >> (code - 64)) & 1;
    return wants_normal_ && static_cast<unsigned>(code - 210) <= 20;
  }
  void Value(int code, std::optional<std::string_view> value);
  // Value for a whole value line.
  void ValueLine(int code, std::string_view line);

  // Whether the points are looked at (in a 2D polyline): then each point
  // read goes to Point, with its group's last digit.
  bool WantsPoints() const { return wants_points_; }
  void Point(int digit, long double x, long double y, long double z);

 private:
  static constexpr uint64_t kDefaultWants = 1ULL << 39;
  // POLYLINE flags of a 3D polyline or a mesh, whose vertices are points.
  static bool IsMeshOr3D(int flags) { return (flags & (8 | 16 | 64)) != 0; }
  // Whether an entity of a name that begins so may be a noted kind.
  static bool MayBeNoted(char c0, char c1, char c2) {
    switch (c0) {
      case '3':
        return c1 == 'D' && c2 == 'S';  // 3DSOLID, not 3DFACE
      case 'L':
        return c1 == 'W' || c1 == 'O';  // LWPOLYLINE, LOFTEDSURFACE
      case 'P':
        return c1 == 'L' || (c1 == 'O' && c2 == 'L');  // not POINT
      case 'V':
        return false;  // only in a polyline
      case 'S':
        return c1 != 'E';  // SEQEND only in a polyline
      case 'A':
      case 'B':
      case 'C':
      case 'D':
      case 'E':
      case 'H':
      case 'I':
      case 'M':
      case 'N':
      case 'R':
      case 'T':
        return true;
      default:
        return static_cast<unsigned char>(c0) <= ' ';
    }
  }
  // Decides the entity read last, before one of kind `next` begins.
  void Finish(NotedKind next);
  void CountExtruded();

  const std::unordered_set<std::string>* blocks_with_geometry_;
  TroubleCounts* counts_;
  NotesSetup setup_;
  uint64_t wants_low_ = kDefaultWants;  // codes 0 to 63
  uint64_t wants_high_ = 0;             // codes 64 to 127
  bool wants_normal_ = false;
  bool wants_points_ = false;
  // Something of the entity read last is decided at its end.
  unsigned char pending_ = 0;
  NotedKind kind_ = NotedKind::kOther;
  // What is known of the entity, cleared at each group 0.
  static constexpr unsigned char kInsert = 1;    // a block name is still to come
  static constexpr unsigned char kExtruded = 2;  // its extrusion is not (0, 0, 1)
  static constexpr unsigned char kThick = 4;     // counted for its thickness
  static constexpr unsigned char kPoint = 8;     // its first point 10 is read
  unsigned char seen_ = 0;
  long double normal_[3] = {0, 0, 1};
  long double start_ = 0, end_ = kTwoPi;  // an ELLIPSE's parameters
  int flags_ = 0;                         // a POLYLINE's
  long double own_point_[3] = {0, 0, 0};
  PolylineNotes polyline_;
};

// The central projection's bend, from the bounds of the points. In the
// plane's axes (u1, u2) and the depth w (the projection plane is w = 0)
// with the eye at E, the central picture of p is p - w (E - p) / (Ew - w)
// and the parallel one p - w E / Ew; the rotation and the flip move both
// alike. They differ by D(p) = w (Ew p - w E) / (Ew (Ew - w)) in u1, u2.
// `bend` bounds |D(p) - D(c)| over the box, c its centre (a shift of the
// whole picture is no bend), as the sum of
// - max |w / (Ew - w)| at the box's two depths times the half diagonal of
//   the box in u1, u2: D(p) - D(c1, c2, w) is exactly w / (Ew - w) times
//   (p - c) in u1, u2, and w / (Ew - w) is monotone in w;
// - the length of the vector of, per axis, the largest |f(w) - f(cw)| over
//   the box's depths, f(w) = w (c Ew - E w) / (Ew (Ew - w)), taken at the
//   ends and where f' = 0 (E w^2 - 2 E Ew w + c Ew^2 = 0): that bounds
//   |D(c1, c2, w) - D(c)|.
// By the triangle inequality the sum is a bound (the unit tests check it
// against the pictures of points over the box), at most about twice the
// largest bend. With points at or beyond the eye's depth it is infinite.
// `size` is the diagonal of the box's parallel picture's extent in u1, u2
// (the box's width plus |E / Ew| times its depth, per axis). The box holds
// the points read, not a curve's extent beyond them (a circle's radius).
struct CentralDistortion {
  long double bend = 0;
  long double size = 0;
};
[[nodiscard]] CentralDistortion MeasureCentralDistortion(const PointBounds& bounds,
                                                         const ProjectionSetup& setup);
// The bend is told when it is more than this share of the picture's size.
inline constexpr long double kVisibleBend = 0.001L;

// One line for each kind of trouble counted, for after "PROGRAM: NAME: ".
// ARCs are trouble only without the arcs option; the bend only for the
// central projection.
[[nodiscard]] std::vector<std::string> DescribeTrouble(const TroubleCounts& counts,
                                                       const ProjectionSetup& setup,
                                                       bool arcs_option);

}  // namespace obl

#endif  // OBL_CONVERSION_DRAWING_NOTES_H_
