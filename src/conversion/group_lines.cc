#include "conversion/group_lines.h"

#include <algorithm>

#include "conversion/pass_errors.h"
#include "numbers/number_text.h"

namespace obl {

std::optional<int> ParseGroupCode(std::string_view text) {
  CodeParser parser;
  parser.Feed(text);
  return parser.Code();
}

bool IsPaddedWord(std::string_view text, std::string_view word) {
  WordMatcher matcher{word};
  matcher.Feed(text);
  return matcher.Matches();
}

bool ReadLongCodeLine(LineReader& in, LineView line, SavedLine* saved, std::optional<int>* code) {
  CodeParser parser;
  parser.Feed(line.text());
  saved->Set(line);
  while (line.continues) {
    if (!NextLine(in, &line)) return false;
    parser.Feed(line.text());
    if (parser.stage != CodeParser::kBad) saved->Add(line);
  }
  *code = parser.Code();
  return true;
}

bool SkipPieces(LineReader& in, LineView line) {
  while (line.continues) {
    if (!NextLine(in, &line)) return false;
  }
  return true;
}

bool CopyLongLine(LineReader& in, OutputBuffer& out, LineView line) {
  while (line.continues) {
    if (!Append(out, line.data, line.size) || !NextLine(in, &line)) return false;
  }
  return AppendShortLine(out, line.data, line.size);
}

bool CopyLongLineMatching(LineReader& in, OutputBuffer& out, LineView line, std::string_view word,
                          bool* matches) {
  WordMatcher matcher{word};
  for (;;) {
    matcher.Feed(line.text());
    if (!Append(out, line.data, line.size)) return false;
    if (!line.continues) break;
    if (!NextLine(in, &line)) return false;
  }
  *matches = matcher.Matches();
  return Append(out, "\r\n", 2);
}

namespace {

// Reads the lines of one point. The error values are built only on
// failure, off the per-point path.
struct PointReader {
  LineReader& in;
  uint64_t x_code_line;
  int digit;  // k of the groups 1k, 2k, 3k

  RunError EndsInside() const {
    if (!in.error.ok()) return in.error;
    return EndsInsidePointError(in.file->name, x_code_line, digit);
  }

  // Reads the value line of a coordinate.
  RunError ReadCoordinate(long double* value) {
    LineView line;
    if (!NextLine(in, &line)) return EndsInside();
    const char* p = line.data;
    const char* end = p + line.size;
    while (p < end && static_cast<unsigned char>(*p) <= 32) ++p;
    const char* token_end = FindCoordinateEnd(p, end);
    std::string_view token(p, static_cast<size_t>(token_end - p));
    char gathered[kMaxTokenChars + 1];
    if (token_end == end && line.continues) {
      // The blanks or the token run on into the next piece of a long line.
      if (!GatherToken(&line, p, gathered, &token)) return in.error;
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
      return BadNumberError(in.file->name, in.line_number, status, token);
    }
    if (line.continues && !SkipPieces(in, line)) return in.error;
    return {};
  }

  // The token of a coordinate whose line comes in pieces, from p in the
  // first piece `*line`: blanks may fill whole pieces and the token may span
  // several, so it is gathered into `gathered`, cut one character past the
  // longest allowed. Leaves *line at the piece where the token ends. False
  // when the reader failed.
  bool GatherToken(LineView* line, const char* p, char* gathered, std::string_view* token) {
    const char* end = line->data + line->size;
    while (p == end && line->continues) {
      if (!NextLine(in, line)) return false;
      p = line->data;
      end = p + line->size;
      while (p < end && static_cast<unsigned char>(*p) <= 32) ++p;
    }
    size_t size = 0;
    for (;;) {
      const char* token_end = FindCoordinateEnd(p, end);
      const size_t take = std::min(static_cast<size_t>(token_end - p), kMaxTokenChars + 1 - size);
      std::memcpy(gathered + size, p, take);
      size += take;
      if (token_end < end || !line->continues) break;
      if (!NextLine(in, line)) return false;
      p = line->data;
      end = p + line->size;
    }
    *token = std::string_view(gathered, size);
    return true;
  }

  // Reads the code line that must be group `expected`.
  RunError ReadCode(int expected, SavedLine* saved) {
    LineView line;
    if (!NextLine(in, &line)) return EndsInside();
    const uint64_t code_line = in.line_number;
    std::optional<int> code;
    if (!line.continues) {
      code = ParseGroupCode(line.text());
      saved->Set(line);
    } else if (!ReadLongCodeLine(in, line, saved, &code)) {
      return in.error;
    }
    if (code != expected) {
      return WrongGroupError(in.file->name, x_code_line, digit, expected, code_line, saved->text());
    }
    return {};
  }
};

}  // namespace

RunError ReadPointLines(LineReader& in, int digit, Point4* p, SavedLine* code_y,
                        SavedLine* code_z) {
  PointReader reader{in, in.line_number, digit};
  if (RunError error = reader.ReadCoordinate(&p->x); !error.ok()) return error;
  if (RunError error = reader.ReadCode(20 + digit, code_y); !error.ok()) return error;
  if (RunError error = reader.ReadCoordinate(&p->y); !error.ok()) return error;
  if (RunError error = reader.ReadCode(30 + digit, code_z); !error.ok()) return error;
  return reader.ReadCoordinate(&p->z);
}

}  // namespace obl
