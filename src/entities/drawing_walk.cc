#include "entities/drawing_walk.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "entities/curves.h"
#include "entities/true_colour.h"

namespace obl {
RunError StructureError(const std::string& file, uint64_t line, std::string what) {
  return ErrorAt(kErrorBadStructure, Operation::kPoint, file, line, std::move(what));
}

namespace {

// One block reference being drawn: its block, the cell being drawn and the
// next compound of the block's content. The walk keeps these on a stack of
// its own, so that a drawing's nesting never reaches the process's stack.
struct Expansion {
  const Compound* reference = nullptr;  // the INSERT, DIMENSION or ACAD_TABLE
  Placement where;                      // the reference's own, kept for an INSERT's attributes
  const Block* block = nullptr;
  // A MINSERT's cells, row by row; one cell for everything else, placed at
  // place.
  int rows = 1, columns = 1, row = 0, column = 0;
  Affine ocs, turn, shape, place;
  Point4 at;
  long double column_gap = 0, row_gap = 0;
  bool grid = false;
  size_t next = 0;  // the next compound of the block's content in this cell
  Placement inner;  // the cell's placement
};

using WalkStack = std::vector<Expansion>;

// The placement of the expansion's current cell.
Affine CellPlace(const Expansion& x) {
  if (!x.grid) return x.place;
  // A MINSERT's cells are spaced along the turned axes, unscaled.
  const Point4 offset = ApplyToVector(x.turn, {x.column * x.column_gap, x.row * x.row_gap, 0, 0});
  return Compose(
      x.ocs,
      Compose(Translation(x.at.x + offset.x, x.at.y + offset.y, x.at.z + offset.z), x.shape));
}

uint64_t Sum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t Product(uint64_t a, uint64_t b) {
  return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

// A value of the block reference e itself that is no number leaves it out
// (with its block and, for an INSERT, its attributes); any other error
// stands (a limit or a loop of blocks is 107 and stops the walk).
RunError LeaveOutIfOwn(DrawingWalk& walk, const Entity& e, RunError error) {
  if (error.code != kErrorBadNumber) return error;
  LeaveOutBad(walk.counts, e.type, error);
  return {};
}

enum class Reference { kNone, kInsert, kOther };

Reference ReferenceOf(const std::string& type) {
  if (type == "INSERT") return Reference::kInsert;
  if (type == "DIMENSION" || type == "ARC_DIMENSION" || type == "LARGE_RADIAL_DIMENSION" ||
      type == "ACAD_TABLE") {
    return Reference::kOther;
  }
  return Reference::kNone;
}

// An INSERT's cells (a MINSERT's columns × rows, at least one each). A
// count that is no number is taken as 1: such an INSERT is left out when
// it is met, so the count errs high, and a loop through it is still found.
uint64_t CellsOf(const std::string& file, const Entity& e) {
  int columns = 1, rows = 1;
  if (!IntegerOf(file, e, 70, 1, &columns).ok()) columns = 1;
  if (!IntegerOf(file, e, 71, 1, &rows).ok()) rows = 1;
  return static_cast<uint64_t>(std::max(columns, 1)) * static_cast<uint64_t>(std::max(rows, 1));
}

// Error 107 for the reference at that closes a loop of blocks; keys holds
// the keys of the blocks open, outermost first.
RunError LoopError(const DrawingWalk& walk, const Entity& at,
                   const std::vector<std::string>& keys) {
  const std::string name = TextOf(at, 2);
  const std::string key = BlockKey(name);
  const auto first = std::find(keys.begin(), keys.end(), key);
  // A long loop is shown by its ends.
  constexpr ptrdiff_t kShownEnds = 5;
  std::string chain;
  for (auto it = first; it != keys.end(); ++it) {
    if (it - first == kShownEnds && keys.end() - it > kShownEnds) {
      chain += "... -> ";
      it = keys.end() - kShownEnds - 1;
      continue;
    }
    chain += "\"" + ShownText(*walk.text, *it) + "\" -> ";
  }
  return StructureError(walk.file, at.line,
                        "block \"" + ShownText(*walk.text, name) + "\" inserts itself (" + chain +
                            "\"" + ShownText(*walk.text, key) + "\")");
}

// How many entities drawing block brings to the sink (an entity with its
// vertices or attributes, each one; the blocks it inserts times their
// cells; at most UINT64_MAX), found once for every block it reaches, on a
// stack of its own. A block that inserts itself, by way of others too, is
// error 107 at the INSERT that closes the loop (named by reference).
RunError BlockSize(DrawingWalk& walk, const Block* block, uint64_t* size) {
  if (const auto known = walk.block_sizes.find(block); known != walk.block_sizes.end()) {
    *size = known->second;
    return {};
  }
  struct Frame {
    const Block* block;
    size_t next = 0;
    uint64_t sum = 0;
    uint64_t cells = 1, attributes = 0;  // of the reference that opened it
  };
  std::vector<Frame> frames{{block}};
  std::vector<std::string> keys{BlockKey(block->name)};
  std::unordered_set<const Block*> open{block};
  for (;;) {
    Frame& top = frames.back();
    if (top.next == top.block->content.size()) {
      const Frame done = top;
      walk.block_sizes[done.block] = done.sum;
      open.erase(done.block);
      frames.pop_back();
      keys.pop_back();
      if (frames.empty()) {
        *size = done.sum;
        return {};
      }
      frames.back().sum =
          Sum(frames.back().sum, Sum(Product(done.cells, done.sum), done.attributes));
      continue;
    }
    const Compound& part = top.block->content[top.next++];
    const std::string& type = part.head.type;
    if (type == "ATTDEF") continue;  // a template, not drawn
    const Reference kind = ReferenceOf(type);
    if (kind == Reference::kNone) {
      top.sum = Sum(top.sum, 1 + part.parts.count);
      continue;
    }
    const uint64_t attributes = kind == Reference::kInsert ? part.parts.count : 0;
    const uint64_t cells = kind == Reference::kInsert ? CellsOf(walk.file, part.head) : 1;
    const Block* inner = FindBlock(*walk.blocks, TextOf(part.head, 2));
    if (inner == nullptr) {
      top.sum = Sum(top.sum, attributes);
      continue;
    }
    if (const auto known = walk.block_sizes.find(inner); known != walk.block_sizes.end()) {
      top.sum = Sum(top.sum, Sum(Product(cells, known->second), attributes));
      continue;
    }
    if (open.count(inner) != 0) return LoopError(walk, part.head, keys);
    open.insert(inner);
    keys.push_back(BlockKey(inner->name));
    frames.push_back({inner, 0, 0, cells, attributes});
  }
}

// Whether the reference of x, the stack's last frame, is drawn: error 107
// when the entities it brings, with those the model space's references
// brought before, pass walk.max_entities (checked for references of the
// model space: those in blocks are counted in them); false, and nothing
// to draw, when its block draws nothing.
RunError Admit(DrawingWalk& walk, const WalkStack& stack, const Expansion& x, bool* drawn) {
  uint64_t size = 0;
  if (RunError error = BlockSize(walk, x.block, &size); !error.ok()) return error;
  *drawn = size != 0;
  if (stack.size() > 1) return {};
  const Entity& e = x.reference->head;
  const uint64_t cells = x.grid ? static_cast<uint64_t>(x.columns) * x.rows : 1;
  const uint64_t brought = Sum(Product(cells, size), x.grid ? x.reference->parts.count : 0);
  const uint64_t total = Sum(walk.from_blocks, brought);
  if (total > walk.max_entities) {
    auto count = [](uint64_t n) {
      return (n == UINT64_MAX ? "more than " : "") + std::to_string(n);
    };
    std::string what = e.type + " of block \"" + ShownText(*walk.text, TextOf(e, 2)) +
                       "\" would draw " + count(brought) + " entities";
    if (walk.from_blocks > 0) what += ", " + count(total) + " with the blocks drawn before";
    return StructureError(
        walk.file, e.line,
        what + ", beyond the limit of " + std::to_string(walk.max_entities) + " (--max-entities)");
  }
  walk.from_blocks = total;
  return {};
}

// Starts drawing the block of the stack's last frame, made ready by the
// caller (it is made in place: a frame is large), unless it draws nothing
// (*started false; the frame is taken off again, as on an error).
RunError Enter(DrawingWalk& walk, WalkStack& stack, bool* started) {
  Expansion& x = stack.back();
  *started = false;
  if (RunError error = Admit(walk, stack, x, started); !error.ok() || !*started) {
    stack.pop_back();
    return error;
  }
  x.inner.to_world = CellPlace(x);
  x.inner.in_block = true;
  x.inner.line = x.reference->head.line;
  ++walk.counts->blocks_expanded;
  return {};
}

// Draws an INSERT's attributes, each where the INSERT is drawn.
RunError DrawAttributes(DrawingWalk& walk, const Compound& c, const Placement& where) {
  Compound attribute;
  for (PackedCursor at; UnpackEntity(c.parts, &at, &attribute.head);) {
    if (RunError error = walk.sink->Draw(attribute, where); !error.ok()) return error;
  }
  return {};
}

// An INSERT (a MINSERT's cells too): its block's content placed in each
// cell, then its attributes, which are drawn at once when there is no
// block to draw (one that is not defined, left out and counted, or one
// that draws nothing). A value of its own that is no number leaves it out
// whole, attributes and all.
RunError StartInsert(DrawingWalk& walk, WalkStack& stack, const Compound& c, const Placement& where,
                     EntityLook&& look) {
  const Entity& e = c.head;
  const std::string& file = walk.file;
  const Block* block = FindBlock(*walk.blocks, TextOf(e, 2));
  if (block == nullptr) {
    LeaveOut(walk.counts, "INSERT", "its block is not defined", "their blocks are not defined");
    return DrawAttributes(walk, c, where);
  }
  Expansion& x = stack.emplace_back();
  x.reference = &c;
  if (c.parts.count != 0) x.where = where;
  x.block = block;
  x.inner.look = std::move(look);
  x.grid = true;
  long double sx = 1, sy = 1, sz = 1, rotation = 0;
  RunError error = OcsOf(file, e, where, &x.ocs);
  if (error.ok()) error = PointOf(file, e, 10, 0, &x.at);
  if (error.ok()) error = RealOf(file, e, 41, 1, &sx);
  if (error.ok()) error = RealOf(file, e, 42, 1, &sy);
  if (error.ok()) error = RealOf(file, e, 43, 1, &sz);
  if (error.ok()) error = RealOf(file, e, 50, 0, &rotation);
  if (error.ok()) error = IntegerOf(file, e, 70, 1, &x.columns);
  if (error.ok()) error = IntegerOf(file, e, 71, 1, &x.rows);
  if (error.ok()) error = RealOf(file, e, 44, 0, &x.column_gap);
  if (error.ok()) error = RealOf(file, e, 45, 0, &x.row_gap);
  if (!error.ok()) {
    stack.pop_back();
    return LeaveOutIfOwn(walk, e, error);
  }
  x.columns = std::max(x.columns, 1);
  x.rows = std::max(x.rows, 1);
  x.turn = RotationAboutZ(rotation);
  x.shape = Compose(x.turn, Compose(Scaling(sx, sy, sz),
                                    Translation(-block->base.x, -block->base.y, -block->base.z)));
  bool started = false;
  error = Enter(walk, stack, &started);
  if (error.ok() && !started) error = DrawAttributes(walk, c, where);
  return error;
}

// A table (ACAD_TABLE) is drawn from its block (2), as an INSERT of it at 10
// turned to the direction 11, unscaled: its cells' lines and texts.
RunError StartTable(DrawingWalk& walk, WalkStack& stack, const Compound& c, const Placement& where,
                    EntityLook&& look) {
  const Entity& e = c.head;
  const Block* block = FindBlock(*walk.blocks, TextOf(e, 2));
  if (block == nullptr) {
    LeaveOut(walk.counts, e.type, "its block is not defined", "their blocks are not defined");
    return {};
  }
  Affine ocs, own;
  Point4 at, direction;
  RunError error = OcsOf(walk.file, e, where, &ocs);
  if (error.ok()) error = OcsOf(walk.file, e, Placement{}, &own);
  if (error.ok()) error = PointOf(walk.file, e, 10, 0, &at);
  if (error.ok()) error = PointOf(walk.file, e, 11, 0, &direction);
  if (!error.ok()) return LeaveOutIfOwn(walk, e, error);
  // The direction is given in the block's world: its angle is read in the
  // table's own OCS.
  const long double along_x =
      own.r[0][0] * direction.x + own.r[1][0] * direction.y + own.r[2][0] * direction.z;
  const long double along_y =
      own.r[0][1] * direction.x + own.r[1][1] * direction.y + own.r[2][1] * direction.z;
  const bool given = FindGroup(e, 11) != nullptr && (along_x != 0 || along_y != 0);
  const long double rotation = given ? std::atan2(along_y, along_x) * (180 / kPi) : 0;
  Expansion& x = stack.emplace_back();
  x.reference = &c;
  x.block = block;
  x.inner.look = std::move(look);
  x.place =
      Compose(ocs, Compose(Translation(at.x, at.y, at.z),
                           Compose(RotationAboutZ(rotation),
                                   Translation(-block->base.x, -block->base.y, -block->base.z))));
  bool started = false;
  return Enter(walk, stack, &started);
}

RunError StartDimension(DrawingWalk& walk, WalkStack& stack, const Compound& c,
                        const Placement& where, EntityLook&& look) {
  const Entity& e = c.head;
  const Block* block = FindBlock(*walk.blocks, TextOf(e, 2));
  if (block == nullptr) {
    LeaveOut(walk.counts, "DIMENSION", "its block is not defined", "their blocks are not defined");
    return {};
  }
  // The block is drawn where it stands, moved by the insertion point (12)
  // when the dimension has one.
  Expansion& x = stack.emplace_back();
  x.reference = &c;
  x.block = block;
  x.inner.look = std::move(look);
  x.place = where.to_world;
  if (FindGroup(e, 12) != nullptr) {
    Affine ocs;
    Point4 at;
    RunError error = OcsOf(walk.file, e, Placement{}, &ocs);
    if (error.ok()) error = PointOf(walk.file, e, 12, 0, &at);
    if (!error.ok()) {
      stack.pop_back();
      return LeaveOutIfOwn(walk, e, error);
    }
    const Point4 moved = ApplyToVector(ocs, at);
    x.place = Compose(where.to_world, Translation(moved.x, moved.y, moved.z));
  }
  bool started = false;
  return Enter(walk, stack, &started);
}

// One compound met in the model space or in a block: drawn through the
// sink, or a block reference started on the stack.
RunError Visit(DrawingWalk& walk, WalkStack& stack, const Compound& compound,
               const Placement& outer) {
  const Entity& e = compound.head;
  // A point that cannot be placed is named by its entity's line. A copy:
  // outer may be on the stack, which a reference below makes grow.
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
  if (dimension) return StartDimension(walk, stack, compound, where, std::move(look));
  if (table) return StartTable(walk, stack, compound, where, std::move(look));
  return StartInsert(walk, stack, compound, where, std::move(look));
}

// Draws what the stack holds, to its end.
RunError Unwind(DrawingWalk& walk, WalkStack& stack) {
  while (!stack.empty()) {
    Expansion& top = stack.back();
    if (top.next < top.block->content.size()) {
      const Compound& part = top.block->content[top.next++];
      // Visit copies the placement before it pushes a frame (which may
      // move top).
      if (RunError error = Visit(walk, stack, part, top.inner); !error.ok()) return error;
      continue;
    }
    if (top.grid && (top.column + 1 < top.columns || top.row + 1 < top.rows)) {
      if (++top.column == top.columns) top.column = 0, ++top.row;
      top.inner.to_world = CellPlace(top);
      top.next = 0;
      ++walk.counts->blocks_expanded;
      continue;
    }
    const Compound& reference = *top.reference;
    if (reference.head.type != "INSERT" || reference.parts.count == 0) {
      stack.pop_back();
      continue;
    }
    const Placement where = std::move(top.where);
    stack.pop_back();
    if (RunError error = DrawAttributes(walk, reference, where); !error.ok()) return error;
  }
  return {};
}

// Draws one compound and all it brings, on stack (empty before and after).
RunError WalkWith(DrawingWalk& walk, WalkStack& stack, const Compound& compound,
                  const Placement& where) {
  RunError error = Visit(walk, stack, compound, where);
  if (error.ok()) error = Unwind(walk, stack);
  stack.clear();
  return error;
}

RunError ReadEntitiesSection(GroupReader& reader, DrawingWalk& walk) {
  Compound compound;
  // One stack for the section, so that its room is made once.
  WalkStack stack;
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
    if (RunError error = WalkWith(walk, stack, compound, top); !error.ok()) return error;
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
  // A negative colour is a layer turned off: its magnitude, read before it
  // is negated (-2147483648 has none in an int).
  if (colour < -256 || colour > 256) colour = 256;
  colour = std::abs(colour);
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
    sweep = AngleDifference(start, end, 360);
    if (sweep <= 0) sweep += 360;
    // A start of many turns is its angle, not its rounding.
    start = std::fmod(start, 360.0L);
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
  WalkStack stack;
  return WalkWith(walk, stack, compound, outer);
}

RunError WalkDrawing(LineReader& in, CarriedTables* tables, BlockTable* blocks, EntitySink& sink,
                     EntityCounts* counts, bool open_end, TextEncoding* text,
                     uint64_t max_entities) {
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
  walk.max_entities = max_entities;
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
