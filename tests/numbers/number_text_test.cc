#include "numbers/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace obl {
namespace {

// The equivalence runs below compare the fast forms with the references on
// a few million values; OBL_NUMBER_TEXT_ROUNDS=k runs k times as many.
int Rounds() {
  const char* text = std::getenv("OBL_NUMBER_TEXT_ROUNDS");
  const int rounds = text ? std::atoi(text) : 1;
  return rounds > 0 ? rounds : 1;
}

uint64_t kPow10Value(int k) {
  uint64_t power = 1;
  while (k-- > 0) power *= 10;
  return power;
}

std::string Hex(long double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%La", x);
  return text;
}

long double FromText(const std::string& text) { return std::strtold(text.c_str(), nullptr); }

// A long double of the given sign, biased exponent and fraction bits, with
// the integer bit as the format requires it (clear only for subnormals).
long double FromBits(bool negative, unsigned biased_exponent, uint64_t mantissa) {
  if (biased_exponent == 0) {
    mantissa &= ~(1ULL << 63);
  } else {
    mantissa |= 1ULL << 63;
  }
  const uint16_t sign_exponent =
      static_cast<uint16_t>((negative ? 0x8000u : 0u) | (biased_exponent & 0x7fffu));
  long double x = 0;
  std::memcpy(&x, &mantissa, sizeof mantissa);
  std::memcpy(reinterpret_cast<char*>(&x) + sizeof mantissa, &sign_exponent, sizeof sign_exponent);
  return x;
}

long double RandomFinite(std::mt19937_64& rng) {
  return FromBits(rng() & 1, static_cast<unsigned>(rng() % 32767), rng());
}

// Any bit pattern with a magnitude of about 1e-60..1e60, where the fast
// paths work (the C library is slow far out in the range).
long double RandomModerate(std::mt19937_64& rng) {
  return FromBits(rng() & 1, static_cast<unsigned>(16383 - 200 + rng() % 401), rng());
}

// A value as drawings hold them: 1e-9..1e12, often a short decimal.
long double RandomCoordinate(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> log_magnitude(-9.0, 12.0);
  const long double raw = std::pow(10.0L, static_cast<long double>(log_magnitude(rng)));
  const long double signed_raw = (rng() & 1) ? -raw : raw;
  if (rng() % 4 == 0) return signed_raw;
  char text[128];
  std::snprintf(text, sizeof text, "%.*Lf", static_cast<int>(rng() % 17), signed_raw);
  return FromText(text);
}

// Counts mismatches of FormatRealTo against FormatRealReference; reports the
// first few with the value in hexadecimal.
class FormatComparer {
 public:
  bool Check(long double x, int width, int decimals) {
    ++compared_;
    char fast[kFormatBufferSize];
    const std::string fast_text(fast, FormatRealTo(fast, x, width, decimals));
    const std::string reference = FormatRealReference(x, width, decimals);
    bool same = fast_text == reference;
    if (width == kCoordinateWidth && decimals == kCoordinateDecimals) {
      // The conversion's own writer of the same layout, with its line end.
      char line[kFormatBufferSize + 2];
      const std::string line_text(line, WriteCoordinateLine(line, &x));
      if (line_text != reference + "\r\n") {
        same = false;
        if (failures_ < 10) {
          ADD_FAILURE() << "x = " << Hex(x) << ": coordinate line \"" << line_text
                        << "\", reference \"" << reference << "\"";
        }
      }
    }
    if (same) return true;
    if (++failures_ <= 10) {
      ADD_FAILURE() << "x = " << Hex(x) << " width " << width << " decimals " << decimals
                    << ": fast \"" << fast_text << "\", reference \"" << reference << "\"";
    }
    return false;
  }
  bool TooManyFailures() const { return failures_ > 10; }
  long compared() const { return compared_; }

 private:
  int failures_ = 0;
  long compared_ = 0;
};

class TokenComparer {
 public:
  bool Check(const std::string& token) {
    ++compared_;
    long double fast_value = 42.0L;
    long double reference_value = 42.0L;
    const TokenStatus fast = ParseNumberToken(token, &fast_value);
    const TokenStatus reference = ParseNumberTokenReference(token, &reference_value);
    // The value-line reader, where it takes the line, reads the same.
    bool lines_agree = true;
    for (const std::string line_end : {"\r\n", "\n"}) {
      const std::string line = token + line_end + std::string(24, '7');
      const char* const line_stop = line.data() + token.size() + line_end.size();
      uint64_t decimal = 0;
      const char* const next = ReadShortDecimalLine(line.data(), line_stop, &decimal);
      const long double line_value = next != nullptr ? ShortDecimalValue(decimal) : 42.0L;
      if (next != nullptr && (next != line_stop || reference != TokenStatus::kOk ||
                              std::memcmp(&line_value, &reference_value, 10) != 0)) {
        lines_agree = false;
      }
    }
    if (fast == reference && std::memcmp(&fast_value, &reference_value, 10) == 0 && lines_agree) {
      return true;
    }
    if (++failures_ <= 10) {
      ADD_FAILURE() << "token \"" << token << "\": fast " << DescribeTokenStatus(fast) << " "
                    << Hex(fast_value) << (lines_agree ? "" : ", value line differs")
                    << ", reference " << DescribeTokenStatus(reference) << " "
                    << Hex(reference_value);
    }
    return false;
  }
  bool TooManyFailures() const { return failures_ > 10; }
  long compared() const { return compared_; }

 private:
  int failures_ = 0;
  long compared_ = 0;
};

// The pass's layout mostly, the prompt's often, sometimes any.
void CheckSomeLayout(FormatComparer& comparer, std::mt19937_64& rng, long double x) {
  switch (rng() % 4) {
    case 0:
      comparer.Check(x, 12, 4);
      break;
    case 1:
      comparer.Check(x, static_cast<int>(rng() % (kMaxFormatWidth + 1)),
                     static_cast<int>(rng() % (kMaxFormatDecimals + 1)));
      break;
    default:
      comparer.Check(x, 14, 6);
      break;
  }
}

struct FormatCase {
  long double x;
  int width;
  int decimals;
  const char* text;
};

TEST(FormatReal, WritesTheNumberOutputRule) {
  const FormatCase cases[] = {
      // Rounding works on the 18-digit form, not on the stored value.
      {99.9999995L, 14, 6, "    100.000000"},
      {2.5L, 14, 6, "      2.500000"},
      {0.5L, 12, 4, "      0.5000"},
      {-0.70710678118654752440L, 14, 6, "     -0.707107"},
      {9.9999995L, 14, 6, "     10.000000"},
      {999999.9999995L, 14, 6, "1000000.000000"},
      {-999.9999996L, 14, 6, "  -1000.000000"},
      {1234.56785L, 12, 4, "   1234.5679"},
      {1234.56784L, 12, 4, "   1234.5678"},
      // Its 18-digit form is 5.00000000000000000e-7, so it rounds up.
      {4.9999999999999999999e-7L, 14, 6, "      0.000001"},
      {4.99999999999999999e-7L, 14, 6, "      0.000000"},
      // n = 0: the first digit alone decides; n < 0: zero whatever the digits.
      {5e-7L, 14, 6, "      0.000001"},
      {9.5e-7L, 14, 6, "      0.000001"},
      {4e-7L, 14, 6, "      0.000000"},
      {9.5e-8L, 14, 6, "      0.000000"},
      {5e-5L, 12, 4, "      0.0001"},
      {1e-4940L, 14, 6, "      0.000000"},
      // The sign bit decides the minus, also for zeros.
      {-0.0L, 14, 6, "     -0.000000"},
      {0.0L, 14, 6, "      0.000000"},
      {-4e-7L, 14, 6, "     -0.000000"},
      {-LDBL_TRUE_MIN, 14, 6, "     -0.000000"},
      {-0.0L, 12, 4, "     -0.0000"},
      // Ties at the 18th digit go to even (both values are exact).
      {static_cast<long double>(1000000000000000005ULL), 14, 6, "1000000000000000000.000000"},
      {static_cast<long double>(1000000000000000015ULL), 14, 6, "1000000000000000020.000000"},
      {static_cast<long double>(10000000000000000050ULL), 0, 0, "10000000000000000000."},
      {static_cast<long double>(10000000000000000150ULL), 0, 0, "10000000000000000200."},
      // Digits past the 18th are written as 0; no blanks when the text is longer.
      {12345678.5L, 14, 6, "12345678.500000"},
      {1234567.5L, 14, 6, "1234567.500000"},
      {123456789012345678901234.0L, 14, 6, "123456789012345679000000.000000"},
      {-123456789012345678901234.0L, 0, 0, "-123456789012345679000000."},
      // The scientific form starts where the 18-digit form reaches e = 36.
      {1e35L, 14, 6, "100000000000000000000000000000000000.000000"},
      {9.99999999999999998e35L, 14, 6, "999999999999999998000000000000000000.000000"},
      {9.999999999999999999e35L, 14, 6, " 1.00000000000000000E+0036"},
      {1e36L, 14, 6, " 1.00000000000000000E+0036"},
      {-1.5e40L, 14, 6, "-1.50000000000000000E+0040"},
      {1e36L, 30, 6, "     1.00000000000000000E+0036"},
      {LDBL_MAX, 14, 6, " 1.18973149535723177E+4932"},
      // No decimals, and the most decimals.
      {2.5L, 0, 0, "3."},
      {0.4L, 4, 0, "  0."},
      {12.25L, 0, 18, "12.250000000000000000"},
      {1.0L / 3.0L, 0, 18, "0.333333333333333333"},
      {1.5e-19L, 0, 18, "0.000000000000000000"},
      {5e-19L, 0, 18, "0.000000000000000001"},
      // Values the conversion never formats.
      {INFINITY, 14, 6, "           INF"},
      {-INFINITY, 14, 6, "          -INF"},
      {NAN, 5, 6, "  NAN"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatReal(c.x, c.width, c.decimals), c.text)
        << "x = " << Hex(c.x) << " width " << c.width << " decimals " << c.decimals;
    EXPECT_EQ(FormatRealReference(c.x, c.width, c.decimals), c.text)
        << "x = " << Hex(c.x) << " width " << c.width << " decimals " << c.decimals;
  }
}

TEST(FormatReal, MatchesReferenceOnRandomBitPatterns) {
  FormatComparer comparer;
  std::mt19937_64 rng(20261222);
  const long count = 1200000L * Rounds();
  for (long i = 0; i < count && !comparer.TooManyFailures(); ++i) {
    CheckSomeLayout(comparer, rng, i % 16 == 0 ? RandomFinite(rng) : RandomModerate(rng));
  }
  RecordProperty("compared", static_cast<int>(comparer.compared()));
}

TEST(FormatReal, MatchesReferenceOnCoordinates) {
  FormatComparer comparer;
  std::mt19937_64 rng(7001);
  const long count = 1200000L * Rounds();
  for (long i = 0; i < count && !comparer.TooManyFailures(); ++i) {
    CheckSomeLayout(comparer, rng, RandomCoordinate(rng));
  }
  RecordProperty("compared", static_cast<int>(comparer.compared()));
}

// Values at, and one and two ulps around, the half-way points of the 18-digit
// rounding and of the 6- and 4-decimal rounding.
TEST(FormatReal, MatchesReferenceAroundTies) {
  FormatComparer comparer;
  std::mt19937_64 rng(314159);
  std::uniform_int_distribution<uint64_t> eighteen_digits(100000000000000000ULL,
                                                          999999999999999999ULL);
  const long count = 110000L * Rounds();
  char text[96];
  for (long i = 0; i < count && !comparer.TooManyFailures(); ++i) {
    const int e = static_cast<int>(rng() % 53) - 12;
    std::snprintf(text, sizeof text, "%llu5e%d",
                  static_cast<unsigned long long>(eighteen_digits(rng)), e - 18);
    const long double tie = FromText(text);
    const int decimals = static_cast<int>(rng() % (kMaxFormatDecimals + 1));
    long double below = tie;
    long double above = tie;
    for (int step = 0; step <= 2; ++step) {
      comparer.Check(below, 14, decimals);
      comparer.Check(above, 14, decimals);
      below = std::nextafterl(below, 0.0L);
      above = std::nextafterl(above, INFINITY);
    }

    // Exact ties: 19-digit integers ending in 5 and 20-digit ones ending in 50.
    const uint64_t odd = eighteen_digits(rng) * 10 + 5;
    comparer.Check(static_cast<long double>(odd), 0, 0);
    if (odd <= UINT64_MAX / 5) comparer.Check(static_cast<long double>(odd) * 10, 0, 0);

    const uint64_t integer_part = rng() % (1ULL << (rng() % 34));
    const int fraction = static_cast<int>(rng() % 1000000);
    std::snprintf(text, sizeof text, "%llu.%06d5", static_cast<unsigned long long>(integer_part),
                  fraction);
    const long double half_way = FromText(text);
    std::snprintf(text, sizeof text, "%llu.%04d5", static_cast<unsigned long long>(integer_part),
                  fraction % 10000);
    const long double half_way_4 = FromText(text);
    below = above = half_way;
    long double below_4 = half_way_4;
    long double above_4 = half_way_4;
    for (int step = 0; step <= 2; ++step) {
      comparer.Check(below, 14, 6);
      comparer.Check(above, 14, 6);
      comparer.Check(-below_4, 12, 4);
      comparer.Check(-above_4, 12, 4);
      below = std::nextafterl(below, 0.0L);
      above = std::nextafterl(above, INFINITY);
      below_4 = std::nextafterl(below_4, 0.0L);
      above_4 = std::nextafterl(above_4, INFINITY);
    }
  }
  RecordProperty("compared", static_cast<int>(comparer.compared()));
}

TEST(FormatReal, MatchesReferenceAroundPowersOfTen) {
  FormatComparer comparer;
  std::mt19937_64 rng(10);
  char text[32];
  for (int p = -4951; p <= 4932 && !comparer.TooManyFailures(); ++p) {
    std::snprintf(text, sizeof text, "1e%d", p);
    const long double power = FromText(text);
    long double below = power;
    long double above = power;
    const int steps = std::abs(p) < 60 ? 3 : 1;
    for (int step = 0; step <= steps; ++step) {
      for (long double x : {below, above}) {
        comparer.Check(x, 14, 6);
        comparer.Check(-x, 0, static_cast<int>(rng() % (kMaxFormatDecimals + 1)));
      }
      below = std::nextafterl(below, 0.0L);
      above = std::nextafterl(above, INFINITY);
    }
  }
  RecordProperty("compared", static_cast<int>(comparer.compared()));
}

// Values that are short decimals come out as written: every 6- and
// 4-decimal fraction, and integer parts of every length up to 18 digits.
TEST(FormatReal, WritesEveryShortFractionAsWritten) {
  char text[64];
  char out[kFormatBufferSize];
  int failures = 0;
  for (int f = 0; f < 1000000 && failures < 10; ++f) {
    std::snprintf(text, sizeof text, "0.%06d", f);
    if (std::string(out, FormatRealTo(out, FromText(text), 0, 6)) != text) {
      ++failures;
      ADD_FAILURE() << text << " written as "
                    << std::string(out, FormatRealTo(out, FromText(text), 0, 6));
    }
    if (f < 10000) {
      std::snprintf(text, sizeof text, "-7.%04d", f);
      EXPECT_EQ(std::string(out, FormatRealTo(out, FromText(text), 0, 4)), text);
    }
  }
  std::mt19937_64 rng(88);
  for (int digits = 1; digits <= 17; ++digits) {
    for (int i = 0; i < 2000; ++i) {
      const uint64_t low = digits == 1 ? 0 : kPow10Value(digits - 1);
      const uint64_t integer = low + rng() % (kPow10Value(digits) - low);
      std::snprintf(text, sizeof text, "%llu.5", static_cast<unsigned long long>(integer));
      ASSERT_EQ(std::string(out, FormatRealTo(out, FromText(text), 0, 1)), text);
    }
  }
}

// Which value lines the conversion's short reader takes; what it takes is
// checked against the reference on every token of the runs below.
TEST(NumberToken, ShortDecimalLines) {
  struct LineCase {
    std::string line;
    size_t held;  // bytes before the end of what is held (0: all of them)
    bool taken;
    long double value;
  };
  const LineCase cases[] = {
      {"587.587\r\n", 0, true, 587.587L},
      {"-616.561\n", 0, true, -616.561L},
      {"12\r\n", 0, true, 12.0L},
      {"-0\n", 0, true, -0.0L},
      {".5\r\n", 0, true, 0.5L},
      {"5.\r\n", 0, true, 5.0L},
      {"1234567.123456\r\n", 0, true, 1234567.123456L},
      {"-123456.1234567\n", 0, true, -123456.1234567L},
      {"1234567.1234567\r\n", 0, false, 0},  // longer than 16 bytes with its end
      {"00007250.5\n", 0, false, 0},         // eight integer digits
      {"1.12345678\r\n", 0, false, 0},
      {"1.0E+20\r\n", 0, false, 0},
      {"+1\r\n", 0, false, 0},
      {" 1\r\n", 0, false, 0},
      {"1 \r\n", 0, false, 0},
      {"1\t\r\n", 0, false, 0},
      {"1\rx", 0, false, 0},  // a CR alone
      {".\r\n", 0, false, 0},
      {"-\n", 0, false, 0},
      {"1.2.3\r\n", 0, false, 0},
      {"1\x1a\r\n", 0, false, 0},
      {"12\r\n", 3, false, 0},  // its LF not yet read
      {"12\n", 2, false, 0},
  };
  struct Keyed {
    uint64_t key;
    long double value;
  };
  std::vector<Keyed> keyed;
  for (const LineCase& c : cases) {
    const std::string padded = c.line + std::string(24, '\n');
    const char* const end = padded.data() + (c.held ? c.held : c.line.size());
    uint64_t key = 0;
    const char* const next = ReadShortDecimalLine(padded.data(), end, &key);
    const long double value = next != nullptr ? ShortDecimalValue(key) : 42.0L;
    EXPECT_EQ(next != nullptr, c.taken) << "line \"" << c.line << "\"";
    if (c.taken && next != nullptr) {
      keyed.push_back({key, value});
      EXPECT_NE(key, kNoShortDecimal);
      EXPECT_EQ(next, padded.data() + c.line.size());
      EXPECT_EQ(std::memcmp(&value, &c.value, 10), 0) << c.line << " read as " << Hex(value);
    }
  }
  // The decimal stands for the value: lines of other values have other decimals.
  for (const char* line :
       {"0\n", "-0\n", "12\n", "1.2\n", "-1.2\n", ".12\n", "120.\n", "1.20\n", "0.5\n", "5\n"}) {
    const std::string padded = line + std::string(24, '\n');
    Keyed k{0, 0};
    ASSERT_NE(ReadShortDecimalLine(padded.data(), padded.data() + std::strlen(line), &k.key),
              nullptr)
        << line;
    k.value = ShortDecimalValue(k.key);
    keyed.push_back(k);
  }
  for (const Keyed& a : keyed) {
    for (const Keyed& b : keyed) {
      if (a.key == b.key) {
        EXPECT_EQ(std::memcmp(&a.value, &b.value, 10), 0) << Hex(a.value);
      }
    }
  }
}

// The depth line made from the decimal as read equals the line of its value:
// every count of decimals, the ties of the seventh, carries into the integer
// part, negatives that round to zero, and values too wide for the short form.
TEST(FormatReal, DepthLineFromTheDecimalAsRead) {
  std::mt19937_64 rng(606);
  int failures = 0;
  for (long i = 0; i < 400000L * Rounds() && failures < 10; ++i) {
    const int integer_digits = static_cast<int>(rng() % 8);
    const int fraction_digits = static_cast<int>(rng() % 8);
    if (integer_digits + fraction_digits == 0) continue;
    std::string token = rng() % 2 ? "-" : "";
    for (int d = 0; d < integer_digits; ++d) token += static_cast<char>('0' + rng() % 10);
    if (fraction_digits > 0 || rng() % 4 == 0) token += '.';
    for (int d = 0; d < fraction_digits; ++d) {
      // Nines and a final five often: the carries and the ties.
      const uint64_t pick = rng() % 16;
      token += d + 1 == fraction_digits && pick < 4 ? '5'
               : pick < 8                           ? '9'
                                                    : static_cast<char>('0' + pick % 10);
    }
    if (token.size() > 14) continue;  // with CR LF, longer than a short decimal line
    const std::string line = token + "\r\n" + std::string(24, '\n');
    uint64_t decimal = 0;
    ASSERT_NE(ReadShortDecimalLine(line.data(), line.data() + token.size() + 2, &decimal), nullptr)
        << token;
    const bool negate = rng() % 2;
    const long double value = negate ? -ShortDecimalValue(decimal) : ShortDecimalValue(decimal);
    char expected[kFormatBufferSize + 2], got[kFormatBufferSize + 2];
    const std::string want(expected, WriteCoordinateLine(expected, &value));
    const std::string have(got, WriteShortDecimalLine(got, decimal, negate));
    if (have != want) {
      ++failures;
      ADD_FAILURE() << token << (negate ? " negated" : "") << ": \"" << have << "\", want \""
                    << want << "\"";
    }
  }
}

struct TokenCase {
  const char* token;
  TokenStatus status;
  long double value;  // when kOk
};

TEST(NumberToken, ReadsTheTokenSyntax) {
  const std::string sixty_four = "1" + std::string(63, '0');
  const std::string sixty_five = "1" + std::string(64, '0');
  const std::string small_64 = "." + std::string(62, '0') + "1";
  const TokenCase cases[] = {
      {"1.5", TokenStatus::kOk, 1.5L},
      {"-12.25", TokenStatus::kOk, -12.25L},
      {"+7", TokenStatus::kOk, 7.0L},
      {"5.", TokenStatus::kOk, 5.0L},
      {".5", TokenStatus::kOk, 0.5L},
      {"-.5", TokenStatus::kOk, -0.5L},
      {".", TokenStatus::kOk, 0.0L},
      {"-.", TokenStatus::kOk, -0.0L},
      {".E5", TokenStatus::kOk, 0.0L},
      {"-.e-3", TokenStatus::kOk, -0.0L},
      {"-0", TokenStatus::kOk, -0.0L},
      {"0.000", TokenStatus::kOk, 0.0L},
      {"1e0005", TokenStatus::kOk, 1e5L},
      {"2.5E-3", TokenStatus::kOk, 2.5e-3L},
      {"0.1", TokenStatus::kOk, 0.1L},
      {"-1234567.891", TokenStatus::kOk, -1234567.891L},
      {"12345678901234567890", TokenStatus::kOk, 12345678901234567890.0L},
      {"0.30000000000000000000000001", TokenStatus::kOk, 0.30000000000000000000000001L},
      {"123456789e-40", TokenStatus::kOk, 123456789e-40L},
      // The written exponent's range, and the value's.
      {"0e4998", TokenStatus::kOk, 0.0L},
      {"1e-4998", TokenStatus::kOk, 0.0L},
      {"1e4932", TokenStatus::kOk, 1e4932L},
      {"1.18973149535723176502e4932", TokenStatus::kOk, LDBL_MAX},
      {"4e-4951", TokenStatus::kOk, LDBL_TRUE_MIN},
      {"1.2e4932", TokenStatus::kOutOfRange, 0},
      {"-1e4998", TokenStatus::kOutOfRange, 0},
      {"1e4999", TokenStatus::kExponentRange, 0},
      {"1e-4999", TokenStatus::kExponentRange, 0},
      {"0e99999999999999999999", TokenStatus::kExponentRange, 0},
      // Length: 64 characters count, 65 do not.
      {sixty_four.c_str(), TokenStatus::kOk, 1e63L},
      {small_64.c_str(), TokenStatus::kOk, 1e-63L},
      {sixty_five.c_str(), TokenStatus::kTooLong, 0},
      // Not of the syntax.
      {"", TokenStatus::kMalformed, 0},
      {"1,5", TokenStatus::kMalformed, 0},
      {"1.2.3", TokenStatus::kMalformed, 0},
      {"1e", TokenStatus::kMalformed, 0},
      {"1e+", TokenStatus::kMalformed, 0},
      {"e5", TokenStatus::kMalformed, 0},
      {"+", TokenStatus::kMalformed, 0},
      {"-", TokenStatus::kMalformed, 0},
      {"+-1", TokenStatus::kMalformed, 0},
      {"1D5", TokenStatus::kMalformed, 0},
      {"1.5mm", TokenStatus::kMalformed, 0},
      {"1e5.0", TokenStatus::kMalformed, 0},
      {"1e99999x", TokenStatus::kMalformed, 0},
      {" 1", TokenStatus::kMalformed, 0},
      {"0x10", TokenStatus::kMalformed, 0},
      {"inf", TokenStatus::kMalformed, 0},
      {"nan", TokenStatus::kMalformed, 0},
  };
  for (const TokenCase& c : cases) {
    for (auto parse : {ParseNumberToken, ParseNumberTokenReference}) {
      long double value = 42.0L;
      EXPECT_EQ(parse(c.token, &value), c.status) << "token \"" << c.token << "\"";
      if (c.status == TokenStatus::kOk) {
        EXPECT_EQ(Hex(value), Hex(c.value)) << "token \"" << c.token << "\"";
      } else {
        EXPECT_EQ(value, 42.0L) << "token \"" << c.token << "\" changed the value";
      }
    }
  }
  const std::string long_junk(65, 'x');
  long double value = 0;
  EXPECT_EQ(ParseNumberToken(long_junk, &value), TokenStatus::kTooLong);
}

TEST(NumberToken, MatchesReferenceOnRandomDecimals) {
  TokenComparer comparer;
  std::mt19937_64 rng(4998);
  const long count = 1200000L * Rounds();
  std::string token;
  for (long i = 0; i < count && !comparer.TooManyFailures(); ++i) {
    token.clear();
    switch (rng() % 3) {
      case 0:
        break;
      case 1:
        token += '-';
        break;
      default:
        token += '+';
        break;
    }
    const int digits = 1 + static_cast<int>(rng() % 25);
    const int point = static_cast<int>(rng() % (digits + 2));  // digits + 1: no point
    const int leading_zeros = rng() % 4 == 0 ? static_cast<int>(rng() % digits) : 0;
    const int trailing_zeros = rng() % 4 == 0 ? static_cast<int>(rng() % digits) : 0;
    for (int d = 0; d < digits; ++d) {
      if (d == point) token += '.';
      const bool zero = d < leading_zeros || d >= digits - trailing_zeros;
      token += zero ? '0' : static_cast<char>('0' + rng() % 10);
    }
    if (point == digits) token += '.';
    if (rng() % 2 == 0) {
      token += rng() % 2 ? 'e' : 'E';
      switch (rng() % 3) {
        case 0:
          break;
        case 1:
          token += '-';
          break;
        default:
          token += '+';
          break;
      }
      if (rng() % 8 == 0) token += '0';
      const int exponent =
          rng() % 10 == 0 ? static_cast<int>(rng() % 5001) : static_cast<int>(rng() % 40);
      token += std::to_string(exponent);
    }
    comparer.Check(token);
  }
  RecordProperty("compared", static_cast<int>(comparer.compared()));
}

TEST(NumberToken, MatchesReferenceOnPrintedValues) {
  TokenComparer comparer;
  std::mt19937_64 rng(17);
  const long count = 180000L * Rounds();
  char text[128];
  for (long i = 0; i < count && !comparer.TooManyFailures(); ++i) {
    const long double any = i % 16 == 0 ? RandomFinite(rng) : RandomModerate(rng);
    const long double coordinate = RandomCoordinate(rng);
    for (long double x : {any, coordinate}) {
      std::snprintf(text, sizeof text, "%.17Le", x);
      comparer.Check(text);
      std::snprintf(text, sizeof text, "%.20Lg", x);
      comparer.Check(text);
    }
    std::snprintf(text, sizeof text, "%.6Lf", coordinate);
    comparer.Check(text);
    std::snprintf(text, sizeof text, "%.*Lg", 1 + static_cast<int>(rng() % 19), coordinate);
    comparer.Check(text);
  }
  RecordProperty("compared", static_cast<int>(comparer.compared()));
}

TEST(PlainDecimal, TakesNoExponent) {
  long double value = 0;
  EXPECT_TRUE(ParsePlainDecimal("12.5", &value));
  EXPECT_EQ(value, 12.5L);
  EXPECT_TRUE(ParsePlainDecimal("-.5", &value));
  EXPECT_EQ(value, -0.5L);
  EXPECT_TRUE(ParsePlainDecimal(".", &value));
  EXPECT_EQ(value, 0.0L);
  for (const char* text : {"1e5", "1E5", "", " 1", "1 ", "+-1", "1.2.3", "0.5x"}) {
    value = 42.0L;
    EXPECT_FALSE(ParsePlainDecimal(text, &value)) << text;
    EXPECT_EQ(value, 42.0L) << text;
  }
}

TEST(DecimalCount, DigitsWithinSixtyFourBits) {
  const struct {
    const char* text;
    bool ok;
    uint64_t count;
  } cases[] = {
      {"0", true, 0},
      {"100000000", true, 100000000},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},  // one past 64 bits
      {"", false, 0},
      {"-1", false, 0},  // strtoull would take it as 2^64 - 1
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1e8", false, 0},
      {"0x10", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t count = 42;
    EXPECT_EQ(ParseDecimalCount(c.text, &count), c.ok) << c.text;
    EXPECT_EQ(count, c.ok ? c.count : 42) << c.text;
  }
}

}  // namespace
}  // namespace obl

namespace obl {
namespace {

// The line WriteCoordinateLine writes for x.
std::string CoordinateLine(long double x) {
  char text[kFormatBufferSize + 2];
  return std::string(text, WriteCoordinateLine(text, &x));
}

// Checks one answer of SureCoordinateMillionths: when it is sure, its line
// is the one of every value within the bound (the ends and the middle).
// Returns whether it was sure.
bool CheckSureMillionths(double value, double bound) {
  uint64_t kept = 0;
  bool negative = false;
  if (!SureCoordinateMillionths(value, bound, &kept, &negative)) return false;
  char text[16];
  WriteMillionthsLine(text, kept, negative);
  const std::string line(text, 16);
  const long double ends[] = {static_cast<long double>(value) - bound,
                              static_cast<long double>(value),
                              static_cast<long double>(value) + bound};
  for (long double x : ends) {
    EXPECT_EQ(line, CoordinateLine(x))
        << "value " << Hex(value) << " bound " << Hex(bound) << " at " << Hex(x);
  }
  return true;
}

TEST(SureCoordinateMillionths, EdgesOfTheShortLine) {
  const struct {
    double value, bound;
    bool sure;
  } cases[] = {
      {0.0, 0.0, false},                // the sign of a zero is not known
      {-0.0, 1e-300, false},            // nor within any bound around it
      {-1e-9, 1e-12, true},             // a negative that rounds to zero keeps its minus
      {1e-9, 1e-12, true},              //
      {2.5e-7, 1e-6, false},            // its sign is not sure
      {9999999.4999, 1e-9, true},       // the widest positive line
      {9999999.9999996, 1e-12, false},  // which rounds past 7 digits
      {-999999.4, 1e-9, true},          // the widest negative one
      {-999999.9999996, 1e-12, false},  //
      {-1000000.25, 1e-9, false},       //
      {12.0000005, 0, false},           // a double near a half, nothing to spare
      {12.0000004, 1e-8, true},         //
      {12.0000004, 1e-7, false},        // the half within the bound
      {123456.7890123, 1e300, false},   // a bound that covers everything
      {std::nan(""), 0, false},         //
      {INFINITY, 0, false},             //
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckSureMillionths(c.value, c.bound), c.sure) << c.value << " " << c.bound;
  }
}

// Values of drawings and values near the halves of a millionth (where the
// rounding to 18 digits may carry), each within a few ulps of a double,
// with bounds of a few sizes around the true distance.
TEST(SureCoordinateMillionths, AgreesWithTheLineWriterWithinTheBound) {
  std::mt19937_64 rng(2718);
  long answered = 0, asked = 0;
  const long count = 200000L * Rounds();
  char text[96];
  for (long i = 0; i < count; ++i) {
    long double x;
    if (i % 2 == 0) {
      x = RandomCoordinate(rng);
    } else {
      const uint64_t integer_part = rng() % (1ULL << (rng() % 24));
      std::snprintf(text, sizeof text, "%s%llu.%06d5", rng() % 2 ? "-" : "",
                    static_cast<unsigned long long>(integer_part),
                    static_cast<int>(rng() % 1000000));
      x = FromText(text);
      const int ulps = static_cast<int>(rng() % 200000) - 100000;
      const long double step = std::ldexp(1.0L, std::ilogb(x) - 52) * std::ldexp(1.0L, -20);
      x += ulps * step;
    }
    const double value = static_cast<double>(x);
    const double off = static_cast<double>(std::fabs(x - static_cast<long double>(value)));
    for (double factor : {1.0, 1.5, 4.0, 1e6}) {
      const double bound = std::nextafter(off * factor, INFINITY);
      ++asked;
      answered += CheckSureMillionths(value, bound) ? 1 : 0;
      if (HasFailure()) return;
    }
  }
  // Many are answered (the drawings' values of the short line), not all
  // (near the halves, and wider values).
  EXPECT_GT(answered, asked / 4) << answered << " of " << asked;
  EXPECT_LT(answered, asked);
}

}  // namespace
}  // namespace obl
