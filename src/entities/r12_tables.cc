#include "entities/r12_tables.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <utility>

#include "entities/block_table.h"
#include "entities/true_colour.h"

namespace obl {
namespace {

bool IsByName(std::string_view name) {
  const std::string key = BlockKey(name);
  return key == "BYLAYER" || key == "BYBLOCK";
}

RunError ParseEntry(const std::string& table, const Entity& entry, const std::string& file,
                    TableEntry* parsed) {
  parsed->name = TextOf(entry, 2);
  RunError error = IntegerOf(file, entry, 70, 0, &parsed->flags);
  // Frozen, frozen in new viewports, locked; the rest are later releases'.
  parsed->flags &= 0x47;
  if (!error.ok()) return error;
  if (table == "LTYPE") {
    parsed->description = TextOf(entry, 3);
    for (const Group& group : entry.groups) {
      if (group.code != 49) continue;
      long double dash = 0;
      if (error = ReadReal(file, entry, group, &dash); !error.ok()) return error;
      parsed->dashes.push_back(dash);
    }
    return RealOf(file, entry, 40, 0, &parsed->pattern_length);
  }
  if (table == "LAYER") {
    int colour = 7;
    if (error = IntegerOf(file, entry, 62, 7, &colour); !error.ok()) return error;
    if (const Group* rgb = FindGroup(entry, 420)) {
      int value = 0;
      if (error = ReadInteger(file, entry, *rgb, &value); !error.ok()) return error;
      // A layer turned off keeps its negative sign.
      const int index = NearestAci(static_cast<uint32_t>(value) & 0xFFFFFF);
      colour = colour < 0 ? -index : index;
    }
    parsed->colour = (colour == 0 || colour > 255 || colour < -255) ? 7 : colour;
    parsed->linetype = TextOf(entry, 6, "CONTINUOUS");
    if (parsed->linetype.empty()) parsed->linetype = "CONTINUOUS";
    return {};
  }
  if (error = RealOf(file, entry, 40, 0, &parsed->height); !error.ok()) return error;
  if (error = RealOf(file, entry, 41, 1, &parsed->width); !error.ok()) return error;
  if (error = RealOf(file, entry, 50, 0, &parsed->oblique); !error.ok()) return error;
  if (error = RealOf(file, entry, 42, 0, &parsed->last_height); !error.ok()) return error;
  if (error = IntegerOf(file, entry, 71, 0, &parsed->generation); !error.ok()) return error;
  parsed->font = TextOf(entry, 3, "txt");
  parsed->big_font = TextOf(entry, 4);
  return {};
}

// The entry's groups in R12 form, its texts in the output's code page.
bool WriteEntry(OutputBuffer& out, R12Writer& writer, const std::string& table,
                const std::string& name, const TableEntry& entry) {
  TextEncoding& text = writer.text;
  if (!WriteTextGroup(out, 0, table) || !WriteTextGroup(out, 2, name) ||
      !WriteIntegerGroup(out, 70, entry.flags)) {
    return false;
  }
  if (table == "LTYPE") {
    if (!WriteTextGroup(out, 3, OutputText(text, entry.description)) ||
        !WriteIntegerGroup(out, 72, 65) ||
        !WriteIntegerGroup(out, 73, static_cast<long>(entry.dashes.size())) ||
        !WriteRealGroup(out, 40, entry.pattern_length)) {
      return false;
    }
    for (long double dash : entry.dashes) {
      if (!WriteRealGroup(out, 49, dash)) return false;
    }
    return true;
  }
  if (table == "LAYER") {
    return WriteIntegerGroup(out, 62, entry.colour) &&
           WriteTextGroup(out, 6, WrittenName(writer, kLinetypeName, entry.linetype));
  }
  return WriteRealGroup(out, 40, entry.height) && WriteRealGroup(out, 41, entry.width) &&
         WriteRealGroup(out, 50, entry.oblique) && WriteRealGroup(out, 42, entry.last_height) &&
         WriteIntegerGroup(out, 71, entry.generation) &&
         WriteTextGroup(out, 3, OutputText(text, entry.font)) &&
         WriteTextGroup(out, 4, OutputText(text, entry.big_font));
}

TableEntry MadeEntry(const std::string& name, const std::string& description = "") {
  TableEntry entry;
  entry.name = name;
  entry.description = description;
  return entry;
}

// Names are compared as written: two spellings of one name in the input
// (a character and its \U+ escape) are one entry.
RunError WriteTable(OutputBuffer& out, R12Writer& writer, NameKind kind, const std::string& table,
                    const std::vector<TableEntry>& given, const std::set<std::string>& used,
                    bool skip_by_names, const TableEntry& always) {
  std::vector<std::pair<std::string, const TableEntry*>> entries;
  std::set<std::string> names;
  std::vector<TableEntry> added;
  // The name as written, or nothing when an entry had it already.
  const auto take = [&](const std::string& name) -> std::optional<std::string> {
    std::string written = WrittenName(writer, kind, name);
    if (!names.insert(BlockKey(written)).second) return std::nullopt;
    return written;
  };
  for (const TableEntry& entry : given) {
    if (skip_by_names && IsByName(entry.name)) continue;
    if (std::optional<std::string> name = take(entry.name)) entries.emplace_back(*name, &entry);
  }
  if (take(always.name)) added.push_back(always);
  for (const std::string& name : used) {
    if (skip_by_names && IsByName(name)) continue;
    if (take(name)) added.push_back(MadeEntry(name));
  }
  for (const TableEntry& entry : added) {
    entries.emplace_back(WrittenName(writer, kind, entry.name), &entry);
  }
  if (!WriteTextGroup(out, 0, "TABLE") || !WriteTextGroup(out, 2, table) ||
      !WriteIntegerGroup(out, 70, static_cast<long>(entries.size()))) {
    return out.error;
  }
  for (const auto& [name, entry] : entries) {
    if (!WriteEntry(out, writer, table, name, *entry)) return out.error;
  }
  if (!WriteTextGroup(out, 0, "ENDTAB")) return out.error;
  return {};
}

}  // namespace

RunError ReadTablesSection(GroupReader& reader, CarriedTables* tables) {
  Entity entity;
  std::vector<TableEntry>* current = nullptr;
  std::string table;
  for (;;) {
    if (!ReadEntity(reader, &entity)) {
      return EndsInside(reader, "the TABLES section");
    }
    if (entity.type == "ENDSEC") return {};
    if (entity.type == "TABLE") {
      table = TextOf(entity, 2);
      current = table == "LTYPE"   ? &tables->linetypes
                : table == "LAYER" ? &tables->layers
                : table == "STYLE" ? &tables->styles
                                   : nullptr;
    } else if (entity.type == "ENDTAB") {
      current = nullptr;
    } else if (current != nullptr) {
      TableEntry entry;
      if (RunError error = ParseEntry(table, entity, reader.in->file->name, &entry); !error.ok()) {
        return error;
      }
      current->push_back(std::move(entry));
    }
  }
}

void ReserveR12Names(R12Writer& writer, const CarriedTables& tables) {
  const std::pair<NameKind, const std::vector<TableEntry>*> kinds[] = {
      {kLayerName, &tables.layers},
      {kLinetypeName, &tables.linetypes},
      {kStyleName, &tables.styles}};
  for (const auto& [kind, entries] : kinds) {
    // The names R12 takes as they are first, so that they stay so.
    for (const bool as_is : {true, false}) {
      for (const TableEntry& entry : *entries) {
        const std::string decoded = DecodeText(writer.text, entry.name);
        const bool valid =
            decoded.size() <= 31 && std::all_of(decoded.begin(), decoded.end(), [](char c) {
              return std::isalnum(static_cast<unsigned char>(c)) || c == '$' || c == '-' ||
                     c == '_';
            });
        if (valid == as_is) (void)WrittenName(writer, kind, entry.name);
      }
    }
  }
}

RunError WriteR12Preamble(OutputBuffer& out, const CarriedTables& tables, R12Writer& writer) {
  TextEncoding& text = writer.text;
  if (!WriteTextGroup(out, 0, "SECTION") || !WriteTextGroup(out, 2, "HEADER") ||
      !WriteTextGroup(out, 9, "$ACADVER") || !WriteTextGroup(out, 1, "AC1009") ||
      !WriteTextGroup(out, 9, "$DWGCODEPAGE") || !WriteTextGroup(out, 3, text.output_page) ||
      !WriteTextGroup(out, 9, "$EXTMIN") || !WriteRawPoint(out, 10, writer.min) ||
      !WriteTextGroup(out, 9, "$EXTMAX") || !WriteRawPoint(out, 10, writer.max) ||
      !WriteTextGroup(out, 0, "ENDSEC") || !WriteTextGroup(out, 0, "SECTION") ||
      !WriteTextGroup(out, 2, "TABLES")) {
    return out.error;
  }
  RunError error = WriteTable(out, writer, kLinetypeName, "LTYPE", tables.linetypes,
                              writer.linetypes, true, MadeEntry("CONTINUOUS", "Solid line"));
  if (error.ok()) {
    error = WriteTable(out, writer, kLayerName, "LAYER", tables.layers, writer.layers, false,
                       MadeEntry("0"));
  }
  if (error.ok()) {
    error = WriteTable(out, writer, kStyleName, "STYLE", tables.styles, writer.styles, false,
                       MadeEntry("STANDARD"));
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
