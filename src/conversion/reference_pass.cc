#include "conversion/reference_pass.h"

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/drawing_notes.h"
#include "conversion/dxf_pass.h"
#include "conversion/pass_errors.h"
#include "conversion/sections.h"
#include "numbers/number_text.h"
#include "projection/point_kernel.h"

namespace obl {
namespace {

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlankOrTab(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrTab(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<int> GroupCode(std::string_view line) {
  std::string_view digits = TrimBlanks(line);
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// How many of the four lines that open the entity section (group 0,
// "SECTION", group 2, "ENTITIES") stand in a row once `line` follows
// `matched` of them. A group 0 code starts them again.
int StepSectionStart(int matched, std::string_view line) {
  const std::optional<int> code = GroupCode(line);
  const std::string_view name = TrimBlanks(line);
  const bool fits[4] = {code == 0, name == "SECTION", code == 2, name == "ENTITIES"};
  if (fits[matched]) return matched + 1;
  return code == 0 ? 1 : 0;
}

// The coordinate of a value line into *value: the token after any leading
// blanks and control bytes, ended by a blank or a tab.
TokenStatus ReadCoordinate(std::string_view line, std::string_view* token, long double* value) {
  size_t first = 0;
  while (first < line.size() && static_cast<unsigned char>(line[first]) <= ' ') ++first;
  size_t last = first;
  while (last < line.size() && !IsBlankOrTab(line[last])) ++last;
  *token = line.substr(first, last - first);
  if (token->empty()) return TokenStatus::kMalformed;
  if (token->size() > kMaxTokenChars) return TokenStatus::kTooLong;
  return ParseNumberTokenReference(*token, value);
}

// A value as the notes of drawing_notes.h see it: blanks and tabs around
// it left off, nothing when longer than 255 characters.
std::optional<std::string> NotedText(std::string_view line) {
  const std::string_view text = TrimBlanks(line);
  if (text.size() > 255) return std::nullopt;
  return std::string(text);
}

std::string InCapitals(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The notes of the pass (drawing_notes.h) taken from whole lines.
struct ReferenceNotes {
  explicit ReferenceNotes(TroubleCounts& trouble) : counts(trouble) {}
  TroubleCounts& counts;

  // Before the entities: where code and value lines stand. After them,
  // the blocks whose copy in plan view is wrong (EndBlocks).
  bool code_next = true;
  std::optional<int> code;
  std::set<std::string> blocks_with_geometry;

  // In the entities: the entity read last, its name and its groups (each
  // point as its X code's group with its three values), judged at its end;
  // and the 2D polyline whose vertices are being read.
  NotesSetup setup;
  bool keep_bounds = true;
  struct Group {
    int code;
    std::optional<std::string> value;
    long double point[3];
  };
  // Groups before the first group 0 make an entity without a name.
  std::optional<std::string> name;
  std::vector<Group> groups;
  bool in_entity = true;
  struct OpenPolyline {
    long double elevation, depth;
    bool wrong;
  };
  std::optional<OpenPolyline> polyline;

  static std::optional<long double> Number(const std::optional<std::string>& value) {
    long double number = 0;
    if (!value || ParseNumberTokenReference(*value, &number) != TokenStatus::kOk) {
      return std::nullopt;
    }
    return number;
  }

  // The last number of a group of this code, or `absent`.
  long double Last(int wanted, long double absent) const {
    long double found = absent;
    for (const Group& g : groups) {
      if (g.code != wanted) continue;
      if (const std::optional<long double> n = Number(g.value)) found = *n;
    }
    return found;
  }
  const Group* FirstPoint() const {
    for (const Group& g : groups) {
      if (g.code == 10) return &g;
    }
    return nullptr;
  }

  // Each block as read: its name (the first group 2 before its first
  // entity), whether it holds geometry, whether a number lifts it off z =
  // 0, and the blocks its INSERTs name.
  struct BlockRead {
    std::optional<std::string> name;
    bool entities = false, geometry = false, lifted = false;
    std::vector<std::string> inserted;
    bool insert_named = true;  // the entity read last is no INSERT still to name its block
  };
  std::optional<BlockRead> block_read;
  std::vector<BlockRead> blocks_read;

  void HeaderLine(std::string_view line) {
    if (code_next) {
      code = GroupCode(line);
      code_next = false;
      return;
    }
    code_next = true;
    const std::optional<std::string> value = NotedText(line);
    if (code == 0) {
      if (value == "BLOCK" || (block_read && (value == "ENDBLK" || value == "ENDSEC"))) {
        if (block_read) blocks_read.push_back(*block_read);
        block_read.reset();
        if (value == "BLOCK") block_read = BlockRead{};
        return;
      }
      if (!block_read) return;
      block_read->entities = true;
      if (value != "ATTDEF" && block_read->name) block_read->geometry = true;
      block_read->insert_named = value != "INSERT";
      return;
    }
    if (!block_read) return;
    if (code == 2 && !block_read->entities && !block_read->name) {
      if (value) block_read->name = InCapitals(*value);
      return;
    }
    if (code == 2 && !block_read->insert_named) {
      block_read->insert_named = true;
      if (value) block_read->inserted.push_back(InCapitals(*value));
      return;
    }
    const std::optional<long double> n = Number(value);
    if (code && ((*code >= 30 && *code <= 39) || *code == 210 || *code == 220 || *code == 230) &&
        n && *n != (*code == 230 ? 1 : 0)) {
      block_read->lifted = true;
    }
  }

  // The blocks whose plan-view copy is wrong (BlockNotes::WrongInPlan).
  void EndBlocks(bool plan_is_picture) {
    if (block_read) blocks_read.push_back(*block_read);
    block_read.reset();
    std::set<std::string> geometry, lifted;
    std::map<std::string, std::set<std::string>> inserts;
    for (const BlockRead& b : blocks_read) {
      if (!b.name) continue;
      if (b.geometry) geometry.insert(*b.name);
      if (b.lifted) lifted.insert(*b.name);
      inserts[*b.name].insert(b.inserted.begin(), b.inserted.end());
    }
    if (!plan_is_picture) {
      blocks_with_geometry = geometry;
      return;
    }
    // Not flat: lifted, on a ring of blocks inserting each other, or
    // inserting a block that is not flat.
    std::set<std::string> bad = lifted;
    for (const std::string& start : geometry) {
      std::set<std::string> seen;
      std::vector<std::string> next(inserts[start].begin(), inserts[start].end());
      while (!next.empty()) {
        const std::string b = next.back();
        next.pop_back();
        if (!geometry.contains(b) || !seen.insert(b).second) continue;
        if (b == start) bad.insert(start);
        next.insert(next.end(), inserts[b].begin(), inserts[b].end());
      }
    }
    for (bool grew = true; grew;) {
      grew = false;
      for (const std::string& b : geometry) {
        if (bad.contains(b)) continue;
        for (const std::string& inner : inserts[b]) {
          if (geometry.contains(inner) && bad.contains(inner)) {
            bad.insert(b);
            grew = true;
            break;
          }
        }
      }
    }
    blocks_with_geometry.clear();
    for (const std::string& b : geometry) {
      if (bad.contains(b)) blocks_with_geometry.insert(b);
    }
  }

  void JudgeEntity() {
    const std::string kind = name.value_or("");
    const bool own_plane = kind == "ARC" || kind == "CIRCLE" || kind == "TEXT" ||
                           kind == "ATTRIB" || kind == "ATTDEF" || kind == "SHAPE" ||
                           kind == "SOLID" || kind == "TRACE" || kind == "INSERT" ||
                           kind == "DIMENSION" || kind == "HATCH" || kind == "MPOLYGON" ||
                           kind == "MTEXT" || kind == "LWPOLYLINE";
    bool tilted = false, thick = false, named = false;
    for (const Group& g : groups) {
      const std::optional<long double> n = Number(g.value);
      if ((g.code == 210 || g.code == 220) && n && *n != 0) tilted = true;
      if (g.code == 230 && n && *n != 1) tilted = true;
      if (g.code == 39 && n && *n != 0) thick = true;
      if (g.code == 2 && !named && (kind == "INSERT" || kind == "DIMENSION")) {
        named = true;
        if (g.value && blocks_with_geometry.contains(InCapitals(*g.value))) {
          ++(kind == "INSERT" ? counts.inserts : counts.dimensions);
        }
      }
    }
    if (thick) ++counts.thick;
    if (kind == "ARC") ++counts.arcs;
    if (kind == "3DSOLID" || kind == "BODY" || kind == "REGION" || kind.ends_with("SURFACE")) {
      ++counts.acis;
    }
    // The flags: the last 70 that fits in 16 bits.
    int flags = 0;
    for (const Group& g : groups) {
      const std::optional<long double> n = Number(g.value);
      if (g.code == 70 && n && std::fabs(*n) < 65536) flags = static_cast<int>(*n);
    }
    const bool polyline_2d = kind == "POLYLINE" && (flags & (8 | 16 | 64)) == 0;
    if (tilted && (own_plane || polyline_2d)) ++counts.extruded;
    const bool xy = setup.depth_axis == 3;
    if ((kind == "ARC" || kind == "CIRCLE") && !tilted && !xy) ++counts.flat;
    if (kind == "ELLIPSE") {
      const bool along_z =
          std::fabs(Last(210, 0)) <= 1e-9L && std::fabs(Last(220, 0)) <= 1e-9L && Last(230, 1) != 0;
      const bool whole = std::fabs(std::remainder(Last(42, kTwoPi) - Last(41, 0), kTwoPi)) <= 1e-9L;
      if (!xy || !along_z || (setup.mirrored && !whole)) ++counts.flat;
    }
    // The polyline open before this entity ends unless this is its vertex.
    if (polyline && kind == "VERTEX") {
      if (const Group* point = FirstPoint()) {
        const long double placed[3] = {point->point[0], point->point[1], polyline->elevation};
        if (point->point[2] != polyline->elevation ||
            placed[setup.depth_axis - 1] != polyline->depth) {
          polyline->wrong = true;
        }
      }
      for (const Group& g : groups) {
        const std::optional<long double> n = Number(g.value);
        if (g.code == 42 && n && *n != 0 && (!xy || setup.mirrored)) polyline->wrong = true;
      }
    } else if (polyline) {
      if (polyline->wrong) ++counts.flat;
      polyline.reset();
    }
    if (polyline_2d && !tilted) {
      const Group* point = FirstPoint();
      const long double own[3] = {point ? point->point[0] : 0, point ? point->point[1] : 0,
                                  point ? point->point[2] : 0};
      polyline = OpenPolyline{own[2], own[setup.depth_axis - 1], false};
    }
  }

  // An entity ends: at a group 0, at the end of the section and at the end
  // of the input.
  void EndEntity() {
    if (in_entity) JudgeEntity();
    in_entity = false;
    groups.clear();
  }

  // The end of an entity section: the next begins as the first did, its
  // groups before a group 0 an entity without a name.
  void EndEntities() {
    EndEntity();
    if (polyline && polyline->wrong) ++counts.flat;
    polyline.reset();
    name.reset();
    in_entity = true;
  }

  void EntityGroup(int group, std::string_view line) {
    if (group == 0) {
      EndEntity();
      name = NotedText(line);
      in_entity = true;
      return;
    }
    if (in_entity) groups.push_back({group, NotedText(line), {0, 0, 0}});
  }

  void EntityPoint(int digit, const long double p[3]) {
    if (keep_bounds) counts.bounds.Add(p[0], p[1], p[2]);
    if (in_entity) groups.push_back({10 + digit, std::nullopt, {p[0], p[1], p[2]}});
  }
};

struct ReferencePass {
  LineReader& in;
  OutputBuffer& out;
  const ProjectionSetup& setup;
  ConversionStats& stats;
  std::string line;  // the line read last, whole
  ReferenceNotes notes{stats.trouble};
  // Whether the line read last is "EOF" right after a group 0 code line,
  // and whether it is itself a group 0 code line.
  bool after_zero = false;

  // Notes the line just read (text: as its code is read) for the drawing's
  // end: a group 0 code line, then "EOF" in kMaxEndWordChars at most.
  void NoteEnd(std::string_view text) {
    stats.ends_with_eof =
        after_zero && text.size() <= kMaxEndWordChars && TrimBlanks(text) == "EOF";
    after_zero = GroupCode(text) == 0;
  }

  ReferencePass(LineReader& reader, OutputBuffer& output, const ProjectionSetup& projection,
                ConversionStats& counted)
      : in(reader), out(output), setup(projection), stats(counted) {
    notes.setup = MakeNotesSetup(setup);
    notes.keep_bounds = !setup.parallel;
  }

  const std::string& file() const { return in.file->name; }

  // The next line, its pieces joined. False at the end of the input or on a
  // read failure (in.error).
  bool Read() {
    LineView piece;
    if (!NextLineSlow(in, &piece)) return false;
    line.assign(piece.data, piece.size);
    while (piece.continues) {
      if (!NextLineSlow(in, &piece)) return false;
      line.append(piece.data, piece.size);
    }
    NoteEnd(line);
    return true;
  }

  // Writes text and CR LF; false on a write failure (out.error).
  bool Write(std::string_view text) { return AppendLine(out, text.data(), text.size()); }

  // The outcome of a pass that stopped reading or writing.
  RunError Stopped() const { return !in.error.ok() ? in.error : out.error; }

  RunError EndsInsidePoint(uint64_t x_code_line, int digit) const {
    if (!in.error.ok()) return in.error;
    return EndsInsidePointError(file(), x_code_line, digit);
  }

  // The point whose X code (group 10 + digit) is in `line`: its five other
  // lines read, projected and all six written.
  RunError ConvertPoint(int digit) {
    const uint64_t x_code_line = in.line_number;
    std::string codes[3] = {line};
    Point4 p{0, 0, 0, 1};
    long double* const coordinates[3] = {&p.x, &p.y, &p.z};
    for (int axis = 0; axis < 3; ++axis) {
      if (axis > 0) {
        if (!Read()) return EndsInsidePoint(x_code_line, digit);
        const int expected = 10 * (axis + 1) + digit;
        if (GroupCode(line) != expected) {
          return WrongGroupError(file(), x_code_line, digit, expected, in.line_number, line);
        }
        codes[axis] = line;
      }
      if (!Read()) return EndsInsidePoint(x_code_line, digit);
      std::string_view token;
      const TokenStatus status = ReadCoordinate(line, &token, coordinates[axis]);
      if (status != TokenStatus::kOk) return BadNumberError(file(), in.line_number, status, token);
    }
    const long double values[3] = {p.x, p.y, p.z};
    notes.EntityPoint(digit, values);
    long double written[3];
    const ProjectionStatus status = TransformPointChecked(setup, p, written);
    if (status != ProjectionStatus::kOk) return ProjectionError(file(), x_code_line, status);
    for (int axis = 0; axis < 3; ++axis) {
      if (!Write(codes[axis]) ||
          !Write(FormatRealReference(written[axis], kCoordinateWidth, kCoordinateDecimals))) {
        return Stopped();
      }
    }
    ++stats.points;
    return {};
  }

  // The entity section: code and value lines in pairs, up to its ENDSEC
  // (*section_ended) or a failure.
  RunError ConvertEntities(bool* section_ended) {
    for (;;) {
      if (!Read()) return Stopped();
      const std::optional<int> code = GroupCode(line);
      if (!code) return NotAGroupCodeError(file(), in.line_number, line);
      if (*code >= 10 && *code <= 16) {
        if (RunError error = ConvertPoint(*code - 10); !error.ok()) return error;
        continue;
      }
      if (!Write(line) || !Read() || !Write(line)) return Stopped();
      notes.EntityGroup(*code, line);
      if (*code == 0 && TrimBlanks(line) == "ENDSEC") {
        *section_ended = true;
        return {};
      }
    }
  }

  RunError Run() {
    // The first line is looked at as the readers see it, in its first piece.
    LineView first_piece;
    if (!NextLineSlow(in, &first_piece)) return Stopped();
    if (RunError refusal = RefuseOtherFileKinds(in, first_piece); !refusal.ok()) return refusal;
    line.assign(first_piece.data, first_piece.size);
    for (LineView piece = first_piece; piece.continues;) {
      if (!NextLineSlow(in, &piece)) return Stopped();
      line.append(piece.data, piece.size);
    }

    // Header, tables and blocks, up to the line "ENTITIES" that opens the
    // entity section.
    std::string_view first = line;
    if (first.starts_with("\xEF\xBB\xBF")) first.remove_prefix(3);  // a UTF-8 byte order mark
    NoteEnd(first);
    int matched = StepSectionStart(0, first);
    notes.HeaderLine(first);
    for (;;) {
      if (!Write(line)) return Stopped();
      if (matched == 4) break;
      if (!Read()) return Stopped();
      matched = StepSectionStart(matched, line);
      notes.HeaderLine(line);
    }
    stats.entities_found = true;
    notes.EndBlocks(PlanIsPicture(setup));

    // Every entity section alike.
    for (;;) {
      bool section_ended = false;
      const RunError error = ConvertEntities(&section_ended);
      notes.EndEntities();
      if (!section_ended) return error;

      // After it: copied, up to the line "ENTITIES" that opens the next
      // (the blocks noted stay those of the header).
      matched = 0;
      do {
        if (!Read()) return Stopped();
        matched = StepSectionStart(matched, line);
        if (!Write(line)) return Stopped();
      } while (matched != 4);
    }
  }
};

}  // namespace

RunError ConvertDrawingReference(LineReader& in, OutputBuffer& out, const ProjectionSetup& setup,
                                 ConversionStats* stats) {
  ConversionStats local;
  ReferencePass pass{in, out, setup, stats != nullptr ? *stats : local};
  return pass.Run();
}

}  // namespace obl
