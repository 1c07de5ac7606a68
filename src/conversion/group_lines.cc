#include "conversion/group_lines.h"

#include <algorithm>

#include "conversion/pass_errors.h"
#include "numbers/number_text.h"

namespace obl {

bool ParseGroupCode(std::string_view text, int* code) {
  CodeParser parser;
  parser.Feed(text);
  return parser.Done(code);
}

bool IsWord(std::string_view text, std::string_view word) {
  WordMatcher matcher{word};
  matcher.Feed(text);
  return matcher.Matches();
}

// Reads a code line that comes in pieces, the first being `line`, into saved:
// whole while it may still be a group code (only blanks and tabs make a code
// line that long), else only as much as a message shows. True if it is a
// group code; false if not, or on a read failure (in.error).
bool ReadLongCodeLine(LineReader& in, LineView line, SavedLine* saved, int* code) {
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

bool CopyLongLine(LineReader& in, OutputBuffer& out, LineView line) {
  while (line.continues) {
    Append(out, line.data, line.size);
    if (!NextLine(in, &line)) return false;
  }
  return AppendShortLine(out, line.data, line.size);
}

// CopyLine for a line that comes in pieces, telling whether it is `word`
// with blanks and tabs around.
bool CopyLongLineMatching(LineReader& in, OutputBuffer& out, LineView line, std::string_view word,
                          bool* matches) {
  WordMatcher matcher{word};
  for (;;) {
    matcher.Feed(line.text());
    Append(out, line.data, line.size);
    if (!line.continues) break;
    if (!NextLine(in, &line)) return false;
  }
  *matches = matcher.Matches();
  return Append(out, "\r\n", 2);
}

namespace {

// Reads the lines of one point. Each step returns false on failure, with
// *error set; the error values are built only then, off the per-point path.
struct PointReader {
  LineReader& in;
  uint64_t x_code_line;
  int digit;  // k of the groups 1k, 2k, 3k
  RunError* error;

  bool EndsInside() const {
    if (!in.error.ok()) {
      *error = in.error;
    } else {
      *error = EndsInsidePointError(in.file->name, x_code_line, digit);
    }
    return false;
  }

  // Reads the value line of a coordinate.
  bool ReadCoordinate(long double* value) {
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
      if (!GatherToken(&line, p, gathered, &token)) {
        *error = in.error;
        return false;
      }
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
      *error = BadNumberError(in.file->name, in.line_number, status, token);
      return false;
    }
    if (line.continues && !SkipPieces(in, line)) {
      *error = in.error;
      return false;
    }
    return true;
  }

  // The token of a coordinate whose line comes in pieces, from p in the
  // first piece `*line`: blanks may fill whole pieces and the token may span
  // several, so it is gathered into `gathered`, cut one character past the
  // longest allowed. Leaves *line at the piece where the token ends.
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
  bool ReadCode(int expected, SavedLine* saved) {
    LineView line;
    if (!NextLine(in, &line)) return EndsInside();
    const uint64_t code_line = in.line_number;
    int code = 0;
    bool is_code;
    if (!line.continues) {
      is_code = ParseGroupCode(line.text(), &code);
      saved->Set(line);
    } else {
      is_code = ReadLongCodeLine(in, line, saved, &code);
      if (!in.error.ok()) {
        *error = in.error;
        return false;
      }
    }
    if (!is_code || code != expected) {
      *error =
          WrongGroupError(in.file->name, x_code_line, digit, expected, code_line, saved->text());
      return false;
    }
    return true;
  }
};

}  // namespace

bool ReadPointLines(LineReader& in, int digit, Point4* p, SavedLine* code_y, SavedLine* code_z,
                    RunError* error) {
  PointReader reader{in, in.line_number, digit, error};
  return reader.ReadCoordinate(&p->x) && reader.ReadCode(20 + digit, code_y) &&
         reader.ReadCoordinate(&p->y) && reader.ReadCode(30 + digit, code_z) &&
         reader.ReadCoordinate(&p->z);
}

}  // namespace obl
