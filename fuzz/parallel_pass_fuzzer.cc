// The parallel pass on any bytes, against the single-threaded pass: the same
// error (code, operation, line, words), the same output bytes and the same
// counts, whatever the chunk size (1 to 256 bytes), threads (2 to 4) and
// chunks in flight (2 to 5). The last four input bytes choose those and the
// projection; the rest is the drawing.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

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
using obl_fuzz::MemoryFile;
using obl_fuzz::ReadWhole;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "parallel_pass_fuzzer: %s\n", what);
  std::abort();
}

void Rewind(int in_fd, int out_fd) {
  if (lseek(in_fd, 0, SEEK_SET) != 0 || ftruncate(out_fd, 0) != 0 ||
      lseek(out_fd, 0, SEEK_SET) != 0) {
    Fail("cannot rewind the memory files");
  }
}

struct Outcome {
  obl::RunError error;
  std::string output;
  obl::ConversionStats stats;
};

Outcome Convert(int in_fd, int out_fd, const obl::ProjectionSetup& setup,
                const obl::ParallelOptions* parallel) {
  Rewind(in_fd, out_fd);
  obl::TextFile in{in_fd, "in", false};
  obl::TextFile out{out_fd, "out", false};
  Outcome outcome;
  outcome.error = parallel != nullptr
                      ? obl::ConvertTextFilesParallel(in, out, setup, *parallel, nullptr, nullptr,
                                                      &outcome.stats)
                      : obl::ConvertTextFiles(in, out, setup, nullptr, nullptr, &outcome.stats);
  outcome.output = ReadWhole(out_fd);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int in_fd = MemoryFile("in");
  static const int out_fd = MemoryFile("out");
  FuzzedDataProvider provider(data, size);
  const uint8_t a = provider.ConsumeIntegral<uint8_t>();
  const uint8_t b = provider.ConsumeIntegral<uint8_t>();
  const uint8_t chunk = provider.ConsumeIntegral<uint8_t>();
  const uint8_t threads = provider.ConsumeIntegral<uint8_t>();
  const obl::ProjectionSetup setup = ChooseSetup(a, b);
  const size_t drawing_size = provider.remaining_bytes();
  if (ftruncate(in_fd, 0) != 0 || (drawing_size > 0 && pwrite(in_fd, data, drawing_size, 0) !=
                                                           static_cast<ssize_t>(drawing_size))) {
    Fail("cannot write the drawing");
  }
  obl::ParallelOptions parallel;
  parallel.chunk_bytes = static_cast<size_t>(chunk) + 1;
  parallel.threads = 2 + threads % 3;
  parallel.chunks_in_flight = 2 + (threads / 3) % 4;
  parallel.min_parallel_bytes = 0;

  const Outcome single = Convert(in_fd, out_fd, setup, nullptr);
  const Outcome many = Convert(in_fd, out_fd, setup, &parallel);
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
      single.stats.entities_found != many.stats.entities_found) {
    Fail("the parallel pass counts otherwise");
  }
  return 0;
}
