// The tables an exploded drawing carries over (LTYPE, LAYER, STYLE) and the
// sections written before its entities: HEADER with the release and the
// extents, TABLES, an empty BLOCKS.
#ifndef OBL_ENTITIES_R12_TABLES_H_
#define OBL_ENTITIES_R12_TABLES_H_

#include <vector>

#include "entities/dxf_groups.h"
#include "entities/r12_writer.h"

namespace obl {

struct CarriedTables {
  std::vector<Entity> linetypes, layers, styles;
};

// Reads the TABLES section after its SECTION entity, through its ENDSEC,
// keeping the entries of the three tables. The input ending before ENDSEC
// is error 107.
RunError ReadTablesSection(GroupReader& reader, CarriedTables* tables);

// Writes HEADER ($ACADVER AC1009, $EXTMIN and $EXTMAX from the writer's
// extents, zero when nothing was written), TABLES and an empty BLOCKS. Each
// entry keeps the groups R12 knows; a true colour (420) becomes its nearest
// colour index; layers, linetypes and styles the entities name but the
// drawing did not define are added (layer 0 always), so that every name
// resolves. input_file names the drawing in messages about its values.
RunError WriteR12Preamble(OutputBuffer& out, const CarriedTables& tables,
                          const R12Writer& writer, const std::string& input_file);

}  // namespace obl

#endif  // OBL_ENTITIES_R12_TABLES_H_
