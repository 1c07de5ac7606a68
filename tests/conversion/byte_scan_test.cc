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

// The scans of the lines after an entity section, on texts made of the
// pieces that matter, at every start and end, against the scalar twins;
// and a few whose answers are plain.
TEST(ByteScan, SectionScansSameAsScalarTwins) {
  const auto count = [](const std::string& text, uint64_t* lines) {
    const std::string buffer = text + std::string(32, 'x');
    return CountCrLfLines(buffer.data(), buffer.data() + text.size(), lines);
  };
  uint64_t lines = 0;
  EXPECT_TRUE(count("a\r\nb\r\n", &lines));
  EXPECT_EQ(lines, 2u);
  EXPECT_TRUE(count(std::string(15, 'a') + "\r\n" + std::string(30, 'b') + "\r\n", &lines));
  EXPECT_EQ(lines, 2u);  // a CR LF across two steps
  EXPECT_FALSE(count("a\r\nb\n", &lines));
  EXPECT_FALSE(count("a\rb\r\n", &lines));
  EXPECT_FALSE(count(std::string(15, 'a') + "\r", &lines));  // the end cuts a CR LF
  const std::string text = "xx\r\nENTITIE\r\nENTITIES";
  const std::string padded = text + std::string(32, 'x');
  EXPECT_EQ(FindEntitiesWord(padded.data(), padded.data() + text.size()) - padded.data(), 13);
  EXPECT_EQ(FindEntitiesWord(padded.data(), padded.data() + text.size() - 1) - padded.data(),
            static_cast<ptrdiff_t>(text.size() - 1));  // not whole before the end

  const std::string pieces[] = {"ENTITIES", "EN", "E", "N", "\r\n", "\r", "\n", "\x1a", "x", "0"};
  std::mt19937 random(23);
  for (int round = 0; round < 60; ++round) {
    std::string buffer;
    while (buffer.size() < 70) buffer += pieces[random() % std::size(pieces)];
    const size_t size = buffer.size();
    buffer += std::string(32, 'x');
    for (size_t from = 0; from <= size; ++from) {
      for (size_t to = from; to <= size; ++to) {
        const char* p = buffer.data() + from;
        const char* end = buffer.data() + to;
        ASSERT_EQ(FindEntitiesWord(p, end), FindEntitiesWordScalar(p, end))
            << "round " << round << ", [" << from << ", " << to << ")";
        uint64_t fast_lines = 0, scalar_lines = 0;
        const bool fast = CountCrLfLines(p, end, &fast_lines);
        ASSERT_EQ(fast, CountCrLfLinesScalar(p, end, &scalar_lines))
            << "round " << round << ", [" << from << ", " << to << ")";
        if (fast) {
          ASSERT_EQ(fast_lines, scalar_lines) << "round " << round;
        }
      }
    }
  }
}

}  // namespace
}  // namespace obl
