// Runs the conversion pass over a text held in memory, for tests.
#ifndef OBL_TESTS_CONVERSION_PASS_RUNNER_H_
#define OBL_TESTS_CONVERSION_PASS_RUNNER_H_

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "conversion/dxf_pass.h"
#include "projection/setup.h"

namespace obl {

struct PassResult {
  RunError error;
  std::string output;
  ConversionStats stats;
};

// A file in memory holding content, read from its start.
inline int MemoryFile(const std::string& content) {
  const int fd = memfd_create("obl-test", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Runs the pass over input, as the programs do: the output is flushed even
// after a failure. capacity is that of the input's buffer, and of the
// output's unless out_capacity is given.
inline PassResult RunPass(const std::string& input, ProjectionChoices choices = {},
                          size_t capacity = kDefaultBufferBytes, size_t out_capacity = 0) {
  TextFile in{MemoryFile(input), "in.dxf", true};
  TextFile out{MemoryFile(""), "out.dxf", true};
  LineReader reader;
  InitLineReader(&reader, &in, capacity);
  OutputBuffer buffer;
  InitOutputBuffer(&buffer, &out, out_capacity != 0 ? out_capacity : capacity);
  PassResult result;
  result.error = ConvertDrawing(reader, buffer, BuildProjectionSetup(choices), &result.stats);
  FlushOutput(buffer);
  const off_t size = lseek(out.fd, 0, SEEK_END);
  result.output.resize(static_cast<size_t>(size));
  EXPECT_EQ(pread(out.fd, result.output.data(), result.output.size(), 0), size);
  CloseTextFile(&in);
  CloseTextFile(&out);
  return result;
}

}  // namespace obl

#endif  // OBL_TESTS_CONVERSION_PASS_RUNNER_H_
