#include "conversion/dxf_pass.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "conversion/number_text.h"
#include "projection/setup.h"

namespace obl {
namespace {

constexpr int kWidth = 14;
constexpr int kDecimals = 6;

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// A code line as its group number (an integer, blanks and tabs around it),
// fed piece by piece.
struct CodeParser {
  enum Stage { kLeading, kSign, kDigits, kTrailing, kBad };
  Stage stage = kLeading;
  int digits = 0;
  int value = 0;
  bool negative = false;

  void Feed(std::string_view text) {
    for (char c : text) {
      if (stage == kBad) return;
      const bool blank = IsBlankOrTab(c);
      const bool digit = c >= '0' && c <= '9';
      if (stage == kLeading && blank) continue;
      if (stage == kLeading && c == '-') {
        negative = true;
        stage = kSign;
      } else if ((stage == kLeading || stage == kSign || stage == kDigits) && digit) {
        if (++digits > 9) {
          stage = kBad;
          return;
        }
        stage = kDigits;
        value = value * 10 + (c - '0');
      } else if ((stage == kDigits || stage == kTrailing) && blank) {
        stage = kTrailing;
      } else {
        stage = kBad;
      }
    }
  }
  bool Done(int* code) const {
    if (stage != kDigits && stage != kTrailing) return false;
    *code = negative ? -value : value;
    return true;
  }
};

// Whether a line, fed piece by piece, is `word` with blanks and tabs around.
struct WordMatcher {
  std::string_view word;
  size_t matched = 0;
  bool in_word = false;
  bool bad = false;

  void Feed(std::string_view text) {
    for (char c : text) {
      if (bad) return;
      if (IsBlankOrTab(c)) {
        if (in_word && matched < word.size()) bad = true;
      } else if (matched < word.size() && c == word[matched]) {
        in_word = true;
        ++matched;
      } else {
        bad = true;
      }
    }
  }
  bool Matches() const { return !bad && matched == word.size(); }
};

// Shows a piece of the input in a message: at most 40 characters, control
// and non-ASCII bytes as '?'.
std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  for (size_t i = 0; i < text.size() && i < 40; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    quoted += (c < 32 || c >= 127) ? '?' : static_cast<char>(c);
  }
  if (text.size() > 40) quoted += "...";
  return quoted + "\"";
}

RunError ErrorAt(int code, Operation operation, const LineReader& in, uint64_t line,
                 std::string what) {
  RunError error;
  error.code = code;
  error.operation = operation;
  error.file = in.file->name;
  error.line = line;
  error.what = std::move(what);
  return error;
}

// A code line kept while the rest of its point is read (the reader's buffer
// moves on). Short lines, the usual case, need no allocation.
struct SavedLine {
  char small[48];
  std::string big;
  size_t size = 0;
  bool is_big = false;

  void Set(const LineView& line) {
    size = line.size;
    is_big = size > sizeof small;
    if (is_big) {
      big.assign(line.data, size);
    } else {
      std::memcpy(small, line.data, size);
    }
  }
  void Add(const LineView& piece) {
    if (!is_big) {
      big.assign(small, size);
      is_big = true;
    }
    big.append(piece.data, piece.size);
    size = big.size();
  }
  const char* data() const { return is_big ? big.data() : small; }
  std::string_view text() const { return {data(), size}; }
};

// Reads the code line whose first piece is `line` into saved, whole while it
// may still be a group code (only blanks and tabs make a code line longer than
// a few characters), else only as much as a message shows. True if it is a
// group code; false if not, or on a read failure (in.error).
bool ReadCodeLine(LineReader& in, LineView line, SavedLine* saved, int* code) {
  CodeParser parser;
  parser.Feed(line.text());
  saved->Set(line);
  while (line.continues) {
    if (!NextLine(in, &line)) return false;
    parser.Feed(line.text());
    if (parser.stage != CodeParser::kBad) saved->Add(line);
  }
  return parser.Done(code);
}

// The rest of a line that came in pieces.
bool SkipPieces(LineReader& in, LineView line) {
  while (line.continues) {
    if (!NextLine(in, &line)) return false;
  }
  return true;
}

bool CopyLine(LineReader& in, OutputBuffer& out, LineView line, WordMatcher* matcher = nullptr) {
  while (line.continues) {
    if (matcher != nullptr) matcher->Feed(line.text());
    Append(out, line.data, line.size);
    if (!NextLine(in, &line)) return false;
  }
  if (matcher != nullptr) matcher->Feed(line.text());
  return AppendLine(out, line.data, line.size);
}

struct PointReader {
  LineReader& in;
  uint64_t x_code_line;
  int digit;  // k of the groups 1k, 2k, 3k

  RunError EndsInside() const {
    if (!in.error.ok()) return in.error;
    return ErrorAt(kErrorBadStructure, Operation::kPoint, in, x_code_line,
                   "the input ends inside the point of group " + std::to_string(10 + digit));
  }

  // Reads the value line of a coordinate. Its blanks and its token may fall
  // on any side of a piece boundary of a long line.
  RunError ReadCoordinate(long double* value) {
    LineView line;
    if (!NextLine(in, &line)) return EndsInside();
    const uint64_t value_line = in.line_number;
    const char* p = line.data;
    const char* end = p + line.size;
    for (;;) {
      while (p < end && static_cast<unsigned char>(*p) <= 32) ++p;
      if (p < end || !line.continues) break;
      if (!NextLine(in, &line)) return in.error;
      p = line.data;
      end = p + line.size;
    }
    const char* token_end = p;
    while (token_end < end && static_cast<unsigned char>(*token_end) > 32) ++token_end;
    std::string_view token(p, static_cast<size_t>(token_end - p));
    // A token cut by the end of a piece is gathered, one character past the
    // longest allowed at most.
    char gathered[kMaxTokenChars + 1];
    if (token_end == end && line.continues) {
      size_t size = std::min(token.size(), sizeof gathered);
      std::memcpy(gathered, token.data(), size);
      for (;;) {
        if (!NextLine(in, &line)) return in.error;
        token_end = line.data;
        end = line.data + line.size;
        while (token_end < end && static_cast<unsigned char>(*token_end) > 32) ++token_end;
        const size_t take = std::min(static_cast<size_t>(token_end - line.data),
                                     sizeof gathered - size);
        std::memcpy(gathered + size, line.data, take);
        size += take;
        if (token_end < end || !line.continues) break;
      }
      token = std::string_view(gathered, size);
    }
    TokenStatus status;
    if (token.empty()) {
      status = TokenStatus::kMalformed;
    } else if (token.size() > kMaxTokenChars) {
      status = TokenStatus::kTooLong;
    } else {
      status = ParseNumberToken(token, value);
    }
    if (status != TokenStatus::kOk) {
      return ErrorAt(kErrorBadNumber, Operation::kNumber, in, value_line,
                     std::string(DescribeTokenStatus(status)) + " " + Quote(token));
    }
    if (!SkipPieces(in, line)) return in.error;
    return {};
  }

  // Reads the code line that must be group `expected`.
  RunError ReadCode(int expected, SavedLine* saved) {
    LineView line;
    if (!NextLine(in, &line)) return EndsInside();
    const uint64_t code_line = in.line_number;
    int code = 0;
    const bool is_code = ReadCodeLine(in, line, saved, &code);
    if (!in.error.ok()) return in.error;
    if (!is_code || code != expected) {
      return ErrorAt(kErrorBadStructure, Operation::kPoint, in, x_code_line,
                     "group " + std::to_string(10 + digit) + " is not followed by group " +
                         std::to_string(expected) + " (line " + std::to_string(code_line) +
                         " holds " + Quote(saved->text()) + ")");
    }
    return {};
  }
};

RunError ProjectionError(const LineReader& in, uint64_t line, ProjectionStatus status) {
  switch (status) {
    case ProjectionStatus::kParallel:
      return ErrorAt(kErrorDivideByZero, Operation::kProjection, in, line,
                     "the point's line of sight is parallel to the projection plane");
    case ProjectionStatus::kInvalid:
      return ErrorAt(kErrorInvalidOperation, Operation::kProjection, in, line,
                     "invalid floating-point operation: the point is the eye point");
    case ProjectionStatus::kDivideByZero:
      return ErrorAt(kErrorDivideByZero, Operation::kProjection, in, line,
                     "floating-point division by zero");
    default:
      return ErrorAt(kErrorOverflow, Operation::kProjection, in, line,
                     "floating-point overflow in the projection");
  }
}

// Reads the rest of a point whose X code line has been read, projects it and
// writes its six lines.
RunError ConvertPoint(LineReader& in, OutputBuffer& out, const ProjectionSetup& setup,
                      const SavedLine& code_x, uint64_t x_code_line, int digit) {
  PointReader reader{in, x_code_line, digit};
  SavedLine code_y, code_z;
  Point4 p{0, 0, 0, 1};
  RunError error = reader.ReadCoordinate(&p.x);
  if (error.ok()) error = reader.ReadCode(20 + digit, &code_y);
  if (error.ok()) error = reader.ReadCoordinate(&p.y);
  if (error.ok()) error = reader.ReadCode(30 + digit, &code_z);
  if (error.ok()) error = reader.ReadCoordinate(&p.z);
  if (!error.ok()) return error;

  long double written[3];
  const ProjectionStatus status = TransformPoint(setup, p, written);
  if (status != ProjectionStatus::kOk) return ProjectionError(in, reader.x_code_line, status);

  char text[kFormatBufferSize];
  AppendLine(out, code_x.data(), code_x.size);
  AppendLine(out, text, FormatRealTo(text, written[0], kWidth, kDecimals));
  AppendLine(out, code_y.data(), code_y.size);
  AppendLine(out, text, FormatRealTo(text, written[1], kWidth, kDecimals));
  AppendLine(out, code_z.data(), code_z.size);
  AppendLine(out, text, FormatRealTo(text, written[2], kWidth, kDecimals));
  return out.error;
}

RunError Finish(LineReader& in, OutputBuffer& out, ConversionStats* stats) {
  if (stats != nullptr) stats->lines = in.line_number;
  if (!in.error.ok()) return in.error;
  return out.error;
}

}  // namespace

RunError ConvertDrawing(LineReader& in, OutputBuffer& out, const ProjectionSetup& setup,
                        ConversionStats* stats) {
  ConversionStats local;
  if (stats == nullptr) stats = &local;
  LineView line;

  // Header, tables and blocks: copied up to and including "ENTITIES".
  for (;;) {
    if (!NextLine(in, &line)) return Finish(in, out, stats);
    const bool entities = !line.continues && line.text() == "ENTITIES";
    if (!CopyLine(in, out, line)) return Finish(in, out, stats);
    if (entities) break;
  }
  stats->entities_found = true;

  // The entity section, as group-code and value pairs.
  SavedLine code_text;
  bool section_open = true;
  while (section_open) {
    if (!NextLine(in, &line)) return Finish(in, out, stats);
    const uint64_t code_line = in.line_number;
    int code = 0;
    const bool is_code = ReadCodeLine(in, line, &code_text, &code);
    if (!in.error.ok()) return Finish(in, out, stats);
    if (!is_code) {
      return ErrorAt(kErrorBadStructure, Operation::kPoint, in, code_line,
                     "group code expected, found " + Quote(code_text.text()));
    }
    if (code >= 10 && code <= 16) {
      const RunError error = ConvertPoint(in, out, setup, code_text, code_line, code - 10);
      if (!error.ok()) {
        stats->lines = in.line_number;
        return error;
      }
      ++stats->points;
      continue;
    }
    if (!AppendLine(out, code_text.data(), code_text.size)) return Finish(in, out, stats);
    if (!NextLine(in, &line)) return Finish(in, out, stats);
    WordMatcher endsec{"ENDSEC"};
    if (!CopyLine(in, out, line, code == 0 ? &endsec : nullptr)) return Finish(in, out, stats);
    section_open = !(code == 0 && endsec.Matches());
  }

  // After the entity section (OBJECTS and the like): copied unchanged.
  while (NextLine(in, &line)) {
    if (!CopyLine(in, out, line)) break;
  }
  return Finish(in, out, stats);
}

}  // namespace obl
