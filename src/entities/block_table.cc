#include "entities/block_table.h"

#include <cctype>

namespace obl {
namespace {

// The type of the entity the next group starts, or "" at the end.
std::string_view NextType(GroupReader& reader) {
  const LooseGroup* next = PeekGroup(reader);
  if (next == nullptr || next->code != 0) return {};
  return TrimmedValue(next->value);
}

uint64_t BytesOf(const Entity& entity) {
  return sizeof entity + entity.type.capacity() + entity.values.capacity() +
         entity.groups.capacity() * sizeof(Group);
}

}  // namespace

std::string BlockKey(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

const Block* FindBlock(const BlockTable& table, std::string_view name) {
  const auto found = table.blocks.find(BlockKey(name));
  return found == table.blocks.end() ? nullptr : &found->second;
}

bool ReadCompound(GroupReader& reader, Compound* compound) {
  if (!ReadEntity(reader, &compound->head)) return false;
  const std::string& type = compound->head.type;
  const char* part = type == "POLYLINE" ? "VERTEX" : type == "INSERT" ? "ATTRIB" : nullptr;
  ClearPacked(&compound->parts);
  if (part == nullptr) return true;
  // Each part is read into the same entity, keeping what it allocated.
  thread_local Entity read;
  while (NextType(reader) == part) {
    if (!ReadEntity(reader, &read)) return false;
    PackEntity(read, &compound->parts);
  }
  if (NextType(reader) == "SEQEND") {
    Entity seqend;
    if (!ReadEntity(reader, &seqend)) return false;
  }
  return reader.error.ok();
}

RunError ReadBlocksSection(GroupReader& reader, BlockTable* table) {
  Entity entity;
  for (;;) {
    if (!ReadEntity(reader, &entity)) return EndsInside(reader, "the BLOCKS section");
    if (entity.type == "ENDSEC") return {};
    if (entity.type != "BLOCK") continue;  // stray entities between blocks
    Block block;
    block.name = TextOf(entity, 2);
    block.line = entity.line;
    RunError error = PointOf(reader.in->file->name, entity, 10, 0, &block.base);
    if (!error.ok()) return error;
    for (;;) {
      if (NextType(reader) == "ENDBLK") {
        if (!ReadEntity(reader, &entity)) return EndsInside(reader, "a block");
        break;
      }
      if (NextType(reader) == "ENDSEC" || NextType(reader).empty()) {
        if (!reader.error.ok() || NextType(reader).empty()) return EndsInside(reader, "a block");
        break;  // a block without its ENDBLK ends with the section
      }
      Compound compound;
      if (!ReadCompound(reader, &compound)) return EndsInside(reader, "a block");
      table->bytes += BytesOf(compound.head);
      compound.parts.bytes.shrink_to_fit();  // held to the end of the run
      table->bytes += compound.parts.bytes.capacity();
      block.content.push_back(std::move(compound));
    }
    const std::string key = BlockKey(block.name);
    if (key.rfind("*PAPER_SPACE", 0) == 0) continue;
    table->blocks[key] = std::move(block);
  }
}

}  // namespace obl
