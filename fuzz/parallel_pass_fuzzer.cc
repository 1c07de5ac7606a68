// The parallel pass on any bytes, against the single-threaded pass: the same
// error (code, operation, line, words), the same output bytes and the same
// counts, whatever the chunk size (1 to 256 bytes), threads (2 to 4) and
// chunks in flight (2 to 5), and whether the read after the drawing fails
// (as a disk that fails partway). The last four input bytes choose those
// and the projection; the rest is the drawing.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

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

// The drawing, then a failed read.
obl::RunError ReadThenFail(void* context, char* buffer, size_t capacity, size_t* got) {
  const ssize_t n = read(*static_cast<const int*>(context), buffer, capacity);
  *got = n > 0 ? static_cast<size_t>(n) : 0;
  if (n > 0) return {};
  return obl::SystemError(obl::Operation::kRead, "in", EIO, "cannot read");
}

Outcome Convert(int in_fd, int out_fd, const obl::ProjectionSetup& setup,
                const obl::ParallelOptions* parallel, bool read_fails) {
  Rewind(in_fd, out_fd);
  obl::TextFile in{in_fd, "in", false};
  int fd = in_fd;
  if (read_fails) {
    in.read_from = ReadThenFail;
    in.memory_context = &fd;
  }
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

  const bool read_fails = (threads & 0x80) != 0;

  const Outcome single = Convert(in_fd, out_fd, setup, nullptr, read_fails);
  const Outcome many = Convert(in_fd, out_fd, setup, &parallel, read_fails);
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
      single.stats.trouble != many.stats.trouble) {
    Fail("the parallel pass counts otherwise");
  }
  // The warnings after a run: the same notes on any number of threads.
  if (x.ok() && single.stats.trouble != many.stats.trouble) {
    Fail("the parallel pass notes otherwise");
  }
  return 0;
}
