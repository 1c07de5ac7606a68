// The digit primitives against the plainest arithmetic: every value where
// the domain is small enough, and the edges and a large random sample where
// it is not.
#include "numbers/digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace obl {
namespace {

uint64_t Pow10(int n) {
  uint64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// The digits of v (< 10^count) as byte values, the first in byte 0.
uint64_t DigitBytes(uint64_t v, int count) {
  uint64_t bytes = 0;
  for (int i = 0; i < count; ++i) bytes |= ((v / Pow10(count - 1 - i)) % 10) << (8 * i);
  return bytes;
}

std::vector<uint64_t> EdgesBelow(uint64_t limit) {
  std::vector<uint64_t> values = {0, 1, limit - 1};
  for (uint64_t p = 10; p < limit; p *= 10) {
    values.insert(values.end(), {p - 1, p, p + 1});
  }
  return values;
}

TEST(IsDigit, OnlyTheTenDigits) {
  for (int c = -128; c < 128; ++c) {
    EXPECT_EQ(IsDigit(static_cast<char>(c)), c >= '0' && c <= '9') << c;
  }
}

TEST(EightDigitValuesOfTwo, AgreesWithDivision) {
  std::mt19937_64 rng(9);
  std::vector<uint64_t> values = EdgesBelow(100000000);
  for (int i = 0; i < 1000000; ++i) values.push_back(rng() % 100000000);
  for (size_t i = 0; i < values.size(); ++i) {
    const uint64_t a = values[i], b = values[values.size() - 1 - i];
    uint64_t a_digits = 0, b_digits = 0;
    EightDigitValuesOfTwo(a, b, &a_digits, &b_digits);
    ASSERT_EQ(a_digits, DigitBytes(a, 8)) << a;
    ASSERT_EQ(b_digits, DigitBytes(b, 8)) << b;
  }
}

TEST(WriteFixedDigits, AgreesWithPrintf) {
  std::mt19937_64 rng(3);
  for (int count = 1; count <= 19; ++count) {
    const uint64_t limit = Pow10(count);
    std::vector<uint64_t> values = EdgesBelow(limit);
    for (int i = 0; i < 20000; ++i) values.push_back(rng() % limit);
    for (uint64_t v : values) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "%0*llu", count, static_cast<unsigned long long>(v));
      std::string written(count + 2, '#');
      WriteFixedDigits(written.data() + 1 + count, v, count);
      ASSERT_EQ(written, "#" + std::string(expected) + "#") << count << " " << v;
    }
  }
}

}  // namespace
}  // namespace obl
