// The group-line reader: code lines read as group numbers, value lines
// matched against a word, lines that come in pieces (longer than the
// reader's buffer) read and copied whole, and a point's five lines after its
// X code. The line-by-line reading of the pass, which takes whatever the
// in-buffer path (buffered_groups.h) leaves.
#ifndef OBL_CONVERSION_GROUP_LINES_H_
#define OBL_CONVERSION_GROUP_LINES_H_

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/byte_scan.h"
#include "numbers/digits.h"
#include "platform/run_error.h"
#include "platform/text_file.h"
#include "projection/projection.h"

namespace obl {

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
      const bool digit = IsDigit(c);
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
  // The group number of what was fed, if it is one.
  std::optional<int> Code() const {
    if (stage != kDigits && stage != kTrailing) return std::nullopt;
    return negative ? -value : value;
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

// The group number of text as a whole code line, if it is one.
[[nodiscard]] std::optional<int> ParseGroupCode(std::string_view text);

// Whether text, longer than word, is word with blanks and tabs around.
[[nodiscard]] bool IsPaddedWord(std::string_view text, std::string_view word);

// Whether text is word with blanks and tabs around. Inline, for the
// in-buffer path's look at every group 0: a text no longer than the word
// has no room for blanks.
[[nodiscard]] inline bool IsWord(std::string_view text, std::string_view word) {
  if (text.size() <= word.size()) return text == word;
  return IsPaddedWord(text, word);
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
// line that long), else only as much as a message shows; *code is its group
// number, if it is one.
//
// The steps here that only move lines return false when the reader or the
// writer failed; their error (see StreamError) is then the pass's.
[[nodiscard]] bool ReadLongCodeLine(LineReader& in, LineView line, SavedLine* saved,
                                    std::optional<int>* code);

// The rest of a line that came in pieces.
[[nodiscard]] bool SkipPieces(LineReader& in, LineView line);

// Copies a line that comes in pieces, the first being line, with CR LF.
[[nodiscard]] bool CopyLongLine(LineReader& in, OutputBuffer& out, LineView line);

// Copies a line, with CR LF.
[[nodiscard]] inline bool CopyLine(LineReader& in, OutputBuffer& out, const LineView& line) {
  if (!line.continues) return AppendShortLine(out, line.data, line.size);
  return CopyLongLine(in, out, line);
}

// CopyLine for a line that comes in pieces, telling whether it is `word`
// with blanks and tabs around.
[[nodiscard]] bool CopyLongLineMatching(LineReader& in, OutputBuffer& out, LineView line,
                                        std::string_view word, bool* matches);

// The pass's error after a step that only moves lines returned false: the
// reader's, or else the writer's.
[[nodiscard]] inline RunError StreamError(const LineReader& in, const OutputBuffer& out) {
  return in.error.ok() ? out.error : in.error;
}

// Reads the five lines after the X code line of the point of group
// 10 + digit (the reader's last line): the X value, the 2k code, the Y
// value, the 3k code and the Z value, into p and the codes' lines.
[[nodiscard]] RunError ReadPointLines(LineReader& in, int digit, Point4* p, SavedLine* code_y,
                                      SavedLine* code_z);

}  // namespace obl

#endif  // OBL_CONVERSION_GROUP_LINES_H_
