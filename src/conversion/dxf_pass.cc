#include "conversion/dxf_pass.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "conversion/pass_errors.h"
#include "conversion/reference_pass.h"
#include "numbers/digits.h"
#include "numbers/number_text.h"
#include "projection/setup.h"

namespace obl {
namespace {

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// A code line as its group number: an integer of at most nine digits,
// blanks and tabs around it; fed the line whole or piece by piece.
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

// A code line kept while the rest of its point is read (the reader's buffer
// moves on). Short lines, the usual case, need no allocation.
struct SavedLine {
  char small[48];
  std::string big;
  size_t size = 0;
  bool is_big = false;

  // REQUIRES: 32 readable bytes at data (a LineReader line has them).
  void Set(const char* data, size_t line_size) {
    size = line_size;
    is_big = size > sizeof small;
    if (size <= 32) {
      std::memcpy(small, data, 32);
    } else if (is_big) {
      big.assign(data, size);
    } else {
      std::memcpy(small, data, size);
    }
  }
  void Set(const LineView& line) { Set(line.data, line.size); }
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
  LineView view() const { return {data(), size, false}; }
};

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

inline bool CopyLine(LineReader& in, OutputBuffer& out, const LineView& line) {
  if (!line.continues) return AppendShortLine(out, line.data, line.size);
  return CopyLongLine(in, out, line);
}

// CopyLine for a line that comes in pieces, telling whether it is `word`
// with blanks and tabs around.
bool CopyLongLineMatching(LineReader& in, OutputBuffer& out, LineView line,
                          std::string_view word, bool* matches) {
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

// The first byte of [p, end) that is a blank or control character (<= 32).
// REQUIRES: 16 readable bytes past end.
inline const char* FindTokenEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8(32);
  for (; p < end; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v)));
    if (mask != 0) return p + __builtin_ctz(mask) < end ? p + __builtin_ctz(mask) : end;
  }
  return end;
#else
  while (p < end && static_cast<unsigned char>(*p) > 32) ++p;
  return p;
#endif
}

// The end of a coordinate's token at p: the first blank or tab, or end. The
// other control characters belong to the token, so that a number glued to
// one (a NUL of a damaged file) is malformed rather than quietly cut short.
// REQUIRES: 16 readable bytes past end.
inline const char* FindCoordinateEnd(const char* p, const char* end) {
  for (;;) {
    p = FindTokenEnd(p, end);
    if (p == end || IsBlankOrTab(*p)) return p;
    ++p;
  }
}

// The end of a value or code line whose text ends at p: the byte after its
// CR LF, CR or LF, or null if p holds anything else (a blank, a Ctrl-Z).
// REQUIRES: p + 1 < the end of the bytes held.
inline const char* SkipLineEnd(const char* p) {
  if (*p == '\r') return p + 1 + (p[1] == '\n');
  if (*p == '\n') return p + 1;
  return nullptr;
}

// ReadPlainCoordinate for a token of another form than ReadPlainNumberLine
// takes, such as an exponent form; out of line, off the usual path.
__attribute__((noinline)) const char* ReadOtherPlainCoordinate(const char* s, const char* end,
                                                               long double* value) {
  const char* const token_end = FindTokenEnd(s, end);
  if (token_end == s || token_end + 1 >= end) return nullptr;
  const char* const next = SkipLineEnd(token_end);
  if (next == nullptr) return nullptr;
  if (ParseNumberToken({s, static_cast<size_t>(token_end - s)}, value) != TokenStatus::kOk) {
    return nullptr;
  }
  return next;
}

// Reads a value line at s that holds a bare number and its line end, all
// before end. Sets *decimal to its decimal (see ReadPlainNumberLine), whose
// value is left to PlainValue, or to kNoPlainDecimal for a token of another
// form, whose value is read into *value. Returns the byte after the line, or
// null for anything else (blanks, an error, the buffer's end): the
// line-by-line reading then reports what is wrong.
inline const char* ReadPlainCoordinate(const char* s, const char* end, uint64_t* decimal,
                                       long double* value) {
  const char* const next = ReadPlainNumberLine(s, end, decimal);
  if (next != nullptr) return next;
  *decimal = kNoPlainDecimal;
  return ReadOtherPlainCoordinate(s, end, value);
}

// The value of a coordinate that ReadPlainCoordinate read: made from its
// decimal, or the value it read for a token of another form.
inline long double PlainValue(uint64_t decimal, long double read) {
  return decimal != kNoPlainDecimal ? PlainDecimalValue(decimal) : read;
}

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

// A projected point on its way out. The pass writes each point while it
// reads the next one: formatting reads the bits of each long double, and
// reading them right after the FPU stored them stalls the processor (such a
// store cannot be forwarded to an integer load), by about as long as the
// formatting itself.
struct ProjectedPoint {
  // Its code lines with CR LF, each in the low code_sizes[i] bytes of a
  // word, when all are that short (the usual case); code_sizes[0] is 0 when
  // one is not, and then code_x, code_y and code_z hold them.
  uint64_t code_words[3];
  size_t code_sizes[3];
  SavedLine code_x, code_y, code_z;
  Point4 read;  // the values ReadPlainCoordinate read itself (tokens of no plain form)
  long double written[3];  // the numbers to write; the depth not always when keyed
  // The decimals of its three value lines (see ReadPlainNumberLine), when
  // all are of the plain form: its lines are then looked up in and added to
  // the PointCache, and its depth is written from its decimal.
  bool keyed = false;
  uint64_t keys[3];
  // The three lines of the numbers, when the PointCache had them (written
  // is then not set).
  bool has_text = false;
  char text[3 * 16];
};

// Copies the 48 bytes of three number lines as three 16-byte blocks (a
// single 48-byte memcpy of unaligned buffers becomes a slow string move).
inline void CopyNumberLines(char* to, const char* from) {
  std::memcpy(to, from, 16);
  std::memcpy(to + 16, from + 16, 16);
  std::memcpy(to + 32, from + 32, 16);
}

// A code line of at most 6 bytes (8 readable at data) with CR LF, in the
// low bytes of a word.
inline uint64_t CodeLineWord(const char* data, size_t size) {
  uint64_t word;
  std::memcpy(&word, data, 8);
  return (word & ((1ULL << (8 * size)) - 1)) | (0x0A0DULL << (8 * size));
}

// Sets the code words of a point from its saved code lines.
void SetCodeWords(ProjectedPoint* point) {
  const SavedLine* const lines[3] = {&point->code_x, &point->code_y, &point->code_z};
  for (int i = 0; i < 3; ++i) {
    if (lines[i]->size > 6) {
      point->code_sizes[0] = 0;
      return;
    }
  }
  for (int i = 0; i < 3; ++i) {
    point->code_words[i] = CodeLineWord(lines[i]->small, lines[i]->size);
    point->code_sizes[i] = lines[i]->size + 2;
  }
}

// Where a point's depth comes from: the value line that holds it (0 to 2)
// and whether it is written negated (the depth flip).
struct DepthSource {
  int axis = 2;
  bool negated = false;
};

// The number lines of recent points by the decimals of their value lines.
// A mesh of 3DFACEs lists each inner corner once for every face that meets
// there, a few faces apart, so in such drawings most points come again. The
// lines depend only on the values, which equal decimals share, so a point
// found here is neither projected nor formatted. Only points whose three
// lines have the 16-byte short form are kept. 256 slots stay in the
// first-level data cache.
struct PointCache {
  static constexpr int kSlotBits = 8;
  struct Slot {
    uint64_t keys[3] = {kNoPlainDecimal, kNoPlainDecimal, kNoPlainDecimal};
    char text[3 * 16];
  };
  Slot slots[1 << kSlotBits];

  static size_t SlotOf(const uint64_t keys[3]) {
    const uint64_t mixed = keys[0] * 0x9E3779B97F4A7C15ULL + keys[1] * 0xC2B2AE3D27D4EB4FULL +
                           keys[2] * 0x165667B19E3779F9ULL;
    return static_cast<size_t>(mixed >> (64 - kSlotBits));
  }
  // Copies the point's lines into text if they are here.
  bool Find(const uint64_t keys[3], char* text) const {
    const Slot& slot = slots[SlotOf(keys)];
    if (slot.keys[0] != keys[0] || slot.keys[1] != keys[1] || slot.keys[2] != keys[2]) {
      return false;
    }
    CopyNumberLines(text, slot.text);
    return true;
  }
  void Add(const uint64_t keys[3], const char* text) {
    Slot& slot = slots[SlotOf(keys)];
    std::memcpy(slot.keys, keys, sizeof slot.keys);
    CopyNumberLines(slot.text, text);
  }
};

// Reads the rest of a point whose X code line has been read and projects
// it. False, with *error set, on failure.
bool ReadPoint(LineReader& in, const ProjectionSetup& setup, const LineView& x_code, int digit,
               ProjectedPoint* point, RunError* error) {
  PointReader reader{in, in.line_number, digit, error};
  point->keyed = point->has_text = false;
  point->code_x.Set(x_code);
  Point4 p{0, 0, 0, 1};
  if (!reader.ReadCoordinate(&p.x) || !reader.ReadCode(20 + digit, &point->code_y) ||
      !reader.ReadCoordinate(&p.y) || !reader.ReadCode(30 + digit, &point->code_z) ||
      !reader.ReadCoordinate(&p.z)) {
    return false;
  }
  SetCodeWords(point);
  const ProjectionStatus status = TransformPoint(setup, p, point->written);
  if (status != ProjectionStatus::kOk) {
    *error = ProjectionError(in.file->name, reader.x_code_line, status);
    return false;
  }
  return true;
}

// The output room a point written straight into the buffer may touch: three
// code lines stored as 8-byte words and three numbers, each formatted in
// place where it may use kFormatBufferSize bytes.
constexpr size_t kPointRoom = 3 * 8 + 3 * (kFormatBufferSize + 2);

// WritePoint for a point with a long code line, or near the end of the
// output buffer; off the usual path.
__attribute__((noinline)) void AppendPoint(OutputBuffer& out, const ProjectedPoint& point,
                                           const DepthSource& depth) {
  const SavedLine* const lines[3] = {&point.code_x, &point.code_y, &point.code_z};
  char text[kFormatBufferSize + 2];
  for (int i = 0; i < 3; ++i) {
    if (point.code_sizes[0] != 0) {
      char word[8];
      std::memcpy(word, &point.code_words[i], 8);
      Append(out, word, point.code_sizes[i]);
    } else {
      AppendShortLine(out, lines[i]->data(), lines[i]->size);
    }
    if (point.has_text) {
      Append(out, point.text + 16 * i, 16);
    } else if (i == 2 && point.keyed) {
      Append(out, text, WritePlainDecimalLine(text, point.keys[depth.axis], depth.negated));
    } else {
      Append(out, text, WriteCoordinateLine(text, &point.written[i]));
    }
  }
}

// The point's six lines. Flattened: the number writers are inlined here,
// without the register saves of their calls.
__attribute__((flatten)) void WritePoint(OutputBuffer& out, const ProjectedPoint& point,
                                         PointCache& cache, const DepthSource& depth) {
  if (point.code_sizes[0] == 0 || out.capacity - out.used < kPointRoom) {
    AppendPoint(out, point, depth);
    return;
  }
  char* const start = out.buffer.get() + out.used;
  char* at = start;
  const auto code_line = [&](int i) {
    std::memcpy(at, &point.code_words[i], 8);
    at += point.code_sizes[i];
  };
  code_line(0);
  if (point.has_text) {
    std::memcpy(at, point.text, 16);
    at += 16;
    code_line(1);
    std::memcpy(at, point.text + 16, 16);
    at += 16;
    code_line(2);
    std::memcpy(at, point.text + 32, 16);
    out.used += static_cast<size_t>(at + 16 - start);
    return;
  }
  char* const x = at;
  const size_t x_size = WriteCoordinateLine(at, &point.written[0]);
  at += x_size;
  code_line(1);
  char* const y = at;
  const size_t y_size = WriteCoordinateLine(at, &point.written[1]);
  at += y_size;
  code_line(2);
  char* const z = at;
  const size_t z_size = point.keyed
                            ? WritePlainDecimalLine(at, point.keys[depth.axis], depth.negated)
                            : WriteCoordinateLine(at, &point.written[2]);
  out.used += static_cast<size_t>(at + z_size - start);
  if (point.keyed && x_size == 16 && y_size == 16 && z_size == 16) {
    char text[3 * 16];
    std::memcpy(text, x, 16);
    std::memcpy(text + 16, y, 16);
    std::memcpy(text + 32, z, 16);
    cache.Add(point.keys, text);
  }
}

// The point read last, written when the next line is not a point's or the
// pass ends, or after the next point is read.
struct PendingPoint {
  ProjectedPoint slots[2];
  ProjectedPoint* waiting = nullptr;
  int next = 0;
  PointCache cache;
  DepthSource depth;

  ProjectedPoint* Free() { return &slots[next]; }
  void Flush(OutputBuffer& out) {
    if (waiting != nullptr) WritePoint(out, *waiting, cache, depth);
    waiting = nullptr;
  }
  // The point in Free() is read: the one before it goes out.
  void Push(OutputBuffer& out) {
    Flush(out);
    waiting = &slots[next];
    next ^= 1;
  }
};

// The group code of a code line in its usual form at s: up to two blanks,
// one to four digits, then CR LF or LF; -1 for any other form. Sets *next
// to the byte after the line and *crlf to whether it ends in CR LF.
// REQUIRES: 8 readable bytes at s.
inline int ReadPlainCode(const char* s, const char** next, bool* crlf) {
  const char* p = s;
  p += *p == ' ';
  p += *p == ' ';
  if (!IsDigit(*p)) return -1;
  int code = *p++ - '0';
  for (int i = 0; i < 3 && IsDigit(*p); ++i) code = code * 10 + (*p++ - '0');
  if (p[0] == '\r' && p[1] == '\n') {
    *crlf = true;
    *next = p + 2;
    return code;
  }
  if (p[0] == '\n') {
    *crlf = false;
    *next = p + 1;
    return code;
  }
  return -1;
}

// FindLineSpecial for the usual short value line: its end among the first
// eight bytes found in one word, where the lowest byte below 27 is flagged
// exactly (a borrow runs up only from such a byte); anything else is left to
// FindLineSpecial.
// REQUIRES: 16 readable bytes past end.
inline const char* FindValueLineEnd(const char* p, const char* end) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  const uint64_t flags = (word - 0x1B1B1B1B1B1B1B1BULL) & ~word & 0x8080808080808080ULL;
  if (flags != 0) {
    const char* const hit = p + (__builtin_ctzll(flags) >> 3);
    if (hit < end && (*hit == '\n' || *hit == '\r' || *hit == 26)) return hit;
  }
  return FindLineSpecial(p, end);
}

// Whether a value line is "ENDSEC" with blanks and tabs around.
inline bool IsEndsec(const char* text, size_t size) {
  if (size == 6) {
    uint32_t head;
    uint16_t tail;
    std::memcpy(&head, text, 4);
    std::memcpy(&tail, text + 4, 2);
    uint32_t endsec_head;
    uint16_t endsec_tail;
    std::memcpy(&endsec_head, "ENDSEC", 4);
    std::memcpy(&endsec_tail, "EC", 2);
    return head == endsec_head && tail == endsec_tail;
  }
  if (size < 6 || (!IsBlankOrTab(text[0]) && !IsBlankOrTab(text[size - 1]))) return false;
  return IsWord({text, size}, "ENDSEC");
}

// Reads the five lines after a point's X code line [s, value), whose text is
// text_size bytes, when they are in their plain form and the Y and Z code
// lines are written as the X one is, with the same blanks and line end (" 2k"
// and " 3k" after " 1k"): each is then checked with one word compare. Sets
// the point's code words, decimals and values as ReadPlainCoordinate does.
// Returns the byte after the five lines, or null for anything else, which
// the line-by-line reading takes.
inline const char* ReadUniformPoint(const char* s, const char* value, size_t text_size,
                                    const char* end, ProjectedPoint* point) {
  const size_t line_size = static_cast<size_t>(value - s);
  if (line_size > 7) return nullptr;
  uint64_t word;
  std::memcpy(&word, s, 8);
  const uint64_t line_mask = (1ULL << (8 * line_size)) - 1;
  const uint64_t x_line = word & line_mask;
  const uint64_t tens = 1ULL << (8 * (text_size - 2));  // '1' in X, '2' in Y, '3' in Z
  const uint64_t x_word = CodeLineWord(s, text_size);
  point->code_words[0] = x_word;
  point->code_words[1] = x_word + tens;
  point->code_words[2] = x_word + 2 * tens;
  point->code_sizes[0] = point->code_sizes[1] = point->code_sizes[2] = text_size + 2;
  // The code line after coordinate i (0 or 1) at p, which must be group
  // 2k or 3k.
  const auto code_line_after = [&](const char* p, int i) {
    if (static_cast<size_t>(end - p) < line_size) return false;
    std::memcpy(&word, p, 8);
    return (word & line_mask) == x_line + static_cast<uint64_t>(i + 1) * tens;
  };
  const char* p = ReadPlainCoordinate(value, end, &point->keys[0], &point->read.x);
  if (p == nullptr || !code_line_after(p, 0)) return nullptr;
  p = ReadPlainCoordinate(p + line_size, end, &point->keys[1], &point->read.y);
  if (p == nullptr || !code_line_after(p, 1)) return nullptr;
  return ReadPlainCoordinate(p + line_size, end, &point->keys[2], &point->read.z);
}

enum class PlainStop {
  kOtherForm,   // the next group is left to the line-by-line reading
  kSectionEnd,  // the group 0 ENDSEC has been copied
  kFailed,      // *error is set; the output holds everything before the failure
};

// Groups of a drawing that reach the reader's buffer whole are taken here
// straight from it, as long as they have their usual form; the line-by-line
// reading takes everything else, with the same result. A run of groups whose
// lines all end in CR LF is copied as one block, after the point waiting in
// `pending`. Kept out of its caller: inlined there, the loop loses
// registers to the line-by-line reading and runs about 9 % slower.
constexpr ptrdiff_t kPlainTail = 256;  // the end of the buffer is left to NextLine

__attribute__((noinline)) PlainStop ConvertPlainGroups(LineReader& in, OutputBuffer& out,
                                                       const ProjectionSetup& setup,
                                                       PendingPoint& pending,
                                                       ConversionStats* stats, RunError* error) {
  if (in.skip_lf || in.in_long_line || in.end - in.pos < kPlainTail) {
    return PlainStop::kOtherForm;
  }
  char* const base = in.buffer.get();
  const char* s = base + in.pos;
  const char* const end = base + in.end;
  const char* const last_start = end - kPlainTail;
  const char* copied = s;  // [copied, s) is still to be copied as it is
  uint64_t line = in.line_number;
  PlainStop stop = PlainStop::kOtherForm;
  // Writes what is held back: the waiting point, then the bytes before s.
  auto settle = [&] {
    pending.Flush(out);
    if (s != copied) Append(out, copied, static_cast<size_t>(s - copied));
    copied = s;
  };
  while (s < last_start) {
    const char* value;
    bool crlf;
    const int code = ReadPlainCode(s, &value, &crlf);
    if (code < 0) break;
    const size_t code_size = static_cast<size_t>(value - s) - (crlf ? 2 : 1);
    if (code >= 10 && code <= 16) {
      ProjectedPoint* const point = pending.Free();
      Point4& p = point->read;
      const char* const next = ReadUniformPoint(s, value, code_size, end, point);
      if (next == nullptr) break;
      point->keyed = point->keys[0] != kNoPlainDecimal && point->keys[1] != kNoPlainDecimal &&
                     point->keys[2] != kNoPlainDecimal;
      point->has_text = point->keyed && pending.cache.Find(point->keys, point->text);
      ProjectionStatus status = ProjectionStatus::kOk;
      // The values go straight into the projection, not through memory; a
      // point of plain decimals needs no depth value (WritePoint writes it
      // from the decimal).
      const bool projected =
          point->has_text ||
          (point->keyed ? TransformPointFast(setup, PlainDecimalValue(point->keys[0]),
                                             PlainDecimalValue(point->keys[1]),
                                             PlainDecimalValue(point->keys[2]), point->written,
                                             false)
                        : TransformPointFast(setup, PlainValue(point->keys[0], p.x),
                                             PlainValue(point->keys[1], p.y),
                                             PlainValue(point->keys[2], p.z), point->written,
                                             true));
      if (!projected) {
        const Point4 values{PlainValue(point->keys[0], p.x), PlainValue(point->keys[1], p.y),
                            PlainValue(point->keys[2], p.z), 1};
        status = TransformPointChecked(setup, values, point->written);
      }
      if (status != ProjectionStatus::kOk) {
        settle();
        in.pos = static_cast<size_t>(next - base);
        in.line_number = line + 6;
        *error = ProjectionError(in.file->name, line + 1, status);
        return PlainStop::kFailed;
      }
      settle();
      pending.Push(out);
      ++stats->points;
      line += 6;
      s = copied = next;
      continue;
    }
    const char* const value_end = FindValueLineEnd(value, end - 1);
    if (value_end == end - 1 || *value_end == 26) break;
    const bool value_crlf = value_end[0] == '\r' && value_end[1] == '\n';
    const char* const next = value_end + 1 + value_crlf;
    if (!crlf || !value_crlf) {
      settle();
      AppendShortLine(out, s, code_size);
      AppendShortLine(out, value, static_cast<size_t>(value_end - value));
      copied = next;
    }
    s = next;
    line += 2;
    if (code == 0 && IsEndsec(value, static_cast<size_t>(value_end - value))) {
      stop = PlainStop::kSectionEnd;
      break;
    }
  }
  settle();
  in.pos = static_cast<size_t>(s - base);
  in.line_number = line;
  if (!out.error.ok()) {
    *error = out.error;
    return PlainStop::kFailed;
  }
  return stop;
}

// How far the header has come through the four lines that open the entity
// section: a group 0 "SECTION", then a group 2 "ENTITIES", the names with
// blanks and tabs around them. A line that is a group 0 code starts the
// match again; no line can stand for two of the four.
struct SectionStart {
  static constexpr int kFound = 4;
  int matched = 0;

  struct Kind {
    bool code_0 = false, code_2 = false, section = false, entities = false;
  };
  void Step(const Kind& kind) {
    const bool fits[4] = {kind.code_0, kind.section, kind.code_2, kind.entities};
    matched = fits[matched] ? matched + 1 : kind.code_0 ? 1 : 0;
  }
};

// A header line as SectionStart sees it. Most lines are told apart by their
// length and first letter, without trimming.
SectionStart::Kind KindOfHeaderLine(std::string_view text) {
  SectionStart::Kind kind;
  int code = -1;
  if (ParseGroupCode(text, &code)) {
    kind.code_0 = code == 0;
    kind.code_2 = code == 2;
    return kind;
  }
  if (text.size() < 7) return kind;
  kind.section = IsWord(text, "SECTION");
  kind.entities = IsWord(text, "ENTITIES");
  return kind;
}

// Copies a header line (all its pieces, from `line`) and moves *start on.
// The first `skip` bytes of the line (a byte order mark) are copied but not
// looked at.
bool CopyHeaderLine(LineReader& in, OutputBuffer& out, LineView line, size_t skip,
                    SectionStart* start) {
  if (!line.continues) {
    start->Step(KindOfHeaderLine(line.text().substr(skip)));
    return AppendShortLine(out, line.data, line.size);
  }
  // A line longer than the buffer: padded with blanks it may still be one
  // of the four.
  CodeParser code;
  WordMatcher section{"SECTION"}, entities{"ENTITIES"};
  for (;;) {
    const std::string_view text = line.text().substr(skip);
    skip = 0;
    code.Feed(text);
    section.Feed(text);
    entities.Feed(text);
    if (!Append(out, line.data, line.size)) return false;
    if (!line.continues) break;
    if (!NextLine(in, &line)) return false;
  }
  SectionStart::Kind kind;
  int value = -1;
  if (code.Done(&value)) {
    kind.code_0 = value == 0;
    kind.code_2 = value == 2;
  }
  kind.section = section.Matches();
  kind.entities = entities.Matches();
  start->Step(kind);
  return Append(out, "\r\n", 2);
}

// Files that are not ASCII drawings, told by their first line: copied line
// by line they would come out cut or garbled with no word said.
RunError RefuseOtherFileKinds(const LineReader& in, const LineView& first) {
  const std::string_view text = first.text();
  if (!first.continues && text == "AutoCAD Binary DXF") {
    return OtherFileKindError(in.file->name, OtherFileKind::kBinaryDxf);
  }
  if (text.size() >= 2 &&
      ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
    return OtherFileKindError(in.file->name, OtherFileKind::kUtf16);
  }
  return {};
}

RunError Finish(const LineReader& in, const OutputBuffer& out) {
  if (!in.error.ok()) return in.error;
  return out.error;
}

RunError ConvertDrawingFast(LineReader& in, OutputBuffer& out, const ProjectionSetup& setup,
                            ConversionStats* stats) {
  LineView line;

  // Header, tables and blocks: copied up to and including the group 2
  // "ENTITIES" of the section that holds the entities.
  if (!NextLine(in, &line)) return Finish(in, out);
  if (const RunError refusal = RefuseOtherFileKinds(in, line); !refusal.ok()) return refusal;
  SectionStart start;
  // The byte order mark some programs put before a UTF-8 drawing is no
  // part of its first group code.
  size_t skip = line.text().starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (;;) {
    if (!CopyHeaderLine(in, out, line, skip, &start)) return Finish(in, out);
    skip = 0;
    if (start.matched == SectionStart::kFound) break;
    if (!NextLine(in, &line)) return Finish(in, out);
  }
  stats->entities_found = true;

  // The entity section, as group-code and value pairs.
  SavedLine long_code;  // a code line that came in pieces
  PendingPoint pending;
  pending.depth = {setup.axes.p3 - 1, setup.depth_flip < 0};
  RunError point_error;  // set only when a point fails
  bool section_open = true;
  while (section_open) {
    const PlainStop plain = ConvertPlainGroups(in, out, setup, pending, stats, &point_error);
    if (plain == PlainStop::kFailed) {
      return point_error;
    }
    if (plain == PlainStop::kSectionEnd) {
      section_open = false;
      break;
    }
    if (!NextLine(in, &line)) break;
    int code = 0;
    bool is_code;
    if (!line.continues) {
      is_code = ParseGroupCode(line.text(), &code);
    } else {
      is_code = ReadLongCodeLine(in, line, &long_code, &code);
      if (!in.error.ok()) break;
      line = long_code.view();
    }
    if (code >= 10 && code <= 16 && is_code) {
      if (!ReadPoint(in, setup, line, code - 10, pending.Free(), &point_error)) {
        pending.Flush(out);
        return point_error;
      }
      pending.Push(out);
      ++stats->points;
      continue;
    }
    pending.Flush(out);
    if (!is_code) {
      return NotAGroupCodeError(in.file->name, in.line_number, line.text());
    }
    if (!AppendShortLine(out, line.data, line.size)) break;
    if (!NextLine(in, &line)) break;
    if (code == 0 && line.continues) {
      bool endsec = false;
      if (!CopyLongLineMatching(in, out, line, "ENDSEC", &endsec)) break;
      section_open = !endsec;
      continue;
    }
    section_open = !(code == 0 && IsWord(line.text(), "ENDSEC"));
    if (!CopyLine(in, out, line)) break;
  }
  pending.Flush(out);
  if (section_open) return Finish(in, out);

  // After the entity section (OBJECTS and the like): copied unchanged.
  while (NextLine(in, &line)) {
    if (!CopyLine(in, out, line)) break;
  }
  return Finish(in, out);
}

}  // namespace

RunError ConvertDrawing(LineReader& in, OutputBuffer& out, const ProjectionSetup& setup,
                        ConversionStats* stats, PassPath path) {
  ConversionStats local;
  if (stats == nullptr) stats = &local;
  RunError error;
  switch (path) {
    case PassPath::kFast:
      error = ConvertDrawingFast(in, out, setup, stats);
      break;
    case PassPath::kReference:
      error = ConvertDrawingReference(in, out, setup, stats);
      break;
  }
  stats->lines = in.line_number;
  return error;
}

RunError ConvertTextFiles(TextFile& input, TextFile& output, const ProjectionSetup& setup,
                          void (*on_read)(void* context, uint64_t bytes_read), void* context,
                          ConversionStats* stats) {
  LineReader reader;
  InitLineReader(&reader, &input);
  reader.on_read = on_read;
  reader.on_read_context = context;
  OutputBuffer out;
  InitOutputBuffer(&out, &output);
  RunError error = ConvertDrawing(reader, out, setup, stats);
  if (!FlushOutput(out) && error.ok()) error = out.error;
  return error;
}

}  // namespace obl
