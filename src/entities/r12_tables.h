// The tables an exploded drawing carries over (LTYPE, LAYER, STYLE) and the
// sections written before its entities: HEADER with the release and the
// extents, TABLES, an empty BLOCKS.
#ifndef OBL_ENTITIES_R12_TABLES_H_
#define OBL_ENTITIES_R12_TABLES_H_

#include <vector>

#include "entities/dxf_groups.h"
#include "entities/r12_writer.h"

namespace obl {

// An entry of one of the three tables, its values read when the drawing is
// (so that a malformed one stops the run before anything is written).
struct TableEntry {
  std::string name;
  int flags = 0;                        // 70: frozen, locked (R12's bits only)
  std::string description = "";         // LTYPE 3
  long double pattern_length = 0;       // LTYPE 40
  std::vector<long double> dashes;      // LTYPE 49
  int colour = 7;                       // LAYER 62 (negative: off), 420 turned into an index
  std::string linetype = "CONTINUOUS";  // LAYER 6
  long double height = 0, width = 1, oblique = 0, last_height = 0;  // STYLE 40 41 50 42
  int generation = 0;                                               // STYLE 71
  std::string font = "txt", big_font;                               // STYLE 3 4
};

struct CarriedTables {
  std::vector<TableEntry> linetypes, layers, styles;
};

// Reads the TABLES section after its SECTION entity, through its ENDSEC,
// keeping the entries of the three tables. The input ending before ENDSEC
// is error 107; a value that is no number 106.
RunError ReadTablesSection(GroupReader& reader, CarriedTables* tables);

// Gives the tables' names their R12 forms (entities/r12_names.h) before
// any entity names one, those R12 takes as they are first, so that a name
// made for another never takes theirs.
void ReserveR12Names(R12Writer& writer, const CarriedTables& tables);

// Writes HEADER ($ACADVER AC1009, $DWGCODEPAGE the writer's output page,
// $EXTMIN and $EXTMAX from the writer's extents, zero when nothing was
// written), TABLES and an empty BLOCKS. Each entry keeps the groups R12
// knows, its names and texts in the output's code page; a true colour
// (420) becomes its nearest colour index; layers, linetypes and styles the
// entities name but the drawing did not define are added (layer 0
// always), so that every name resolves; two entries whose names are
// written alike are written once. Fails only as a write does.
RunError WriteR12Preamble(OutputBuffer& out, const CarriedTables& tables, R12Writer& writer);

}  // namespace obl

#endif  // OBL_ENTITIES_R12_TABLES_H_
