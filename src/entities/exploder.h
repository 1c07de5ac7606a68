// The explode mode's parts: the state one run keeps, the helpers every
// part shares, and the drawing function of each kind of entity, each
// writing its entity (or what it becomes) projected through the writer.
// Only explode.cc and its parts include this.
//
// Every Draw function writes the entity e, placed by ctx (its block's
// placement), with its look, and returns the first error: a number that
// cannot be read (106) or a record that makes no sense (107), for which
// the entity is left out (what it wrote taken back) and the run goes on; a
// point that cannot be projected, or the output's, which stop it.
#ifndef OBL_ENTITIES_EXPLODER_H_
#define OBL_ENTITIES_EXPLODER_H_

#include <array>
#include <string>
#include <vector>

#include "entities/curves.h"
#include "entities/drawing_walk.h"
#include "entities/dxf_groups.h"
#include "entities/explode.h"
#include "entities/r12_tables.h"
#include "entities/r12_writer.h"
#include "entities/surfaces.h"
#include "entities/transform.h"
#include "entities/vectors.h"
#include "platform/run_error.h"

namespace obl {

using Context = Placement;

// What one run of the mode keeps.
struct Exploder {
  std::string file;
  R12Writer writer;
  ExplodeSummary* summary = nullptr;
  // A polyline's points, world and projected, kept for the next one.
  std::vector<Point4> points;
  std::vector<std::array<long double, 3>> projected;
  // The chord tolerance in world units (0: from each curve's size),
  // whether the user gave it, and how much the projection may lengthen a
  // world distance.
  long double tolerance = 0;
  bool tolerance_given = false;
  long double stretch = 1;
  // The drawing's tables as read (proxy graphics name layers and
  // linetypes by their index there) and its $ACADVER.
  const CarriedTables* tables = nullptr;
  std::string version;
};

// The default tolerance's share of the drawing's (or a curve's) size.
constexpr long double kToleranceShare = 1.0L / 5000;

// The world tolerance for a curve that reaches radius from its centre.
long double ToleranceFor(const Exploder& x, long double radius);

// The same for a curve through (or governed by) the world points: its
// radius taken as half the farthest any of them lies from the first.
long double ToleranceThrough(const Exploder& x, const std::vector<Point4>& points);

// Counts an entity of type what as left out, for reason (of one; reasons
// of more, empty for the same words).
void LeaveOut(Exploder& x, const std::string& what, const std::string& reason,
              const std::string& reasons = "");

inline RunError OutputError(const Exploder& x) { return x.writer.out->error; }

// The layer, colour and linetype e is drawn with (drawing_walk.h).
RunError LookOf(const Exploder& x, const Entity& e, const Context& ctx, EntityLook* look);

// The entity's own coordinate system placed in the world.
RunError OcsOf(const Exploder& x, const Entity& e, const Context& ctx, Affine* m);

// The elevation (38) of e, 0 without one.
RunError Elevation(const Exploder& x, const Entity& e, long double* z);

// A 3D POLYLINE through the world points, each projected.
RunError WritePolyline3D(Exploder& x, const EntityLook& look, const std::vector<Point4>& points,
                         bool closed, const Context& ctx);

// A conic placed in the world by m.
ConicArc PlacedConic(const Affine& m, const ConicArc& arc);

// The x, y or z of a point read group by group: code base + 10·k.
RunError ReadCoordinate(const Exploder& x, const Entity& e, const Group& g, int base, Point4* p);

// The points of a polyline in its OCS with the bulge of each vertex,
// placed by m, its arcs drawn through points within tolerance. smooth, if
// given, gets a flag for each point: whether the polyline runs on through
// it without a corner (within an arc, or at a vertex where the segments
// meet at the same slope).
void PlaceBulgedPoints(const Exploder& x, const std::vector<Point4>& local,
                       const std::vector<long double>& bulges, bool closed, const Affine& m,
                       std::vector<Point4>* points, std::vector<bool>* smooth = nullptr);

// Straight entities, polylines, faces, meshes and thickness (explode_shapes.cc).

// The thickness (39) of e, 0 without one.
RunError Thickness(const Exploder& x, const Entity& e, long double* thickness);

// A 3DFACE for each of the world faces.
RunError WriteFaces(Exploder& x, const std::vector<FaceCorners>& faces, const EntityLook& look,
                    const Context& ctx);

// A world outline with a thickness: the outline, the outline moved by
// rise, and the faces between them, their shared edges hidden where the
// outline is smooth (SideFaces).
RunError DrawThickOutline(Exploder& x, const EntityLook& look, const std::vector<Point4>& outline,
                          bool closed, const Point4& rise, const Context& ctx,
                          const std::vector<bool>* smooth);

// MESH: the faces of its base level.
RunError DrawMesh(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look);

RunError DrawLine(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look);

RunError DrawPoint(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look);

// A 3DFACE in world coordinates, or a SOLID or TRACE in its OCS (whose
// corners 3 and 4 are drawn in the other order).
RunError DrawFace(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look,
                  bool planar);

RunError DrawLwPolyline(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look);

RunError DrawPolyline(Exploder& x, const Compound& c, const Context& ctx, const EntityLook& look);

// Curves (explode_curves.cc).

RunError DrawCircle(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look,
                    bool arc);

// A world conic: a CIRCLE or ARC when it faces the projection plane and
// may stay one, else a 3D POLYLINE through its points within the
// tolerance.
RunError DrawConic(Exploder& x, const ConicArc& arc, bool whole, bool may_stay_circle,
                   const EntityLook& look, const Context& ctx);

// ELLIPSE: centre and major axis (11) in the world, the minor axis ratio
// (40) times as long along extrusion × major, parameters 41 to 42.
RunError DrawEllipse(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look);

// SPLINE and HELIX: degree 71, knots 40, weights 41 and control points
// 10/20/30, each in the order read; without control points, the fit points
// 11/21/31 and the end tangents 12/22/32 and 13/23/33. All in the block's
// coordinates. A HELIX's own groups follow its marker AcDbHelix and draw
// it only when it has no control points.
RunError DrawSpline(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look);

// LEADER: its vertices (10, in the world) joined straight or, for a spline
// path (72 = 1), by the cubic through them that leaves along the first
// segment and arrives along the last. The arrowhead and the hook line
// come from its dimension style and are not drawn; its annotation is an
// entity of its own.
RunError DrawLeader(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look);

// Texts (explode_texts.cc).

// A TEXT (or an attribute) showing text, a value as the input has it.
RunError DrawText(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look,
                  const std::string& text);

// MTEXT. Its insertion point and direction (11) are in the coordinates of
// its block, not in its OCS; without a direction it runs at its rotation
// (50, degrees) in its OCS.
RunError DrawMText(Exploder& x, const Entity& whole, const Context& ctx, const EntityLook& look);

// An attribute or its definition, unless invisible.
RunError DrawAttribute(Exploder& x, const Entity& e, const Context& ctx);

// MULTILEADER, MLEADER (entities/mleader.h): each leader line a 3D
// POLYLINE to its branch's connection point, through the dogleg when it
// has one (the cubic through its points for a spline leader, leaving the
// arrowhead's tip along its first step and arriving along the dogleg's
// way), and its text as an MTEXT would be drawn. The arrowheads and any
// underline or frame come from its style and are not drawn; block content
// names its block by handle, which the block table does not keep, and is
// left out.
RunError DrawMultiLeader(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look);

// Outlines (explode_outlines.cc).

// MLINE: each element of its style (73 of them) a 3D POLYLINE through
// vertex (11) + miter (13) × the element's first parameter (41 after each
// 74) at every vertex, closed when the multiline is (71 bit 2). The caps
// and the fill are told by its MLINESTYLE, an object this mode does not
// read, and are not drawn; an element's further parameters (where editing
// cut it) are passed over, so each element runs whole.
RunError DrawMLine(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look);

// IMAGE, WIPEOUT: the frame of what they show, a closed 3D POLYLINE. With
// clipping on (280 = 1) it is the clip boundary (14/24 in pixels: two
// opposite corners for a rectangle, 71 = 1, else a polygon), otherwise the
// whole picture. Pixel (i, j) has its centre at insertion (10) + U (11) ×
// (i + ½) + V (12) × (rows − j − ½): rows (23) count down from the top,
// and the picture's corners lie at −½ and size − ½. The picture itself, or
// what a wipeout hides, is not drawn; an inverted clip (290 = 1) still
// draws its boundary.
RunError DrawImageFrame(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look);

// HATCH, MPOLYGON: each boundary path a closed 3D POLYLINE in the hatch's
// OCS, its edges one after the other. An edge written end first is turned
// round; a gap between edges is bridged straight, as read. Fills and
// patterns are not drawn.
RunError DrawHatch(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look);

// Proxy graphics (explode_proxy.cc, entities/proxy_graphics.h).

// The entity's proxy graphics, each primitive placed by ctx and by the
// matrices the stream pushes, in the layer, colour and linetype the
// stream gives (else the entity's look): polylines and polygons as 3D
// POLYLINEs (one point as a POINT), circles and arcs as CIRCLE and ARC
// entities are drawn, meshes and shells as 3DFACEs (a shell's hidden
// edges and faces kept hidden, a larger face a fan, a hole its outline),
// texts as TEXT entities are. *found tells whether it has a stream that
// draws something (or is malformed): a malformed one leaves the entity out
// whole, with the reason; one of no primitives is as no stream.
RunError DrawProxyGraphics(Exploder& x, const Entity& e, const Context& ctx, const EntityLook& look,
                           bool* found);

}  // namespace obl

#endif  // OBL_ENTITIES_EXPLODER_H_
