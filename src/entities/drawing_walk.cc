#include "entities/drawing_walk.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

#include "entities/true_colour.h"

namespace obl {
RunError StructureError(const std::string& file, uint64_t line, std::string what) {
  return ErrorAt(kErrorBadStructure, Operation::kPoint, file, line, std::move(what));
}

namespace {

// The block's content drawn with to_world as its placement.
RunError WalkBlock(DrawingWalk& walk, const Block& block, const Affine& to_world,
                   const EntityLook& look, const Placement& where) {
  Placement inner;
  inner.to_world = to_world;
  inner.look = look;
  inner.in_block = true;
  inner.line = where.line;
  ++walk.counts->blocks_expanded;
  for (const Compound& part : block.content) {
    if (RunError error = WalkCompound(walk, part, inner); !error.ok()) return error;
  }
  return {};
}

// A value of the block reference e itself that is no number leaves it out
// (with its block); any other error stands.
RunError LeaveOutIfOwn(DrawingWalk& walk, const Entity& e, RunError error) {
  if (error.code != kErrorBadNumber) return error;
  LeaveOutBad(walk.counts, e.type, error);
  return {};
}

constexpr size_t kMaxBlockNesting = 1000;

// Finds the block and guards against a block that inserts itself.
RunError EnterBlock(DrawingWalk& walk, const Entity& e, const Block** block) {
  const std::string name = TextOf(e, 2);
  *block = FindBlock(*walk.blocks, name);
  if (*block == nullptr) return {};
  const std::string key = BlockKey(name);
  std::vector<std::string>& expanding = walk.expanding;
  if (std::find(expanding.begin(), expanding.end(), key) != expanding.end()) {
    std::string chain;
    for (auto it = std::find(expanding.begin(), expanding.end(), key); it != expanding.end();
         ++it) {
      chain += "\"" + ShownText(*walk.text, *it) + "\" -> ";
    }
    return StructureError(walk.file, e.line,
                          "block \"" + ShownText(*walk.text, name) + "\" inserts itself (" + chain +
                              "\"" + ShownText(*walk.text, key) + "\")");
  }
  // Each level is a few frames of this process's stack.
  if (expanding.size() >= kMaxBlockNesting) {
    return StructureError(walk.file, e.line,
                          "blocks nested more than " + std::to_string(kMaxBlockNesting) + " deep");
  }
  expanding.push_back(key);
  return {};
}

RunError WalkInsert(DrawingWalk& walk, const Compound& c, const Placement& where,
                    const EntityLook& look) {
  const Entity& e = c.head;
  const std::string& file = walk.file;
  const Block* block = nullptr;
  RunError error = EnterBlock(walk, e, &block);
  if (!error.ok()) return error;
  if (block != nullptr) {
    Affine ocs;
    Point4 at;
    long double sx = 1, sy = 1, sz = 1, rotation = 0, column_gap = 0, row_gap = 0;
    int columns = 1, rows = 1;
    error = OcsOf(file, e, where, &ocs);
    if (error.ok()) error = PointOf(file, e, 10, 0, &at);
    if (error.ok()) error = RealOf(file, e, 41, 1, &sx);
    if (error.ok()) error = RealOf(file, e, 42, 1, &sy);
    if (error.ok()) error = RealOf(file, e, 43, 1, &sz);
    if (error.ok()) error = RealOf(file, e, 50, 0, &rotation);
    if (error.ok()) error = IntegerOf(file, e, 70, 1, &columns);
    if (error.ok()) error = IntegerOf(file, e, 71, 1, &rows);
    if (error.ok()) error = RealOf(file, e, 44, 0, &column_gap);
    if (error.ok()) error = RealOf(file, e, 45, 0, &row_gap);
    if (!error.ok()) {
      walk.expanding.pop_back();
      return LeaveOutIfOwn(walk, e, error);
    }
    const Affine turn = RotationAboutZ(rotation);
    const Affine shape = Compose(
        turn,
        Compose(Scaling(sx, sy, sz), Translation(-block->base.x, -block->base.y, -block->base.z)));
    for (int row = 0; row < std::max(rows, 1) && error.ok(); ++row) {
      for (int column = 0; column < std::max(columns, 1) && error.ok(); ++column) {
        // A MINSERT's cells are spaced along the turned axes, unscaled.
        const Point4 offset = ApplyToVector(turn, {column * column_gap, row * row_gap, 0, 0});
        const Affine place = Compose(
            ocs, Compose(Translation(at.x + offset.x, at.y + offset.y, at.z + offset.z), shape));
        error = WalkBlock(walk, *block, place, look, where);
      }
    }
    walk.expanding.pop_back();
    if (!error.ok()) return error;
  } else {
    LeaveOut(walk.counts, "INSERT", "its block is not defined", "their blocks are not defined");
  }
  Compound attribute;
  for (PackedCursor at; UnpackEntity(c.parts, &at, &attribute.head);) {
    if (error = walk.sink->Draw(attribute, where); !error.ok()) return error;
  }
  return {};
}

// A table (ACAD_TABLE) is drawn from its block (2), as an INSERT of it at 10
// turned to the direction 11, unscaled: its cells' lines and texts.
RunError WalkTable(DrawingWalk& walk, const Entity& e, const Placement& where,
                   const EntityLook& look) {
  const Block* block = nullptr;
  RunError error = EnterBlock(walk, e, &block);
  if (!error.ok()) return error;
  if (block == nullptr) {
    LeaveOut(walk.counts, e.type, "its block is not defined", "their blocks are not defined");
    return {};
  }
  Affine ocs, own;
  Point4 at, direction;
  error = OcsOf(walk.file, e, where, &ocs);
  if (error.ok()) error = OcsOf(walk.file, e, Placement{}, &own);
  if (error.ok()) error = PointOf(walk.file, e, 10, 0, &at);
  if (error.ok()) error = PointOf(walk.file, e, 11, 0, &direction);
  if (error.ok()) {
    // The direction is given in the block's world: its angle is read in
    // the table's own OCS.
    const long double along_x =
        own.r[0][0] * direction.x + own.r[1][0] * direction.y + own.r[2][0] * direction.z;
    const long double along_y =
        own.r[0][1] * direction.x + own.r[1][1] * direction.y + own.r[2][1] * direction.z;
    const bool given = FindGroup(e, 11) != nullptr && (along_x != 0 || along_y != 0);
    const long double rotation = given ? std::atan2(along_y, along_x) * (180 / kPi) : 0;
    const Affine place =
        Compose(ocs, Compose(Translation(at.x, at.y, at.z),
                             Compose(RotationAboutZ(rotation),
                                     Translation(-block->base.x, -block->base.y, -block->base.z))));
    error = WalkBlock(walk, *block, place, look, where);
  } else {
    error = LeaveOutIfOwn(walk, e, error);
  }
  walk.expanding.pop_back();
  return error;
}

RunError WalkDimension(DrawingWalk& walk, const Entity& e, const Placement& where,
                       const EntityLook& look) {
  const Block* block = nullptr;
  RunError error = EnterBlock(walk, e, &block);
  if (!error.ok()) return error;
  if (block == nullptr) {
    LeaveOut(walk.counts, "DIMENSION", "its block is not defined", "their blocks are not defined");
    return {};
  }
  // The block is drawn where it stands, moved by the insertion point (12)
  // when the dimension has one.
  Affine place = where.to_world;
  if (FindGroup(e, 12) != nullptr) {
    Affine ocs;
    Point4 at;
    error = OcsOf(walk.file, e, Placement{}, &ocs);
    if (error.ok()) error = PointOf(walk.file, e, 12, 0, &at);
    if (error.ok()) {
      const Point4 moved = ApplyToVector(ocs, at);
      place = Compose(where.to_world, Translation(moved.x, moved.y, moved.z));
    }
  }
  if (error.ok()) {
    error = WalkBlock(walk, *block, place, look, where);
  } else {
    error = LeaveOutIfOwn(walk, e, error);
  }
  walk.expanding.pop_back();
  return error;
}

RunError ReadEntitiesSection(GroupReader& reader, DrawingWalk& walk) {
  Compound compound;
  for (;;) {
    const LooseGroup* next = PeekGroup(reader);
    if (next == nullptr) {
      if (walk.open_end && reader.error.ok()) return {};
      return EndsInside(reader, "the ENTITIES section");
    }
    if (next->code == 0 && TrimmedValue(next->value) == "ENDSEC") {
      Entity end;
      return ReadEntity(reader, &end) ? RunError{} : reader.error;
    }
    if (!ReadCompound(reader, &compound)) {
      if (walk.open_end && reader.error.ok()) return {};
      return EndsInside(reader, "the ENTITIES section");
    }
    ++walk.counts->entities_read;
    int space = 0;
    if (RunError error = IntegerOf(walk.file, compound.head, 67, 0, &space); !error.ok()) {
      if (error = LeaveOutIfOwn(walk, compound.head, error); !error.ok()) return error;
      continue;
    }
    if (space == 1) {
      LeaveOut(walk.counts, "paper-space entity", "only model space is drawn");
      continue;
    }
    Placement top;
    top.line = compound.head.line;
    top.look.colour = 0;
    top.look.linetype = "BYBLOCK";
    if (RunError error = WalkCompound(walk, compound, top); !error.ok()) return error;
  }
}

// The value of the header variable name (its first group after the 9),
// empty without one.
std::string HeaderText(const Entity& header, std::string_view name) {
  bool in = false;
  for (const Group& g : header.groups) {
    if (g.code == 9) {
      in = TrimmedValue(header.Value(g)) == name;
    } else if (in) {
      return std::string(TrimmedValue(header.Value(g)));
    }
  }
  return "";
}

RunError SkipSection(GroupReader& reader, const std::string& section) {
  Entity entity;
  for (;;) {
    if (!ReadEntity(reader, &entity)) return EndsInside(reader, "the " + section + " section");
    if (entity.type == "ENDSEC") return {};
  }
}

}  // namespace

bool IsEntityFault(const RunError& error) {
  return error.code == kErrorBadNumber || error.code == kErrorBadStructure;
}

void LeaveOutBad(EntityCounts* counts, const std::string& type, const RunError& fault) {
  // Every unreadable value is one fault, told by the first one's words.
  const bool number = fault.code == kErrorBadNumber;
  BadEntities& bad =
      counts->bad[{PrintableText(type), number ? "a value that is not a number" : fault.what}];
  if (bad.count++ == 0) {
    bad.first_line = fault.line;
    if (number) bad.first_what = fault.what;
  }
}

std::string DescribeBadEntities(const EntityCounts& counts) {
  std::string text;
  for (const auto& [key, bad] : counts.bad) {
    if (!text.empty()) text += "; ";
    text += std::to_string(bad.count) + " " + key.first + " left out: " + key.second + " (" +
            (bad.count == 1 ? "line " : "the first at line ") + std::to_string(bad.first_line) +
            (bad.first_what.empty() ? "" : ": " + bad.first_what) + ")";
  }
  return text;
}

void LeaveOut(EntityCounts* counts, const std::string& what, const std::string& reason,
              const std::string& reasons) {
  LeftOut& left = counts->left_out[PrintableText(what)];
  ++left.count;
  left.reason = reason;
  left.reasons = reasons.empty() ? reason : reasons;
}

RunError LookOf(const std::string& file, const Entity& e, const Placement& where,
                EntityLook* look) {
  look->layer = TextOf(e, 8, "0");
  if (look->layer.empty()) look->layer = "0";
  if (where.in_block && look->layer == "0") look->layer = where.look.layer;
  int colour = 256;
  if (RunError error = IntegerOf(file, e, 62, 256, &colour); !error.ok()) return error;
  if (FindGroup(e, 62) == nullptr) {
    if (const Group* rgb = FindGroup(e, 420)) {
      int value = 0;
      if (RunError error = ReadInteger(file, e, *rgb, &value); !error.ok()) return error;
      colour = NearestAci(static_cast<uint32_t>(value) & 0xFFFFFF);
    }
  }
  colour = std::abs(colour);
  if (colour > 256) colour = 256;
  if (where.in_block && colour == 0) colour = where.look.colour;
  look->colour = colour;
  look->linetype = TextOf(e, 6);
  const std::string key = BlockKey(look->linetype);
  if (key == "BYLAYER") look->linetype.clear();
  if (where.in_block && key == "BYBLOCK") look->linetype = where.look.linetype;
  return {};
}

RunError OcsOf(const std::string& file, const Entity& e, const Placement& where, Affine* m) {
  Point4 n;
  if (RunError error = PointOf(file, e, 210, 1, &n); !error.ok()) return error;
  if (FindGroup(e, 210) == nullptr && FindGroup(e, 220) == nullptr) n = {0, 0, 1, 0};
  *m = Compose(where.to_world, OcsToWorld(n.x, n.y, n.z));
  return {};
}

void CirclePoints(const Point4& centre, long double radius, long double start, long double end,
                  bool arc, const Affine& m, std::vector<Point4>* points) {
  long double sweep = 360;
  if (arc) {
    sweep = std::fmod(end - start, 360.0L);
    if (sweep <= 0) sweep += 360;
  } else {
    start = 0;
  }
  // A sweep a hair over a whole number of steps (180.00000000000001°, read
  // in 80 bits) gets no extra sliver of a segment.
  const int segments = std::max(1, static_cast<int>(std::ceil(sweep / 5 - 1e-9L)));
  points->clear();
  const int count = arc ? segments + 1 : segments;
  for (int i = 0; i < count; ++i) {
    const long double angle = (start + sweep * i / segments) * (kPi / 180);
    const Point4 local{centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle),
                       centre.z, 1};
    points->push_back(Apply(m, local));
  }
}

RunError WalkCompound(DrawingWalk& walk, const Compound& compound, const Placement& outer) {
  const Entity& e = compound.head;
  // A point that cannot be placed is named by its entity's line.
  Placement where = outer;
  where.line = e.line;
  const std::string& type = e.type;
  // Definitions inside blocks are templates, not drawn.
  if (type == "ATTDEF" && where.in_block) return {};
  const bool dimension =
      type == "DIMENSION" || type == "ARC_DIMENSION" || type == "LARGE_RADIAL_DIMENSION";
  const bool table = type == "ACAD_TABLE";
  if (type != "INSERT" && !dimension && !table) return walk.sink->Draw(compound, where);
  EntityLook look;
  if (RunError error = LookOf(walk.file, e, where, &look); !error.ok()) {
    return LeaveOutIfOwn(walk, e, error);
  }
  if (dimension) return WalkDimension(walk, e, where, look);
  if (table) return WalkTable(walk, e, where, look);
  return WalkInsert(walk, compound, where, look);
}

RunError WalkDrawing(LineReader& in, CarriedTables* tables, BlockTable* blocks, EntitySink& sink,
                     EntityCounts* counts, bool open_end, TextEncoding* text) {
  GroupReader reader;
  InitGroupReader(&reader, &in);
  std::optional<TextEncoding> own_text;
  if (text == nullptr) text = &own_text.emplace();
  DrawingWalk walk;
  walk.file = in.file->name;
  walk.text = text;
  walk.blocks = blocks;
  walk.sink = &sink;
  walk.counts = counts;
  walk.open_end = open_end;
  Entity entity;
  RunError error;
  while (error.ok()) {
    if (!ReadEntity(reader, &entity)) {
      error = reader.error;
      break;  // a drawing may end after any section without its EOF
    }
    if (entity.type == "EOF") break;
    if (entity.type != "SECTION") continue;
    const std::string name = TextOf(entity, 2);
    if (name == "TABLES") {
      error = ReadTablesSection(reader, tables);
    } else if (name == "BLOCKS") {
      error = ReadBlocksSection(reader, blocks);
      counts->block_bytes = blocks->bytes;
    } else if (name == "HEADER") {
      // Texts read before it would be read in another encoding.
      if (!counts->entities_found) {
        SetInputEncoding(walk.text, HeaderText(entity, "$ACADVER"),
                         HeaderText(entity, "$DWGCODEPAGE"));
      }
      sink.Header(entity);
      error = SkipSection(reader, name);
    } else if (name == "ENTITIES") {
      counts->entities_found = true;
      error = ReadEntitiesSection(reader, walk);
    } else {
      error = SkipSection(reader, name);
    }
  }
  return error;
}

}  // namespace obl
