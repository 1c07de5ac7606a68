#include "entities/r12_tables.h"

#include <set>

#include "entities/block_table.h"
#include "entities/true_colour.h"

namespace obl {
namespace {

bool IsByName(std::string_view name) {
  const std::string key = BlockKey(name);
  return key == "BYLAYER" || key == "BYBLOCK";
}

// The entry's groups in R12 form, for a table of three.
RunError WriteEntry(OutputBuffer& out, const std::string& table, const Entity& entry,
                    const std::string& file) {
  if (!WriteTextGroup(out, 0, table) || !WriteTextGroup(out, 2, TextOf(entry, 2))) {
    return out.error;
  }
  int flags = 0;
  RunError error = IntegerOf(file, entry, 70, 0, &flags);
  if (!error.ok()) return error;
  // Frozen, frozen in new viewports, locked; the rest are later releases'.
  if (!WriteIntegerGroup(out, 70, flags & 0x47)) return out.error;
  if (table == "LTYPE") {
    std::vector<long double> dashes;
    for (const Group& group : entry.groups) {
      if (group.code != 49) continue;
      long double dash = 0;
      if (error = ReadReal(file, entry, group, &dash); !error.ok()) return error;
      dashes.push_back(dash);
    }
    long double total = 0;
    if (error = RealOf(file, entry, 40, 0, &total); !error.ok()) return error;
    if (!WriteTextGroup(out, 3, TextOf(entry, 3)) || !WriteIntegerGroup(out, 72, 65) ||
        !WriteIntegerGroup(out, 73, static_cast<long>(dashes.size())) ||
        !WriteRealGroup(out, 40, total)) {
      return out.error;
    }
    for (long double dash : dashes) {
      if (!WriteRealGroup(out, 49, dash)) return out.error;
    }
  } else if (table == "LAYER") {
    int colour = 7;
    if (error = IntegerOf(file, entry, 62, 7, &colour); !error.ok()) return error;
    if (const Group* rgb = FindGroup(entry, 420)) {
      int value = 0;
      if (error = ReadInteger(file, entry, *rgb, &value); !error.ok()) return error;
      // A layer turned off keeps its negative sign.
      const int index = NearestAci(static_cast<uint32_t>(value) & 0xFFFFFF);
      colour = colour < 0 ? -index : index;
    }
    if (colour == 0 || colour > 255 || colour < -255) colour = 7;
    std::string linetype = TextOf(entry, 6, "CONTINUOUS");
    if (linetype.empty()) linetype = "CONTINUOUS";
    if (!WriteIntegerGroup(out, 62, colour) || !WriteTextGroup(out, 6, linetype)) {
      return out.error;
    }
  } else {
    static const int kReals[] = {40, 41, 50, 42};
    for (int code : kReals) {
      long double value = 0;
      if (error = RealOf(file, entry, code, code == 41 ? 1 : 0, &value); !error.ok()) {
        return error;
      }
      if (!WriteRealGroup(out, code, value)) return out.error;
    }
    int generation = 0;
    if (error = IntegerOf(file, entry, 71, 0, &generation); !error.ok()) return error;
    if (!WriteIntegerGroup(out, 71, generation) ||
        !WriteTextGroup(out, 3, TextOf(entry, 3, "txt")) ||
        !WriteTextGroup(out, 4, TextOf(entry, 4))) {
      return out.error;
    }
  }
  return {};
}

Entity MadeEntry(const std::string& name, int extra_code, const std::string& extra) {
  Entity entry;
  AddGroup(&entry, 2, name);
  if (extra_code != 0) AddGroup(&entry, extra_code, extra);
  return entry;
}

RunError WriteTable(OutputBuffer& out, const std::string& table,
                    const std::vector<Entity>& given, const std::set<std::string>& used,
                    bool skip_by_names, const std::vector<Entity>& always,
                    const std::string& file) {
  std::vector<const Entity*> entries;
  std::set<std::string> names;
  std::vector<Entity> added;
  for (const Entity& entry : given) {
    const std::string name = TextOf(entry, 2);
    if (skip_by_names && IsByName(name)) continue;
    if (!names.insert(BlockKey(name)).second) continue;
    entries.push_back(&entry);
  }
  std::vector<std::string> missing;
  for (const Entity& entry : always) {
    if (names.insert(BlockKey(TextOf(entry, 2))).second) added.push_back(entry);
  }
  for (const std::string& name : used) {
    if (skip_by_names && IsByName(name)) continue;
    if (names.insert(BlockKey(name)).second) {
      added.push_back(MadeEntry(name, table == "STYLE" ? 3 : 0, "txt"));
    }
  }
  for (const Entity& entry : added) entries.push_back(&entry);
  if (!WriteTextGroup(out, 0, "TABLE") || !WriteTextGroup(out, 2, table) ||
      !WriteIntegerGroup(out, 70, static_cast<long>(entries.size()))) {
    return out.error;
  }
  for (const Entity* entry : entries) {
    if (RunError error = WriteEntry(out, table, *entry, file); !error.ok()) return error;
  }
  if (!WriteTextGroup(out, 0, "ENDTAB")) return out.error;
  return {};
}

}  // namespace

RunError ReadTablesSection(GroupReader& reader, CarriedTables* tables) {
  Entity entity;
  std::vector<Entity>* current = nullptr;
  for (;;) {
    if (!ReadEntity(reader, &entity)) {
      if (!reader.error.ok()) return reader.error;
      RunError error;
      error.code = kErrorBadStructure;
      error.operation = Operation::kPoint;
      error.file = reader.in->file->name;
      error.line = reader.in->line_number;
      error.what = "the drawing ends inside the TABLES section";
      return error;
    }
    if (entity.type == "ENDSEC") return {};
    if (entity.type == "TABLE") {
      const std::string name = TextOf(entity, 2);
      current = name == "LTYPE"   ? &tables->linetypes
                : name == "LAYER" ? &tables->layers
                : name == "STYLE" ? &tables->styles
                                  : nullptr;
    } else if (entity.type == "ENDTAB") {
      current = nullptr;
    } else if (current != nullptr) {
      current->push_back(std::move(entity));
    }
  }
}

RunError WriteR12Preamble(OutputBuffer& out, const CarriedTables& tables,
                          const R12Writer& writer, const std::string& input_file) {
  if (!WriteTextGroup(out, 0, "SECTION") || !WriteTextGroup(out, 2, "HEADER") ||
      !WriteTextGroup(out, 9, "$ACADVER") || !WriteTextGroup(out, 1, "AC1009") ||
      !WriteTextGroup(out, 9, "$EXTMIN") || !WriteRawPoint(out, 10, writer.min) ||
      !WriteTextGroup(out, 9, "$EXTMAX") || !WriteRawPoint(out, 10, writer.max) ||
      !WriteTextGroup(out, 0, "ENDSEC") || !WriteTextGroup(out, 0, "SECTION") ||
      !WriteTextGroup(out, 2, "TABLES")) {
    return out.error;
  }
  const std::vector<Entity> continuous = {MadeEntry("CONTINUOUS", 3, "Solid line")};
  const std::vector<Entity> layer_zero = {MadeEntry("0", 0, "")};
  const std::vector<Entity> standard = {MadeEntry("STANDARD", 3, "txt")};
  RunError error = WriteTable(out, "LTYPE", tables.linetypes, writer.linetypes, true,
                              continuous, input_file);
  if (error.ok()) {
    error = WriteTable(out, "LAYER", tables.layers, writer.layers, false, layer_zero, input_file);
  }
  if (error.ok()) {
    error = WriteTable(out, "STYLE", tables.styles, writer.styles, false, standard, input_file);
  }
  if (!error.ok()) return error;
  if (!WriteTextGroup(out, 0, "ENDSEC") || !WriteTextGroup(out, 0, "SECTION") ||
      !WriteTextGroup(out, 2, "BLOCKS") || !WriteTextGroup(out, 0, "ENDSEC") ||
      !WriteTextGroup(out, 0, "SECTION") || !WriteTextGroup(out, 2, "ENTITIES")) {
    return out.error;
  }
  return {};
}

}  // namespace obl
