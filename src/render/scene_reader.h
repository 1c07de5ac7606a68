// Reads a drawing's entities into a scene: the plain entities that obl's
// conversion writes and that plain 3D drawings hold, from the ENTITIES
// section of an ASCII DXF.
//
//   3DFACE              a face (its invisible edges kept hidden)
//   SOLID, TRACE        a face, corners in drawing order (1, 2, 4, 3)
//   POLYLINE            a path (2D and 3D polylines, closed kept, bulges as
//                       straight segments), or the faces of a polygon mesh
//                       (closed in M and N kept) or of a polyface mesh
//                       (invisible edges kept; a face of two vertices is a line)
//   LWPOLYLINE          a path at its elevation
//   LINE, 3DLINE, POINT a path
//   CIRCLE, ARC         an arc in the plane of its centre
// Everything else (TEXT, INSERT, DIMENSION, ...) is left out and counted;
// an entity's extrusion direction is not applied, so a circle is always
// drawn in plan. Colours: group 62; by layer (256, or none) through the
// LAYER table; by block (0) is the foreground, colour 7.
//
// A code line must be an integer (error 107); a coordinate, radius, angle
// or whole number that the renderer uses must be a number (error 106); a
// binary DXF or a UTF-16 text is error 108. Values nobody uses are not read.
#ifndef OBL_RENDER_SCENE_READER_H_
#define OBL_RENDER_SCENE_READER_H_

#include <cstdint>
#include <map>
#include <string>

#include "platform/run_error.h"
#include "platform/text_file.h"
#include "render/scene.h"

namespace obl {

struct SceneReadStats {
  uint64_t entities = 0;                     // entities of ENTITIES read
  std::map<std::string, uint64_t> left_out;  // by type
  bool entities_found = false;
};

// Reads the drawing from in (named name in messages) into store.
RunError ReadDrawingScene(LineReader& in, const std::string& name, SceneStore& store,
                          SceneReadStats* stats);

}  // namespace obl

#endif  // OBL_RENDER_SCENE_READER_H_
