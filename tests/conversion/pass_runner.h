// Runs the conversion pass over a text held in memory, for tests.
#ifndef OBL_TESTS_CONVERSION_PASS_RUNNER_H_
#define OBL_TESTS_CONVERSION_PASS_RUNNER_H_

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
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

// Runs the pass over input on the given path, as the programs do: the
// output is flushed even after a failure. capacity is that of the input's
// buffer, and of the output's unless out_capacity is given.
inline PassResult RunPassOn(PassPath path, const std::string& input, ProjectionChoices choices,
                            size_t capacity, size_t out_capacity = 0) {
  TextFile in{MemoryFile(input), "in.dxf", true};
  TextFile out{MemoryFile(""), "out.dxf", true};
  LineReader reader;
  InitLineReader(&reader, &in, capacity);
  OutputBuffer buffer;
  InitOutputBuffer(&buffer, &out, out_capacity != 0 ? out_capacity : capacity);
  PassResult result;
  result.error = ConvertDrawing(reader, buffer, BuildProjectionSetup(choices), &result.stats, path);
  EXPECT_TRUE(FlushOutput(buffer));
  const off_t size = lseek(out.fd, 0, SEEK_END);
  result.output.resize(static_cast<size_t>(size));
  EXPECT_EQ(pread(out.fd, result.output.data(), result.output.size(), 0), size);
  EXPECT_TRUE(CloseTextFile(&in).ok());
  EXPECT_TRUE(CloseTextFile(&out).ok());
  return result;
}

// Where two results of the pass differ, in words; empty if they do not.
inline std::string DescribeDifference(const PassResult& a, const PassResult& b) {
  std::string differences;
  if (a.error.code != b.error.code || a.error.operation != b.error.operation ||
      a.error.file != b.error.file || a.error.line != b.error.line ||
      a.error.what != b.error.what) {
    differences += "error \"" + DescribeRunError(a.error) + "\" (operation " +
                   std::to_string(static_cast<int>(a.error.operation)) + ") against \"" +
                   DescribeRunError(b.error) + "\" (operation " +
                   std::to_string(static_cast<int>(b.error.operation)) + "); ";
  }
  if (a.output != b.output) {
    size_t at = 0;
    while (at < a.output.size() && at < b.output.size() && a.output[at] == b.output[at]) ++at;
    differences += "output differs from byte " + std::to_string(at) + ": \"" +
                   a.output.substr(at, 40) + "\" against \"" + b.output.substr(at, 40) + "\"; ";
  }
  if (a.stats.lines != b.stats.lines || a.stats.points != b.stats.points ||
      a.stats.entities_found != b.stats.entities_found) {
    differences += "counts " + std::to_string(a.stats.lines) + "/" +
                   std::to_string(a.stats.points) + "/" + std::to_string(a.stats.entities_found) +
                   " against " + std::to_string(b.stats.lines) + "/" +
                   std::to_string(b.stats.points) + "/" + std::to_string(b.stats.entities_found);
  }
  if (a.stats.ends_with_eof != b.stats.ends_with_eof) {
    differences += std::string("the drawing's end ") +
                   (a.stats.ends_with_eof ? "with" : "without") + " its EOF against " +
                   (b.stats.ends_with_eof ? "with" : "without") + "; ";
  }
  // The notes are told only after a run that went well; on a failure the
  // fast path may have read on past the failing point.
  if (a.error.ok() && b.error.ok() && a.stats.trouble != b.stats.trouble) {
    const auto counts = [](const TroubleCounts& t) {
      // Every digit: bounds a last bit apart differ.
      std::string bounds;
      for (int axis = 0; axis < 3; ++axis) {
        char text[80];
        std::snprintf(text, sizeof text, " %.21Lg..%.21Lg", t.bounds.low[axis],
                      t.bounds.high[axis]);
        bounds += text;
      }
      return std::to_string(t.inserts) + "/" + std::to_string(t.dimensions) + "/" +
             std::to_string(t.extruded) + "/" + std::to_string(t.arcs) + "/" +
             std::to_string(t.thick) + "/" + std::to_string(t.acis) + "/" + std::to_string(t.flat) +
             bounds;
    };
    differences +=
        "trouble counts " + counts(a.stats.trouble) + " against " + counts(b.stats.trouble);
  }
  return differences;
}

// The fast path's result, checked against the reference path on the same
// input: every test of the pass is also a comparison of the two.
inline PassResult RunPass(const std::string& input, ProjectionChoices choices = {},
                          size_t capacity = kDefaultBufferBytes, size_t out_capacity = 0) {
  PassResult fast = RunPassOn(PassPath::kFast, input, choices, capacity, out_capacity);
  const PassResult reference =
      RunPassOn(PassPath::kReference, input, choices, capacity, out_capacity);
  EXPECT_EQ(DescribeDifference(fast, reference), "")
      << "fast path against the reference, buffer " << capacity << ", input \""
      << input.substr(0, 200) << "\"";
  return fast;
}

}  // namespace obl

#endif  // OBL_TESTS_CONVERSION_PASS_RUNNER_H_
