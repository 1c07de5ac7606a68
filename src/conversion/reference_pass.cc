#include "conversion/reference_pass.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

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

  // Before the entities: where code and value lines stand, and the block
  // read last.
  bool code_next = true;
  std::optional<int> code;
  enum class Block { kOutside, kHead, kBody } block = Block::kOutside;
  std::optional<std::string> block_name;
  std::set<std::string> blocks_with_geometry;

  // In the entities: what is known of the entity read last.
  bool insert = false, extruded = false, thick = false;

  void HeaderLine(std::string_view line) {
    if (code_next) {
      code = GroupCode(line);
      code_next = false;
      return;
    }
    code_next = true;
    const std::optional<std::string> value = NotedText(line);
    if (code == 2 && block == Block::kHead && !block_name) {
      if (value) block_name = InCapitals(*value);
      return;
    }
    if (code != 0) return;
    if (value == "BLOCK") {
      block = Block::kHead;
      block_name.reset();
    } else if (block == Block::kOutside) {
      return;
    } else if (value == "ENDBLK" || value == "ENDSEC") {
      block = Block::kOutside;
    } else if (value == "ATTDEF" || !block_name) {
      block = Block::kBody;
    } else {
      blocks_with_geometry.insert(*block_name);
      block = Block::kOutside;
    }
  }

  void EntityGroup(int group, std::string_view line) {
    const std::optional<std::string> value = NotedText(line);
    long double number = 0;
    const bool is_number = value && ParseNumberTokenReference(*value, &number) == TokenStatus::kOk;
    if (group == 0) {
      insert = value == "INSERT" && !blocks_with_geometry.empty();
      extruded = thick = false;
      if (value == "ARC") ++counts.arcs;
    } else if (group == 2 && insert) {
      insert = false;
      if (value && blocks_with_geometry.contains(InCapitals(*value))) ++counts.inserts;
    } else if (group == 39 && is_number && number != 0 && !thick) {
      thick = true;
      ++counts.thick;
    } else if ((group == 210 || group == 220 || group == 230) && is_number &&
               number != (group == 230 ? 1 : 0) && !extruded) {
      extruded = true;
      ++counts.extruded;
    }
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

    // Every entity section: code and value lines in pairs.
    for (;;) {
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
        if (*code == 0 && TrimBlanks(line) == "ENDSEC") break;
      }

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
  ReferencePass pass{in, out, setup, stats != nullptr ? *stats : local, {}};
  return pass.Run();
}

}  // namespace obl
