// Compound entities and the drawing's blocks, for the explode mode.
//
// A compound is an entity with the entities that belong to it: a POLYLINE
// with its VERTEX entities, an INSERT with the ATTRIB entities that follow
// it (their SEQEND is read and dropped); the parts are held packed, so that
// a polyline of a million vertices takes tens of MB, not hundreds. The
// BLOCKS section is held in
// memory as a table of blocks by name (names compare without regard to
// case, as in every CAD program); the ENTITIES section never is.
#ifndef OBL_ENTITIES_BLOCK_TABLE_H_
#define OBL_ENTITIES_BLOCK_TABLE_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "entities/dxf_groups.h"

namespace obl {

struct Compound {
  Entity head;
  PackedEntities parts;  // VERTEX or ATTRIB entities, in order
};

struct Block {
  std::string name;
  Point4 base;        // the base point, subtracted before placing
  uint64_t line = 0;  // the input line of its BLOCK
  std::vector<Compound> content;
};

struct BlockTable {
  std::unordered_map<std::string, Block> blocks;  // by upper-case name
  uint64_t bytes = 0;                             // about what the held groups take
};

// The name as the table keys it.
std::string BlockKey(std::string_view name);
const Block* FindBlock(const BlockTable& table, std::string_view name);

// Reads the compound that starts at the next group 0 (its SEQEND taken).
// False at the end of the input or on an error (reader.error).
bool ReadCompound(GroupReader& reader, Compound* compound);

// Reads the BLOCKS section after its SECTION entity, through its ENDSEC,
// into table. A block is a BLOCK entity, compounds, and ENDBLK; the paper
// space blocks (*PAPER_SPACE, *PAPER_SPACE0, ...) are left out. The input
// ending before ENDSEC is error 107.
RunError ReadBlocksSection(GroupReader& reader, BlockTable* table);

}  // namespace obl

#endif  // OBL_ENTITIES_BLOCK_TABLE_H_
