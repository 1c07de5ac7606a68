// Reads a drawing into a scene through the entities layer
// (entities/drawing_walk.h), so that the picture shows the drawing the
// explode mode sees: every INSERT, MINSERT cell and DIMENSION block
// expanded, each entity's coordinate system brought to the world; nothing
// is projected (the page looks down Z).
//
//   3DFACE              a face (its invisible edges kept hidden)
//   SOLID, TRACE        a face, corners in drawing order (1, 2, 4, 3)
//   POLYLINE            a path (2D and 3D polylines, closed kept, bulges as
//                       straight segments), or the faces of a polygon mesh
//                       (closed in M and N kept) or of a polyface mesh
//                       (invisible edges kept; a face of two vertices is a line)
//   LWPOLYLINE          a path at its elevation
//   LINE, 3DLINE, POINT a path
//   CIRCLE, ARC         an arc when its plane lies parallel to XY (and a
//                       block's scale keeps it round), otherwise the path
//                       through the points the explode mode draws it by
// Everything else (TEXT, ATTRIB, MTEXT, ...) is left out and counted, as is
// an INSERT or DIMENSION whose block is not defined. Colours: group 62 (or
// 420 as its nearest index); BYLAYER through the LAYER table; layer 0 and
// BYBLOCK inside a block take the INSERT's; BYBLOCK outside any block is
// the foreground, colour 7.
//
// The blocks are held in memory, the ENTITIES section never is. Errors are
// the explode mode's: a code line that is not an integer or a drawing cut
// short (but for one ending after whole groups in ENTITIES, drawn as far as
// it goes) is error 107, a number outside the entities (a table's, a
// block's base point) that is not one 106, a binary DXF or a UTF-16 text
// 108; an entity with a value that is no number is left out and counted
// (stats->bad); values nobody uses are not read.
#ifndef OBL_RENDER_SCENE_READER_H_
#define OBL_RENDER_SCENE_READER_H_

#include <cstdint>
#include <map>
#include <string>

#include "entities/drawing_walk.h"
#include "platform/run_error.h"
#include "platform/text_file.h"
#include "render/scene.h"

namespace obl {

struct SceneReadStats {
  uint64_t entities = 0;                     // entities of ENTITIES read
  uint64_t blocks_expanded = 0;              // INSERT cells and DIMENSIONs drawn
  std::map<std::string, uint64_t> left_out;  // by type
  // The entities left out for a fault of their own, as the explode mode
  // tells them ("1 LINE left out: a value that is not a number (line 8:
  // malformed number "1,5")"); empty without any.
  std::string bad;
  bool entities_found = false;
};

// Reads the drawing from in (named name in messages) into store; the
// model space's block references may bring max_entities entities in all
// (entities/drawing_walk.h).
RunError ReadDrawingScene(LineReader& in, const std::string& name, SceneStore& store,
                          SceneReadStats* stats, uint64_t max_entities = kDefaultMaxEntities);

}  // namespace obl

#endif  // OBL_RENDER_SCENE_READER_H_
