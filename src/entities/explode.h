// The explode mode: a drawing read as entities and written as plain 3D
// geometry in DXF R12, every point projected.
//
// Reads ASCII DXF of R9 to R2018 as groups in any order within an entity.
// Model space only (paper-space entities, group 67 = 1, are left out).
// Every INSERT is expanded through the block table, at any depth, and so is
// the block of every DIMENSION and ACAD_TABLE; entity coordinate systems (extrusion
// 210/220/230) are brought to world coordinates by the arbitrary-axis
// algorithm. What each entity becomes:
//   LINE, 3DLINE            LINE
//   POINT                   POINT
//   3DFACE                  3DFACE (its edge flags kept)
//   SOLID, TRACE            3DFACE with the corners in drawing order
//   CIRCLE, ARC             CIRCLE, ARC when parallel to the projection
//                           plane; else a 3D POLYLINE within the tolerance
//   ELLIPSE, SPLINE, HELIX  3D POLYLINE within the tolerance (a SPLINE of
//                           fit points only through the cubic CAD programs
//                           build on them; a HELIX by its control points, or
//                           by its axis, radii and turns without them)
//   LWPOLYLINE, 2D POLYLINE 3D POLYLINE (flag 8, closed kept; bulges drawn
//                           as arcs within the tolerance)
//   3D POLYLINE, polygon mesh, polyface mesh: the same kind
//   HATCH, MPOLYGON         a closed 3D POLYLINE for each boundary path,
//                           its arcs, ellipses and splines within the
//                           tolerance (no fill, no pattern)
//   TEXT, ATTRIB, ATTDEF    TEXT (ATTDEF only outside blocks, invisible
//                           attributes not at all), turned to run along
//                           the picture of its direction
//   MTEXT                   one TEXT a line (entities/mtext.h), not
//                           wrapped to its reference width
//   MESH                    3DFACEs of its base level (smoothing not
//                           drawn; larger faces as fans, inner edges hidden)
//   LEADER                  3D POLYLINE through its vertices (the cubic
//                           through them on a spline path); no arrowhead
//   MULTILEADER, MLEADER    its text as MTEXT, and a 3D POLYLINE for each
//                           leader line to the connection point, through
//                           the dogleg (entities/mleader.h); no
//                           arrowheads; block content left out
//   MLINE                   3D POLYLINE for each element: the vertices
//                           moved along their miters by its offset (no
//                           caps, no fill: they live in its MLINESTYLE)
//   IMAGE, WIPEOUT          closed 3D POLYLINE of the clip boundary, or
//                           of the whole picture (the picture not drawn)
//   ACAD_PROXY_ENTITY, any  its proxy graphics (entities/proxy_graphics.h):
//   other type with proxy   POLYLINE, POINT, CIRCLE, ARC, 3DFACE and TEXT
//   graphics                as the entities are drawn; a malformed stream
//                           leaves the entity out with the reason
// A LINE, CIRCLE, ARC, 2D polyline, SOLID or TRACE with a thickness (39)
// is the surface it sweeps along its extrusion (entities/surfaces.h): the
// outline as above at both ends and a 3DFACE for each segment between
// them (of each chord, for a curve); a LINE is just its face, a SOLID a
// prism (its face at both ends and the sides).
// Everything else is left out and counted by type with the reason:
// SHAPE (needs its .shx file), the underlays (their outside file), RAY and
// XLINE (infinite), the ACIS solids, and AutoCAD 2's REPEAT and ENDREP
// (the entities between them are drawn once, their copies not).
//
// Texts and the names of layers, linetypes and styles are read in the
// drawing's encoding and written in the code page the output declares
// (entities/text_encoding.h).
//
// An entity with a fault of its own (a SPLINE's knots out of order, a
// value that is no number) is left out whole and counted with the first
// one's line (EntityCounts::bad); the run goes on.
//
// The entities go to `scratch` first; then out gets HEADER (with the
// code page and the extents of the projected result), TABLES, an empty
// BLOCKS, the entities copied back, and EOF. Memory holds the blocks and
// one entity at a time.
#ifndef OBL_ENTITIES_EXPLODE_H_
#define OBL_ENTITIES_EXPLODE_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "entities/drawing_walk.h"
#include "platform/run_error.h"
#include "platform/text_file.h"
#include "projection/projection.h"

namespace obl {

struct ExplodeSummary : EntityCounts {
  uint64_t entities_written = 0;  // entities of the output
  // curves whose --tolerance was finer than a millionth of their size,
  // drawn to that floor instead
  uint64_t tolerance_floored = 0;
  // the layer, linetype and style names (by NameKind) R12 does not take as
  // they are: each as decoded and as written
  std::vector<std::pair<std::string, std::string>> renamed[3];
  // hatches drawn as their boundaries, images and wipeouts as their
  // frames, smoothed meshes (POLYLINE) as their frames, by type
  std::map<std::string, uint64_t> outlined;
};

// Runs the mode from in to out through scratch (an empty file open for
// reading and writing). On failure out may hold a part of the result.
// Curves are drawn with chords within tolerance of the true curve in the
// written drawing; tolerance 0 takes 1/5000 of the diagonal of the
// drawing's extents ($EXTMIN, $EXTMAX of its header), but never more than
// 1/5000 of each curve's own size (all it takes without extents). No curve
// is cut finer than a millionth of its size (summary->tolerance_floored
// counts the curves a finer tolerance given met that floor). The model
// space's block references may bring max_entities entities in all
// (entities/drawing_walk.h).
RunError ExplodeDrawing(LineReader& in, TextFile& scratch, OutputBuffer& out,
                        const ProjectionSetup& setup, ExplodeSummary* summary,
                        long double tolerance = 0, uint64_t max_entities = kDefaultMaxEntities);

// The same between files, with a scratch file of its own (see
// ConvertTextFiles for on_read).
RunError ExplodeTextFiles(TextFile& input, TextFile& output, const ProjectionSetup& setup,
                          bool (*on_read)(void* context, uint64_t bytes_read), void* context,
                          ExplodeSummary* summary, long double tolerance = 0,
                          uint64_t max_entities = kDefaultMaxEntities);

// One line (no line end), each count with its noun in the singular or the
// plural as it needs: "12 entities read, 30 written, 1 block expanded; 2
// HATCH reduced to their outlines: their fills and patterns are not drawn;
// 1 IMAGE reduced to its frame: its picture is not drawn; 3 3DSOLID left
// out: ACIS solids cannot be read", the entities left out for a fault of
// their own ("1 SPLINE left out: knots out of order (line 12)"), the names
// changed for R12 ("2 layer names changed for R12: "A B" as A_B, ..."),
// the curves drawn to the tolerance's floor, and the blocks' size when it
// passes 256 MB.
std::string DescribeExplodeSummary(const ExplodeSummary& summary);

}  // namespace obl

#endif  // OBL_ENTITIES_EXPLODE_H_
