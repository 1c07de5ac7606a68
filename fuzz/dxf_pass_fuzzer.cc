// The conversion pass on any bytes. Checks, besides the sanitizers' own:
// - the fast path ends exactly as the reference path (reference_pass.h):
//   same error (code, operation, line, words), same output bytes, same
//   counts and the same word on the drawing's end, both with a buffer
//   larger than any input (which sees every line whole, as the real 1 MiB
//   buffer does for the inputs here and costs less per run);
// - a run of the fast path with a 64-byte line buffer (every line longer
//   than that comes in pieces) ends exactly as the run with the large one;
// - the output is made of CR LF lines; on success there are as many as the
//   input has (split at CR LF, CR or LF, up to a Ctrl-Z) and each equals its
//   input line unless it is the value line of a point, which holds a number
//   as the pass writes it;
// - on failure the output holds exactly the lines before the failing point
//   (or the failing line), unchanged in the same way.
// The drawing and the output stay in memory (no system call per run). The
// last two input bytes choose the projection; the rest is the drawing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/dxf_pass.h"
#include "fuzz_files.h"
#include "projection/setup.h"

namespace {

using obl_fuzz::ChooseSetup;
using obl_fuzz::MemoryInput;
using obl_fuzz::MemoryOutput;
using obl_fuzz::MemoryText;

// More than the longest input run-fuzzers gives (-max_len).
constexpr size_t kWholeLinesBytes = 16 << 10;

[[noreturn]] void Fail(const char* what, uint64_t line = 0) {
  std::fprintf(stderr, "dxf_pass_fuzzer: %s (line %llu)\n", what,
               static_cast<unsigned long long>(line));
  std::abort();
}

struct Outcome {
  obl::RunError error;
  std::string output;
  obl::ConversionStats stats;
};

// The drawing and the output in memory, read and written by the pass's
// own reader and writer.
Outcome Convert(std::string_view drawing, const obl::ProjectionSetup& setup, size_t capacity,
                obl::PassPath path) {
  MemoryText text{drawing.data(), drawing.size(), 0, {}};
  obl::TextFile in = MemoryInput(&text);
  Outcome outcome;
  obl::TextFile out = MemoryOutput(&outcome.output);
  obl::LineReader reader;
  obl::InitLineReader(&reader, &in, capacity);
  obl::OutputBuffer buffer;
  obl::InitOutputBuffer(&buffer, &out, capacity);
  outcome.error = obl::ConvertDrawing(reader, buffer, setup, &outcome.stats, path);
  if (!obl::FlushOutput(buffer)) Fail("the flush into memory failed");
  return outcome;
}

// The input's lines as the pass must see them.
std::vector<std::string_view> InputLines(std::string_view text) {
  const size_t ctrl_z = text.find('\x1a');
  if (ctrl_z != std::string_view::npos) text = text.substr(0, ctrl_z);
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::vector<std::string_view> OutputLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) Fail("the output does not end in CR LF");
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool GroupCode(std::string_view line, int* code) {
  line = Trim(line);
  const bool negative = !line.empty() && line[0] == '-';
  if (negative) line.remove_prefix(1);
  if (line.empty() || line.size() > 9) return false;
  int value = 0;
  for (char c : line) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *code = negative ? -value : value;
  return true;
}

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A coordinate as the pass writes it: 14 columns, 6 decimals, or the
// 26-character scientific form.
bool IsWrittenNumber(std::string_view text) {
  if (text.size() == 26 && (text[0] == ' ' || text[0] == '-') && text[2] == '.' &&
      text[20] == 'E' && (text[21] == '+' || text[21] == '-')) {
    return IsDigits(text.substr(1, 1)) && IsDigits(text.substr(3, 17)) &&
           IsDigits(text.substr(22));
  }
  if (text.size() < 14) return false;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && text[i] == '-') ++i;
  const size_t point = text.find('.', i);
  return point != std::string_view::npos && IsDigits(text.substr(i, point - i)) &&
         text.size() - point - 1 == 6 && IsDigits(text.substr(point + 1));
}

// Where the pass's units begin: a point's six lines are one unit, every other
// line its own. unit_start[i] is the first line (0-based) of line i's unit.
struct Layout {
  std::vector<size_t> unit_start;
  std::vector<bool> is_value;  // the value line of a point's coordinate
};

Layout LayOut(const std::vector<std::string_view>& lines) {
  Layout layout;
  const size_t n = lines.size();
  layout.unit_start.resize(n);
  layout.is_value.assign(n, false);
  // The entities start after a group 0 SECTION and group 2 ENTITIES, in
  // four lines; a UTF-8 byte order mark is no part of the first line.
  const auto text_of = [&](size_t k) {
    std::string_view line = lines[k];
    if (k == 0 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    return line;
  };
  const auto is_code = [&](size_t k, int wanted) {
    int code = -1;
    return GroupCode(text_of(k), &code) && code == wanted;
  };
  // After an entity section's ENDSEC, the next opens the same way, with
  // its four lines all after that ENDSEC.
  const auto opens_section = [&](size_t k) {
    return k >= 3 && is_code(k - 3, 0) && Trim(text_of(k - 2)) == "SECTION" && is_code(k - 1, 2) &&
           Trim(text_of(k)) == "ENTITIES";
  };
  size_t i = 0;
  size_t outside_from = 0;  // where the lines outside the entities began
  bool in_entities = false;
  while (i < n) {
    if (!in_entities) {
      layout.unit_start[i] = i;
      in_entities = i >= outside_from + 3 && opens_section(i);
      ++i;
      continue;
    }
    int code = 0;
    if (GroupCode(lines[i], &code) && code >= 10 && code <= 16) {
      for (size_t k = 0; k < 6 && i + k < n; ++k) {
        layout.unit_start[i + k] = i;
        layout.is_value[i + k] = k % 2 == 1;
      }
      i += 6;
      continue;
    }
    layout.unit_start[i] = i;
    if (i + 1 < n) {
      layout.unit_start[i + 1] = i + 1;
      if (code == 0 && Trim(lines[i + 1]) == "ENDSEC" && GroupCode(lines[i], &code)) {
        in_entities = false;
        outside_from = i + 2;
      }
      i += 2;
      continue;
    }
    ++i;
  }
  return layout;
}

void CheckAgainstInput(std::string_view input, const Outcome& outcome) {
  const std::vector<std::string_view> in = InputLines(input);
  const std::vector<std::string_view> out = OutputLines(outcome.output);
  const Layout layout = LayOut(in);
  size_t expected_lines = in.size();
  if (!outcome.error.ok()) {
    const uint64_t line = outcome.error.line;
    if (line == 0 || line > in.size()) Fail("the error names no input line", line);
    expected_lines = layout.unit_start[line - 1];
  }
  if (out.size() != expected_lines) Fail("the output has the wrong number of lines", out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (layout.is_value[i] ? !IsWrittenNumber(out[i]) : out[i] != in[i]) {
      Fail("an output line differs from its input line", i + 1);
    }
  }
}

void CheckSameOutcome(const Outcome& a, const Outcome& b, const char* a_name, const char* b_name,
                      const char* failure) {
  if (a.error.code != b.error.code || a.error.operation != b.error.operation ||
      a.error.line != b.error.line || a.error.what != b.error.what) {
    std::fprintf(stderr, "%s: %s\n%s: %s\n", a_name, obl::DescribeRunError(a.error).c_str(), b_name,
                 obl::DescribeRunError(b.error).c_str());
    Fail(failure);
  }
  if (a.output != b.output) Fail(failure);
  if (a.stats.lines != b.stats.lines || a.stats.points != b.stats.points ||
      a.stats.entities_found != b.stats.entities_found ||
      (a.error.ok() && a.stats.trouble != b.stats.trouble) ||
      a.stats.ends_with_eof != b.stats.ends_with_eof) {
    Fail(failure, a.stats.lines);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const uint8_t a = provider.ConsumeIntegral<uint8_t>();
  const uint8_t b = provider.ConsumeIntegral<uint8_t>();
  const obl::ProjectionSetup setup = ChooseSetup(a, b);
  const size_t drawing_size = provider.remaining_bytes();
  if (drawing_size >= kWholeLinesBytes) return -1;
  const std::string_view drawing(reinterpret_cast<const char*>(data), drawing_size);

  const Outcome reference = Convert(drawing, setup, kWholeLinesBytes, obl::PassPath::kReference);
  const Outcome real = Convert(drawing, setup, kWholeLinesBytes, obl::PassPath::kFast);
  const Outcome small = Convert(drawing, setup, 64, obl::PassPath::kFast);
  CheckSameOutcome(reference, real, "reference", "whole lines",
                   "the fast path differs from the reference");
  CheckSameOutcome(small, real, "64-byte buffer", "whole lines",
                   "the buffer size changes the outcome");
  CheckAgainstInput(drawing, real);
  return 0;
}
