#include "platform/line_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace obl {
namespace {

TEST(FindLineSpecial, StopsAtLineEndsAndCtrlZOnly) {
  struct Case {
    std::string text;
    size_t want;  // offset of the hit; text.size() for none
  };
  const Case cases[] = {
      {"abc\ndef", 3},
      {"ab\tc\rd", 4},                      // the tab, a candidate byte, is passed over
      {std::string("x\0\x19y\x1A", 5), 4},  // NUL and 25 pass, 26 stops
      {"0123456789abcdefghij\r\n", 20},     // past the first 16-byte block
      {"no line end at all", 18},
      {"", 0},
  };
  for (const Case& c : cases) {
    std::string buffer = c.text + std::string(32, '\n');  // slack full of hits past the end
    const char* end = buffer.data() + c.text.size();
    EXPECT_EQ(FindLineSpecial(buffer.data(), end) - buffer.data(), static_cast<ptrdiff_t>(c.want))
        << c.text;
    EXPECT_EQ(FindLineSpecialScalar(buffer.data(), end) - buffer.data(),
              static_cast<ptrdiff_t>(c.want))
        << c.text;
  }
}

// Every start and end within a buffer of the bytes that matter, the scalar
// twin as the judge.
TEST(FindLineSpecial, SameAsItsScalarTwinAtEveryOffset) {
  const char alphabet[] = {'\n', '\r', 26, '\t', 0, 25, 27, ' ', 'a', '\x80', '\xFF'};
  std::mt19937 random(11);
  for (int round = 0; round < 40; ++round) {
    std::string buffer(80 + 16, 'a');
    for (size_t i = 0; i < 80; ++i) {
      if (random() % 4 == 0) buffer[i] = alphabet[random() % sizeof alphabet];
    }
    for (size_t from = 0; from <= 80; ++from) {
      for (size_t to = from; to <= 80; ++to) {
        const char* p = buffer.data() + from;
        const char* end = buffer.data() + to;
        ASSERT_EQ(FindLineSpecial(p, end), FindLineSpecialScalar(p, end))
            << "round " << round << ", [" << from << ", " << to << ")";
      }
    }
  }
}

}  // namespace
}  // namespace obl
