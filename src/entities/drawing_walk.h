// A drawing read as entities placed in the world: its tables and blocks
// read, its model space streamed one compound at a time, every INSERT
// (MINSERT cells too) and DIMENSION expanded through the block table,
// at any depth (on a stack of the walk's own, not the process's). Nothing
// is projected: a sink receives each entity that is no block reference
// together with the placement of the block it comes through, and brings
// its points to the world with OcsOf / Apply.
//
// Shared by the explode mode and obl-render, so that both see the same
// drawing: the same blocks, the same coordinate systems, the same layer
// and colour inheritance.
#ifndef OBL_ENTITIES_DRAWING_WALK_H_
#define OBL_ENTITIES_DRAWING_WALK_H_

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "entities/block_table.h"
#include "entities/dxf_groups.h"
#include "entities/r12_tables.h"
#include "entities/r12_writer.h"
#include "entities/text_encoding.h"
#include "entities/transform.h"
#include "platform/run_error.h"
#include "platform/text_file.h"

namespace obl {

// Why entities of one kind are left out, said of one and of more.
struct LeftOut {
  uint64_t count = 0;
  std::string reason, reasons;
};

// Entities of one type left out for one fault of their own: how many,
// and the first one's line and, for a value that is no number, its words.
struct BadEntities {
  uint64_t count = 0;
  uint64_t first_line = 0;
  std::string first_what;
};

// What a walk saw.
struct EntityCounts {
  uint64_t entities_read = 0;    // model-space entities (a polyline with its vertices is one)
  uint64_t blocks_expanded = 0;  // INSERT cells and DIMENSIONs drawn from their block
  uint64_t block_bytes = 0;      // about what the block table held
  std::map<std::string, LeftOut> left_out;  // by entity type
  // by entity type and fault (EntityFault)
  std::map<std::pair<std::string, std::string>, BadEntities> bad;
  bool entities_found = false;              // the drawing has an ENTITIES section
};

// Counts one entity as left out: what names one of them ("INSERT",
// "paper-space entity"; shown with control characters as '?'), reason says why of one and reasons
// of more (empty: the same words).
void LeaveOut(EntityCounts* counts, const std::string& what, const std::string& reason,
              const std::string& reasons = "");

// Whether error is a fault of one entity's own record, found while it was
// drawn: a value that is no number (106) or a record that makes no sense
// (107, a SPLINE's knots out of order). The entity is then left out and
// the walk goes on; a broken file structure (a section not closed, a code
// line that is no number) never reaches an entity's drawing.
bool IsEntityFault(const RunError& error);

// Counts the entity of type `type` as left out for its fault.
void LeaveOutBad(EntityCounts* counts, const std::string& type, const RunError& fault);

// "1 SPLINE left out: knots out of order (line 12)" for each type and
// fault, "3 LINE left out: a value that is not a number (the first at line
// 40: malformed number "1,5")", joined by "; "; empty without any.
std::string DescribeBadEntities(const EntityCounts& counts);

// Where an entity is drawn: its block's placement in the world, and the
// look of the INSERT it comes through (layer 0 and BYBLOCK take it).
struct Placement {
  Affine to_world;
  EntityLook look;
  bool in_block = false;
  uint64_t line = 0;  // the entity being drawn, for messages
};

// Error 107 at the line of the file, for a record that makes no sense.
RunError StructureError(const std::string& file, uint64_t line, std::string what);

// The entity's layer, colour and linetype with what layer 0, BYBLOCK and
// a true colour (420, as its nearest index) take from where it is drawn.
// Colour 256 stays BYLAYER; 0 is BYBLOCK outside any block.
RunError LookOf(const std::string& file, const Entity& e, const Placement& where, EntityLook* look);

// The entity's own coordinate system (extrusion 210/220/230) placed in the
// world.
RunError OcsOf(const std::string& file, const Entity& e, const Placement& where, Affine* m);

// The points of a circle (arc = false: start and end unused, the first
// point not repeated) or of an arc from start to end (degrees,
// counterclockwise), in the plane of centre of an OCS placed by m: one
// every 5° at most, end points included.
void CirclePoints(const Point4& centre, long double radius, long double start, long double end,
                  bool arc, const Affine& m, std::vector<Point4>* points);

// Receives the entities that are not block references.
class EntitySink {
 public:
  virtual ~EntitySink() = default;
  // An entity (with its vertices or, for an attribute, alone) to draw
  // where says. ATTDEFs inside blocks never come here.
  virtual RunError Draw(const Compound& compound, const Placement& where) = 0;
  // The HEADER section as one entity (SECTION with every variable's
  // groups), before anything is drawn.
  virtual void Header(const Entity& /*header*/) {}
};

// The default of DrawingWalk::max_entities: about 10 GB of output.
constexpr uint64_t kDefaultMaxEntities = 100'000'000;

struct DrawingWalk {
  std::string file;  // the drawing, named in messages
  // The drawing's encoding, set from its HEADER, for the names a message
  // shows.
  TextEncoding* text = nullptr;
  const BlockTable* blocks = nullptr;
  EntitySink* sink = nullptr;
  EntityCounts* counts = nullptr;
  // The most entities the model space's block references may bring in
  // all, how many they brought so far, and what each block brings (found
  // when first needed).
  uint64_t max_entities = kDefaultMaxEntities;
  uint64_t from_blocks = 0;
  std::unordered_map<const Block*, uint64_t> block_sizes;
  // The input ending within ENTITIES, after whole groups, ends the drawing
  // rather than being error 107.
  bool open_end = false;
};

// Draws one compound of the model space (or of a block) through the sink,
// a block reference by drawing its block's content placed, each cell of a
// MINSERT. What a reference brings is counted first, from what its block
// holds (an entity with its vertices or attributes, each one, the blocks
// it inserts times their cells): a reference of the model space that would
// take what all of them bring beyond max_entities is error 107 at its
// line, before anything of it is drawn, and a block that brings nothing is
// passed over, its cells unvisited. A block that inserts itself (by way of
// others too) is error 107. A reference with a value of its own that is no
// number is left out with its block (and its attributes) and counted
// (LeaveOutBad); the walk goes on.
RunError WalkCompound(DrawingWalk& walk, const Compound& compound, const Placement& where);

// Reads the whole drawing from in: TABLES into tables, BLOCKS into blocks,
// ENTITIES (model space only: group 67 = 1 is left out and counted)
// through the sink; other sections are passed over. open_end: see
// DrawingWalk. text (one of the walk's own when null) is set up from the
// HEADER's $ACADVER and $DWGCODEPAGE when the HEADER comes before the
// ENTITIES (as every writer puts it).
RunError WalkDrawing(LineReader& in, CarriedTables* tables, BlockTable* blocks, EntitySink& sink,
                     EntityCounts* counts, bool open_end = false, TextEncoding* text = nullptr,
                     uint64_t max_entities = kDefaultMaxEntities);

}  // namespace obl

#endif  // OBL_ENTITIES_DRAWING_WALK_H_
