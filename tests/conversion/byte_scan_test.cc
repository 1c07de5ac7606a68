#include "conversion/byte_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace obl {
namespace {

ptrdiff_t Offset(const std::string& buffer, const char* p) { return p - buffer.data(); }

TEST(ByteScan, TokenAndCoordinateEnds) {
  struct Case {
    std::string text;
    size_t token_end;       // first byte <= 32
    size_t coordinate_end;  // first blank or tab
  };
  const Case cases[] = {
      {"1.5", 3, 3},
      {"1.5 mm", 3, 3},
      {"-2\t", 2, 2},
      {std::string("1\0"
                   "5 x",
                   5),
       1, 3},                             // a NUL belongs to a coordinate's token
      {"12345678901234567890 ", 20, 20},  // past the first 16-byte block
      {"\r", 0, 1},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    const std::string buffer = c.text + std::string(32, ' ');
    const char* end = buffer.data() + c.text.size();
    EXPECT_EQ(Offset(buffer, FindTokenEnd(buffer.data(), end)), c.token_end) << c.text;
    EXPECT_EQ(Offset(buffer, FindTokenEndScalar(buffer.data(), end)), c.token_end) << c.text;
    EXPECT_EQ(Offset(buffer, FindCoordinateEnd(buffer.data(), end)), c.coordinate_end) << c.text;
  }
}

TEST(ByteScan, SkipLineEndTakesOneLineEndOnly) {
  struct Case {
    std::string text;
    int skipped;  // -1: not a line end
  };
  const Case cases[] = {{"\r\nx", 2}, {"\rx", 1},  {"\nx", 1},
                        {"\n\n", 1},  {" \n", -1}, {"\x1A\n", -1}};
  for (const Case& c : cases) {
    const char* next = SkipLineEnd(c.text.data());
    EXPECT_EQ(next == nullptr ? -1 : next - c.text.data(), c.skipped) << c.text;
  }
}

// Every start and end within a buffer of the bytes that matter, the scalar
// twins as the judges.
TEST(ByteScan, FastScansSameAsScalarTwinsAtEveryOffset) {
  const char alphabet[] = {'\n', '\r', 26, '\t', 0, 25, 27, 31, ' ', '!', '0', '\x80', '\xFF'};
  std::mt19937 random(5);
  for (int round = 0; round < 40; ++round) {
    std::string buffer(80 + 32, '5');
    for (size_t i = 0; i < buffer.size(); ++i) {
      if (random() % 4 == 0) buffer[i] = alphabet[random() % sizeof alphabet];
    }
    for (size_t from = 0; from <= 80; ++from) {
      for (size_t to = from; to <= 80; ++to) {
        const char* p = buffer.data() + from;
        const char* end = buffer.data() + to;
        ASSERT_EQ(FindTokenEnd(p, end), FindTokenEndScalar(p, end))
            << "round " << round << ", [" << from << ", " << to << ")";
        ASSERT_EQ(FindValueLineEnd(p, end), FindLineSpecialScalar(p, end))
            << "round " << round << ", [" << from << ", " << to << ")";
      }
    }
  }
}

}  // namespace
}  // namespace obl
