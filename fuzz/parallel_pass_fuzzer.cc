// The parallel pass on any bytes, against the single-threaded pass: the same
// error (code, operation, line, words), the same output bytes and the same
// counts, whatever the chunk size (1 to 256 bytes), threads (2 to 4) and
// chunks in flight (2 to 5), and whether the read after the drawing fails
// (as a disk that fails partway), and the same word on the drawing's end.
// The drawing and the output stay in memory, and the passes run on threads
// kept from run to run: starting and joining five threads per run cost
// more than the passes. The last four input bytes choose those and the
// projection; the rest is the drawing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "conversion/dxf_pass.h"
#include "conversion/parallel_pass.h"
#include "fuzz_files.h"
#include "projection/setup.h"

namespace {

using obl_fuzz::ChooseSetup;
using obl_fuzz::MemoryInput;
using obl_fuzz::MemoryOutput;
using obl_fuzz::MemoryText;

// More than the longest input run-fuzzers gives (-max_len).
constexpr size_t kSingleBufferBytes = 16 << 10;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "parallel_pass_fuzzer: %s\n", what);
  std::abort();
}

struct Outcome {
  obl::RunError error;
  std::string output;
  obl::ConversionStats stats;
};

// The drawing, then the end of the input or (read_fails) a failed read.
Outcome Convert(const std::string& drawing, const obl::ProjectionSetup& setup,
                const obl::ParallelOptions* parallel, bool read_fails) {
  MemoryText text{drawing.data(), drawing.size(), 0, {}};
  if (read_fails) text.after = obl::SystemError(obl::Operation::kRead, "in", EIO, "cannot read");
  obl::TextFile in = MemoryInput(&text);
  Outcome outcome;
  obl::TextFile out = MemoryOutput(&outcome.output);
  if (parallel != nullptr) {
    outcome.error =
        obl::ConvertTextFilesParallel(in, out, setup, *parallel, nullptr, nullptr, &outcome.stats);
    return outcome;
  }
  // ConvertTextFiles, with buffers larger than any input but smaller than
  // its own megabytes, which the sanitizer's allocator maps and unmaps anew
  // at each run.
  obl::LineReader reader;
  obl::InitLineReader(&reader, &in, kSingleBufferBytes);
  obl::OutputBuffer buffer;
  obl::InitOutputBuffer(&buffer, &out, kSingleBufferBytes);
  outcome.error = obl::ConvertDrawing(reader, buffer, setup, &outcome.stats);
  if (!obl::FlushOutput(buffer) && outcome.error.ok()) outcome.error = buffer.error;
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Enough for the most workers a run asks for and the reader.
  static const auto kept = obl::KeepThreads(5);
  FuzzedDataProvider provider(data, size);
  const uint8_t a = provider.ConsumeIntegral<uint8_t>();
  const uint8_t b = provider.ConsumeIntegral<uint8_t>();
  const uint8_t chunk = provider.ConsumeIntegral<uint8_t>();
  const uint8_t threads = provider.ConsumeIntegral<uint8_t>();
  const obl::ProjectionSetup setup = ChooseSetup(a, b);
  const std::string drawing = provider.ConsumeRemainingBytesAsString();
  if (drawing.size() >= kSingleBufferBytes) return -1;
  obl::ParallelOptions parallel;
  parallel.kept_threads = kept.get();
  parallel.buffer_bytes = kSingleBufferBytes;
  parallel.chunk_bytes = static_cast<size_t>(chunk) + 1;
  parallel.threads = 2 + threads % 3;
  parallel.chunks_in_flight = 2 + (threads / 3) % 4;
  parallel.min_parallel_bytes = 0;

  const bool read_fails = (threads & 0x80) != 0;

  const Outcome single = Convert(drawing, setup, nullptr, read_fails);
  const Outcome many = Convert(drawing, setup, &parallel, read_fails);
  const obl::RunError& x = single.error;
  const obl::RunError& y = many.error;
  if (x.code != y.code || x.operation != y.operation || x.line != y.line || x.what != y.what ||
      x.file != y.file) {
    std::fprintf(stderr, "single: %s\nparallel: %s\n", obl::DescribeRunError(x).c_str(),
                 obl::DescribeRunError(y).c_str());
    Fail("the parallel pass ends with another error");
  }
  if (single.output != many.output) Fail("the parallel pass writes other bytes");
  if (single.stats.lines != many.stats.lines || single.stats.points != many.stats.points ||
      single.stats.entities_found != many.stats.entities_found ||
      single.stats.ends_with_eof != many.stats.ends_with_eof) {
    Fail("the parallel pass counts otherwise");
  }
  // The warnings after a run: the same notes on any number of threads.
  if (x.ok() && single.stats.trouble != many.stats.trouble) {
    Fail("the parallel pass notes otherwise");
  }
  return 0;
}
