// Lines longer than the reader's buffer come in pieces; the pass must end the
// same whatever the buffer size (found by the DXF pass fuzz target).
#include <gtest/gtest.h>

#include <string>

#include "../conversion/pass_runner.h"
#include "conversion/dxf_pass.h"
#include "projection/setup.h"

namespace obl {
namespace {

// Only the input and the buffer size vary between runs, so a difference between two results for
// one input comes from the buffer size.
PassResult Convert(const std::string& input, size_t capacity) {
  return RunPass(input, {}, capacity);
}

std::string Point(const std::string& x_value) {
  return "  0\r\nSECTION\r\n  2\r\nENTITIES\r\n 10\r\n" + x_value +
         "\r\n 20\r\n0\r\n 30\r\n0\r\n  0\r\nENDSEC\r\n";
}

// The point (1, 0, 0) turned by 135°: x·cos and −x·sin are both −0.707107.
const std::string kUnitXPoint =
    "  0\r\nSECTION\r\n  2\r\nENTITIES\r\n 10\r\n     -0.707107\r\n 20\r\n     -0.707107\r\n"
    " 30\r\n      0.000000\r\n  0\r\nENDSEC\r\n";

TEST(PassAcrossPieces, CoordinateValueLines) {
  const std::string blanks(200, ' ');
  struct Case {
    std::string value;
    int code;  // 0 when the point converts to kUnitXPoint
  };
  // A number of 62 characters is accepted and one of 65 is refused, with the large buffer as well,
  // so the limit belongs to the number and not to the piece. Text after a number is ignored once a
  // blank separates them, whereas the comma in 1,5 touches the digits and spoils it.
  const Case cases[] = {
      {blanks + "1", 0},                         // blanks fill whole pieces
      {std::string(62, ' ') + "1.0000", 0},      // the token straddles a boundary
      {std::string(60, ' ') + "1.0" + blanks + "tail", 0},
      {"1." + std::string(60, '0') + " x", 0},   // 62 characters, cut at 64
      {std::string(50, ' ') + std::string(65, '1'), kErrorBadNumber},
      {std::string(30, ' ') + "1" + std::string(200, '0'), kErrorBadNumber},
      {blanks, kErrorBadNumber},
      {blanks + "1,5", kErrorBadNumber},
  };
  // The expected code guards against both runs being wrong in the same way; the comparison with
  // the whole run covers the line, the message and the output.
  for (const Case& c : cases) {
    const PassResult whole = Convert(Point(c.value), kDefaultBufferBytes);
    const PassResult pieces = Convert(Point(c.value), kMinBufferBytes);
    EXPECT_EQ(pieces.error.code, c.code) << DescribeRunError(pieces.error) << " for '" << c.value
                                         << "'";
    EXPECT_EQ(pieces.error.code, whole.error.code) << "'" << c.value << "'";
    EXPECT_EQ(pieces.error.line, whole.error.line) << "'" << c.value << "'";
    EXPECT_EQ(pieces.error.what, whole.error.what);
    EXPECT_EQ(pieces.output, whole.output) << "'" << c.value << "'";
    if (c.code == 0) {
      EXPECT_EQ(pieces.output, kUnitXPoint) << "'" << c.value << "'";
    }
  }
}

TEST(PassAcrossPieces, CodeLinesAndTheEndOfTheSection) {
  const std::string blanks(100, ' ');
  const std::string head = "  0\r\nSECTION\r\n  2\r\nENTITIES\r\n";
  const std::string point = " 20\r\n0\r\n 30\r\n0\r\n";
  // This would be a bad number inside ENTITIES. An input that carries it can succeed only if
  // ENDSEC was recognised before it.
  const std::string after_section = " 10\r\nnot a number\r\n";
  // Elements 0, 3 and 6 are picked by index after the loop, so add new inputs at the end.
  const std::string inputs[] = {
      head + blanks + "10" + blanks + "\r\n1\r\n" + point,     // a point's X code
      head + " 10\r\n1\r\n" + blanks + "\t20\t\r\n0\r\n 30\r\n0\r\n",
      head + blanks + "8\r\nlayer\r\n",                        // another group
      head + "  0\r\n" + blanks + "ENDSEC" + blanks + "\r\n" + after_section,
      head + blanks + "0\r\nENDSEC\r\n" + after_section,
      head + "  0\r\n" + blanks + "ENDSEC" + blanks + "x\r\n  0\r\nEOF\r\n",
      head + blanks + "1" + blanks + "0\r\n1\r\n",             // not a code
      head + blanks + "1234567890\r\n1\r\n",
      head + "9999999999\r\n1\r\n",
      head + " 10\r\n1\r\n" + blanks + "21\r\n0\r\n",       // the wrong Y code
  };
  // Most inputs have no stated outcome here: the run with the large buffer supplies the expected
  // result, error or not.
  for (const std::string& input : inputs) {
    const PassResult whole = Convert(input, kDefaultBufferBytes);
    const PassResult pieces = Convert(input, kMinBufferBytes);
    EXPECT_EQ(pieces.error.code, whole.error.code) << DescribeRunError(pieces.error) << " / "
                                                   << DescribeRunError(whole.error);
    EXPECT_EQ(pieces.error.line, whole.error.line);
    EXPECT_EQ(pieces.error.what, whole.error.what);
    EXPECT_EQ(pieces.output, whole.output);
  }
  // Blanks around a code or ENDSEC count for nothing, however many.
  EXPECT_TRUE(Convert(inputs[0], kMinBufferBytes).error.ok());
  EXPECT_TRUE(Convert(inputs[3], kMinBufferBytes).error.ok());
  // The digits 1 and 0 with blanks between them must not be joined into code 10, even when they
  // arrive in different pieces.
  EXPECT_EQ(Convert(inputs[6], kMinBufferBytes).error.code, kErrorBadStructure);
}

}  // namespace
}  // namespace obl
