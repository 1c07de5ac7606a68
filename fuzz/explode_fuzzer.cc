// The explode mode on any bytes. Checks, besides the sanitizers' own:
// - a run with a 64-byte line buffer (every long line comes in pieces) ends
//   exactly as a run with a buffer larger than any input: same error, same
//   output bytes, same summary;
// - on success the output is made of CR LF lines in code/value pairs, from
//   "  0" "SECTION" to "  0" "EOF", every code a number;
// - on failure nothing reaches the output (its header can only come last).
// The last two input bytes choose the projection; the rest is the drawing.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "entities/explode.h"
#include "fuzz_files.h"
#include "projection/setup.h"

namespace {

using obl_fuzz::MemoryFile;
using obl_fuzz::ReadWhole;

constexpr size_t kWholeLinesBytes = 64 << 10;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "explode_fuzzer: %s\n", what);
  std::abort();
}

struct Outcome {
  obl::RunError error;
  std::string output;
  std::string summary;
};

Outcome Explode(int in_fd, const obl::ProjectionSetup& setup, size_t capacity) {
  const int out_fd = MemoryFile("out"), scratch_fd = MemoryFile("scratch");
  if (lseek(in_fd, 0, SEEK_SET) != 0) Fail("cannot rewind the input");
  obl::TextFile in{in_fd, "in", false};
  obl::TextFile out{out_fd, "out", true};
  obl::TextFile scratch{scratch_fd, "scratch", true};
  obl::LineReader reader;
  obl::InitLineReader(&reader, &in, capacity);
  obl::OutputBuffer buffer;
  obl::InitOutputBuffer(&buffer, &out, capacity);
  obl::ExplodeSummary summary;
  Outcome outcome;
  // Blocks may bring at most this many entities: an input of a few lines
  // can ask for billions, which would only time the target out.
  constexpr uint64_t kMaxEntities = 100000;
  outcome.error = obl::ExplodeDrawing(reader, scratch, buffer, setup, &summary, 0, kMaxEntities);
  if (outcome.error.ok() && !obl::FlushOutput(buffer)) Fail("the flush to a memory file failed");
  outcome.output = ReadWhole(out_fd);
  outcome.summary = obl::DescribeExplodeSummary(summary);
  (void)obl::CloseTextFile(&out);  // memory files
  (void)obl::CloseTextFile(&scratch);
  return outcome;
}

void CheckOutput(const std::string& text) {
  size_t start = 0;
  bool code_line = true, first = true;
  std::string last_code, last_value;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) Fail("the output does not end in CR LF");
    const std::string line = text.substr(start, end - start);
    if (code_line) {
      if (line.find_first_not_of(" 0123456789-") != std::string::npos || line.empty()) {
        Fail("a code line of the output is not a number");
      }
      last_code = line;
    } else {
      if (first && (last_code != "  0" || line != "SECTION")) Fail("no SECTION first");
      first = false;
      last_value = line;
    }
    code_line = !code_line;
    start = end + 2;
  }
  if (!code_line || last_code != "  0" || last_value != "EOF") Fail("no EOF last");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  obl::ProjectionChoices choices;
  const uint8_t a = provider.ConsumeIntegral<uint8_t>();
  const uint8_t b = provider.ConsumeIntegral<uint8_t>();
  choices.plane = static_cast<char>('1' + a % 3);
  choices.angle_pair = static_cast<char>('1' + (a / 3) % 5);
  choices.octant = static_cast<char>('1' + b % 8);
  choices.arcs_present = (b & 8) != 0;
  const std::string drawing = provider.ConsumeRemainingBytesAsString();
  const int in_fd = MemoryFile("in");
  if (!drawing.empty() &&
      write(in_fd, drawing.data(), drawing.size()) != static_cast<ssize_t>(drawing.size())) {
    Fail("write failed");
  }
  const obl::ProjectionSetup setup = obl::BuildProjectionSetup(choices);
  const Outcome whole = Explode(in_fd, setup, kWholeLinesBytes);
  const Outcome pieces = Explode(in_fd, setup, 64);
  close(in_fd);
  if (whole.error.code != pieces.error.code || whole.error.line != pieces.error.line ||
      whole.error.what != pieces.error.what) {
    Fail("a 64-byte buffer changes the error");
  }
  if (whole.output != pieces.output) Fail("a 64-byte buffer changes the output");
  if (whole.summary != pieces.summary) Fail("a 64-byte buffer changes the summary");
  if (!whole.error.ok()) {
    if (!whole.output.empty()) Fail("a failed run wrote output");
    return 0;
  }
  CheckOutput(whole.output);
  return 0;
}
