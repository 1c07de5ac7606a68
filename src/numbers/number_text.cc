#include "numbers/number_text.h"

#include <locale.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "numbers/digits.h"
#include "numbers/line_masks.h"

namespace obl {
namespace {

constexpr int kSignificantDigits = 18;
constexpr int kScientificFromExponent = 36;
constexpr int kMaxWrittenExponent = 4998;
constexpr int kExponentBias = 16383;
constexpr int kMaxFastDigits = 19;  // any 19 digits fit 64 bits

static_assert(std::numeric_limits<long double>::digits == 64 && sizeof(long double) >= 10,
              "the fast paths expect the x87 80-bit extended format");

__extension__ typedef unsigned __int128 Uint128;

// Tables of numbers read better as rows.
// clang-format off
constexpr uint64_t kPow10[20] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
    100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL,
    10000000000000ULL, 100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL,
    100000000000000000ULL, 1000000000000000000ULL, 10000000000000000000ULL};

// 5^27 is the largest power of five below 2^63, so m * 5^s fits 128 bits.
constexpr int kMaxPow5 = 27;
constexpr uint64_t kPow5[kMaxPow5 + 1] = {
    1ULL, 5ULL, 25ULL, 125ULL, 625ULL, 3125ULL, 15625ULL, 78125ULL, 390625ULL,
    1953125ULL, 9765625ULL, 48828125ULL, 244140625ULL, 1220703125ULL, 6103515625ULL,
    30517578125ULL, 152587890625ULL, 762939453125ULL, 3814697265625ULL,
    19073486328125ULL, 95367431640625ULL, 476837158203125ULL, 2384185791015625ULL,
    11920928955078125ULL, 59604644775390625ULL, 298023223876953125ULL,
    1490116119384765625ULL, 7450580596923828125ULL};
// clang-format on

// Powers of ten that long double holds exactly (5^27 < 2^64).
constexpr int kMaxExactPow10 = 27;
constexpr long double kExactPow10[kMaxExactPow10 + 1] = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
    1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
    1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

size_t PadLeft(char* out, const char* text, size_t length, int width) {
  size_t pad = width > static_cast<int>(length) ? width - length : 0;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, text, length);
  return pad + length;
}

// Writes x from its 18 significant digits (digits[0] is the first, non-zero
// unless x is zero) and the decimal exponent e of the first digit.
size_t WriteFromDigits(char* out, bool negative, const char* digits, int e, int width,
                       int decimals) {
  char text[kFormatBufferSize];
  size_t length = 0;
  if (e >= kScientificFromExponent) {
    text[length++] = negative ? '-' : ' ';
    text[length++] = digits[0];
    text[length++] = '.';
    std::memcpy(text + length, digits + 1, kSignificantDigits - 1);
    length += kSignificantDigits - 1;
    length += std::snprintf(text + length, sizeof text - length, "E+%04d", e);
    return PadLeft(out, text, length, width);
  }

  // scaled holds the value times 10^decimals, as decimal digits.
  char scaled[kFormatBufferSize];
  size_t scaled_length = 0;
  const int n = decimals + e + 1;
  if (n >= kSignificantDigits) {
    std::memcpy(scaled, digits, kSignificantDigits);
    std::memset(scaled + kSignificantDigits, '0', n - kSignificantDigits);
    scaled_length = n;
  } else if (n >= 0) {
    std::memcpy(scaled, digits, n);
    scaled_length = n;
    if (digits[n] >= '5') {
      int i = n - 1;
      while (i >= 0 && scaled[i] == '9') scaled[i--] = '0';
      if (i >= 0) {
        ++scaled[i];
      } else {
        std::memmove(scaled + 1, scaled, scaled_length);
        scaled[0] = '1';
        ++scaled_length;
      }
    }
  }
  size_t first = 0;
  while (first < scaled_length && scaled[first] == '0') ++first;
  const size_t significant = scaled_length - first;
  const size_t needed = static_cast<size_t>(decimals) + 1;
  const size_t zeros = significant < needed ? needed - significant : 0;

  if (negative) text[length++] = '-';
  char* body = text + length;
  std::memset(body, '0', zeros);
  std::memcpy(body + zeros, scaled + first, significant);
  const size_t body_length = zeros + significant;
  const size_t integer_length = body_length - decimals;
  std::memmove(body + integer_length + 1, body + integer_length, decimals);
  body[integer_length] = '.';
  length += body_length + 1;
  return PadLeft(out, text, length, width);
}

size_t WriteNonFinite(char* out, long double x, int width) {
  const char* text = std::isnan(x) ? "NAN" : std::signbit(x) ? "-INF" : "INF";
  return PadLeft(out, text, std::strlen(text), width);
}

// The 18 significant digits of |x| (x finite, non-zero) from "%.17Le".
int ReferenceDigits(long double magnitude, char* digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17Le", magnitude);
  // "d.ddddddddddddddddde+XXXX"; the point may be another character in an
  // odd locale, so take the digits by position.
  digits[0] = text[0];
  std::memcpy(digits + 1, text + 2, kSignificantDigits - 1);
  return std::atoi(text + 2 + kSignificantDigits - 1 + 1);
}

// floor(k * log10(2)); exact for every binary exponent of a long double.
int FloorLog10Pow2(int k) {
  return static_cast<int>((static_cast<int64_t>(k) * 1292913986LL) >> 32);
}

// round_half_even(m * 2^q * 10^s) when it fits 64 bits and 128-bit integer
// arithmetic does it exactly: 0 <= s <= 27 as m * 5^s shifted by q + s, and
// -19 <= s < 0 as a division by 10^-s.
bool ScaleToInteger(uint64_t m, int q, int s, uint64_t* result) {
  Uint128 quotient;
  Uint128 remainder;
  Uint128 divisor;
  if (s >= 0) {
    if (s > kMaxPow5) return false;
    const Uint128 product = static_cast<Uint128>(m) * kPow5[s];
    const int shift = q + s;
    if (shift >= 0) {
      if (shift >= 64 || (product >> (64 - shift)) != 0) return false;
      *result = static_cast<uint64_t>(product << shift);
      return true;
    }
    if (shift > -64) {
      // The usual case: the dropped bits fit one word.
      const int drop = -shift;
      const uint64_t low = static_cast<uint64_t>(product);
      const uint64_t high = static_cast<uint64_t>(product >> 64);
      const uint64_t truncated = (low >> drop) | (high << (64 - drop));
      if ((high >> drop) != 0 || truncated == UINT64_MAX) return false;
      const uint64_t rest = low & ((1ULL << drop) - 1);
      const uint64_t half = 1ULL << (drop - 1);
      const bool up = rest > half || (rest == half && (truncated & 1) != 0);
      *result = truncated + (up ? 1 : 0);
      return true;
    }
    if (shift <= -128) return false;
    quotient = product >> -shift;
    remainder = product - (quotient << -shift);
    divisor = static_cast<Uint128>(1) << -shift;
  } else {
    if (-s > 19 || q > 63 || q < -63) return false;
    const Uint128 numerator = static_cast<Uint128>(m) << (q > 0 ? q : 0);
    divisor = static_cast<Uint128>(kPow10[-s]) << (q < 0 ? -q : 0);
    quotient = numerator / divisor;
    remainder = numerator - quotient * divisor;
  }
  const Uint128 twice = remainder << 1;
  if (twice > divisor || (twice == divisor && (quotient & 1) != 0)) ++quotient;
  if ((quotient >> 64) != 0) return false;
  *result = static_cast<uint64_t>(quotient);
  return true;
}

struct DecimalForm {
  uint64_t digits;  // the 18 significant digits, 10^17 <= digits < 10^18 (0 for zero)
  int exponent;     // decimal exponent of the first digit
};

// floor(log10(m * 2^q)) as FastDecimalForm's first guess, nearly always
// right: log2 taken as the top bit's position plus the next 16 bits as a
// fraction (log2(1 + f) >= f, so it errs low and by little; the guess is
// corrected there).
int EstimateExponent(uint64_t m, int top_bit) {
  const uint64_t fraction = (m << __builtin_clzll(m) << 1) >> 48;
  const int64_t log2_fixed = static_cast<int64_t>(top_bit) * 65536 + static_cast<int64_t>(fraction);
  return static_cast<int>((log2_fixed * 1292913986LL) >> 48);
}

// The 18-digit form of a finite, non-zero magnitude by integer arithmetic;
// false when the magnitude is outside what ScaleToInteger covers.
bool FastDecimalForm(uint64_t m, int q, int e_estimate, DecimalForm* form) {
  int e = e_estimate;
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint64_t n;
    if (!ScaleToInteger(m, q, kSignificantDigits - 1 - e, &n)) return false;
    if (n >= kPow10[kSignificantDigits]) {
      ++e;
    } else if (n < kPow10[kSignificantDigits - 1]) {
      --e;
    } else {
      *form = {n, e};
      return true;
    }
  }
  return false;
}

// Division by 10^k as a multiplication: with s = floor(log2(10^k)) and
// M = floor(2^(64+s) / 10^k) + 1 < 2^64, floor(v * M / 2^(64+s)) exceeds
// v / 10^k by less than v / 2^(64+s) <= 2^(-4-s) < 10^-k for v < 2^60, too
// little to pass the next integer.
struct Reciprocal {
  uint64_t multiplier;
  int shift;
};

constexpr Reciprocal MakeReciprocal(int k) {
  int shift = 0;
  while ((kPow10[k] >> (shift + 1)) != 0) ++shift;
  const Uint128 power = static_cast<Uint128>(1) << (64 + shift);
  return {static_cast<uint64_t>(power / kPow10[k]) + 1, shift};
}

constexpr auto kPow10Reciprocals = [] {
  std::array<Reciprocal, kSignificantDigits + 1> table{};
  for (int k = 1; k <= kSignificantDigits; ++k) table[k] = MakeReciprocal(k);
  return table;
}();

// v / 10^k for v < 2^60 and 0 <= k <= 18.
uint64_t DivideByPow10(uint64_t v, int k) {
  if (k == 0) return v;
  const Reciprocal r = kPow10Reciprocals[k];
  return static_cast<uint64_t>((static_cast<Uint128>(v) * r.multiplier) >> 64) >> r.shift;
}

// Digits from the first on, two per multiplication: y is v / 10^count in
// units of 2^-54, rounded up by less than 10^count / 2^54 <= 10^-count
// (count <= 8), too little to change any of the count digits.
constexpr int kFixedPointBits = 54;
constexpr uint64_t kFixedPointMask = (1ULL << kFixedPointBits) - 1;
constexpr int kMaxFixedPointDigits = 8;
constexpr auto kFixedPointScale = [] {
  std::array<uint64_t, kMaxFixedPointDigits + 1> table{};
  for (int k = 0; k <= kMaxFixedPointDigits; ++k) {
    table[k] = ((1ULL << kFixedPointBits) + kPow10[k] - 1) / kPow10[k];
  }
  return table;
}();

// Writes v < 10^count in exactly `count` digits from out on.
__attribute__((always_inline)) inline void WriteDigitsForward(char* out, uint64_t v, int count) {
  if (count > kMaxFixedPointDigits) {
    WriteFixedDigits(out + count, v, count);
    return;
  }
  uint64_t y = v * kFixedPointScale[count];
  if (count & 1) {
    y *= 10;
    *out++ = static_cast<char>('0' + (y >> kFixedPointBits));
  }
  for (int pairs = count >> 1; pairs > 0; --pairs) {
    y = (y & kFixedPointMask) * 100;
    std::memcpy(out, kDigitPairs + 2 * (y >> kFixedPointBits), 2);
    out += 2;
  }
}

// The text of the number output rule from the 18-digit form. In the common
// case (at most 19 digits written) out is first filled with blanks, then the
// integer digits and the decimals are written as two independent chains.
size_t WriteDecimalForm(char* out, bool negative, DecimalForm form, int width, int decimals) {
  const int n = decimals + form.exponent + 1;
  if (form.exponent >= kScientificFromExponent || n >= kSignificantDigits) {
    // All 18 digits are written: rare enough for the reference's writer.
    char digits[kSignificantDigits];
    WriteFixedDigits(digits + kSignificantDigits, form.digits, kSignificantDigits);
    return WriteFromDigits(out, negative, digits, form.exponent, width, decimals);
  }
  // kept: the value times 10^decimals after the digit rule, at most 10^17.
  uint64_t kept = 0;
  int count = 1;
  if (form.digits != 0 && n >= 0) {
    const uint64_t with_next = DivideByPow10(form.digits, kSignificantDigits - 1 - n);
    kept = with_next / 10 + (with_next % 10 >= 5 ? 1 : 0);
    // kept has n digits, one more after a carry out of the first.
    if (n > 0) count = n + (kept >= kPow10[n] ? 1 : 0);
  }
  const int total_digits = count > decimals ? count : decimals + 1;
  const int length = (negative ? 1 : 0) + total_digits + 1;
  const int pad = width > length ? width - length : 0;
  std::memset(out, ' ', kMaxFormatWidth);
  const uint64_t integer = DivideByPow10(kept, decimals);
  const uint64_t fraction = kept - integer * kPow10[decimals];
  const int integer_length = total_digits - decimals;
  char* p = out + pad;
  if (negative) *p++ = '-';
  WriteDigitsForward(p, integer, integer_length);
  p += integer_length;
  *p++ = '.';
  WriteDigitsForward(p, fraction, decimals);
  return static_cast<size_t>(pad + length);
}

// Checks the token syntax and the written exponent's range.
TokenStatus CheckTokenSyntax(std::string_view token) {
  if (token.size() > kMaxTokenChars) return TokenStatus::kTooLong;
  size_t i = 0;
  const size_t n = token.size();
  if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
  bool mantissa = false;
  while (i < n && IsDigit(token[i])) ++i, mantissa = true;
  if (i < n && token[i] == '.') {
    ++i;
    mantissa = true;
    while (i < n && IsDigit(token[i])) ++i;
  }
  if (!mantissa) return TokenStatus::kMalformed;
  if (i == n) return TokenStatus::kOk;
  if (token[i] != 'E' && token[i] != 'e') return TokenStatus::kMalformed;
  ++i;
  if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
  if (i == n) return TokenStatus::kMalformed;
  int exponent = 0;
  while (i < n && IsDigit(token[i])) {
    if (exponent <= kMaxWrittenExponent) exponent = exponent * 10 + (token[i] - '0');
    ++i;
  }
  if (i != n) return TokenStatus::kMalformed;
  if (exponent > kMaxWrittenExponent) return TokenStatus::kExponentRange;
  return TokenStatus::kOk;
}

locale_t CLocale() {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c_locale;
}

// The significand and the sign-and-exponent word of the value stored at x.
inline void ReadExtendedBits(const long double* x, uint64_t* m, uint16_t* sign_exponent) {
  std::memcpy(m, x, sizeof *m);
  std::memcpy(sign_exponent, reinterpret_cast<const char*>(x) + sizeof *m, sizeof *sign_exponent);
}

// t = floor(m * 10^power / 2^shift) and r64 the first 64 bits of the part
// shifted out, for 0 < shift < 128 and power <= 19; false when t does not fit
// 64 bits. The word cases are written out: a 128-bit shift by a variable
// amount costs several times more.
inline bool ScaleDown(uint64_t m, int power, int shift, uint64_t* t, uint64_t* r64) {
  const Uint128 product = static_cast<Uint128>(m) * kPow10[power];
  const uint64_t product_low = static_cast<uint64_t>(product);
  const uint64_t product_high = static_cast<uint64_t>(product >> 64);
  if (shift < 64) {
    if ((product_high >> shift) != 0) return false;
    *t = (product_high << (64 - shift)) | (product_low >> shift);
    *r64 = product_low << (64 - shift);
  } else if (shift == 64) {
    *t = product_high;
    *r64 = product_low;
  } else {
    *t = product_high >> (shift - 64);
    *r64 = (product_high << (128 - shift)) | (product_low >> (shift - 64));
  }
  return true;
}

constexpr auto kNearOneLimit = [] {
  // kNearOneLimit[g] = 2^64 - floor(2^64 / 10^g) - 2; g = 0 never passes.
  std::array<uint64_t, kSignificantDigits + 1> table{};
  for (int g = 1; g <= kSignificantDigits; ++g) {
    table[g] = UINT64_MAX - static_cast<uint64_t>((static_cast<Uint128>(1) << 64) / kPow10[g]) - 1;
  }
  return table;
}();

// Zero with its sign, "0." and the decimals.
inline size_t WriteZero(char* out, bool negative, int width, int decimals) {
  const int text_length = (negative ? 1 : 0) + 2 + decimals;
  const int total = width > text_length ? width : text_length;
  std::memset(out, ' ', kMaxFormatWidth);
  char* p = out + total - decimals;
  std::memset(p, '0', static_cast<size_t>(decimals));
  p[-1] = '.';
  p[-2] = '0';
  if (negative) p[-3] = '-';
  return static_cast<size_t>(total);
}

// The carry of the 18-digit rounding into t = floor(|x| * 10^(decimals+1)),
// t > 0, with r64 the first 64 bits of its fraction R:
// added to *t when R is close enough to 1. It is when R >= 1 - 10^-g / 2,
// that is (1 - R) * 10^g <= 1/2 (a tie carries too: it rounds the 18th
// digit, a 9, up to even), g being the digits between t and the 18th. For
// shift < 64, r64 is R * 2^64 exactly, so this is decided in integers;
// false when it is undecided here (shift >= 64). Rare, so out of line.
__attribute__((noinline)) bool AddCarryOfTheDigitRounding(uint64_t r64, int shift, uint64_t* t) {
  int k = ((64 - __builtin_clzll(*t)) * 1233) >> 12;
  if (*t >= kPow10[k]) ++k;
  const int g = kSignificantDigits - k;
  if (r64 > kNearOneLimit[g]) {
    if (shift >= 64) return false;
    const Uint128 gap = (static_cast<Uint128>(1) << 64) - r64;
    if (gap * kPow10[g] <= (static_cast<Uint128>(1) << 63)) ++*t;
  }
  return true;
}

}  // namespace

std::string FormatReal(long double x, int width, int decimals) {
  char text[kFormatBufferSize];
  return std::string(text, FormatRealTo(text, x, width, decimals));
}

namespace {

// FormatRealTo for every finite non-zero value that is not an unnormal.
__attribute__((noinline)) size_t FormatRealGeneral(char* out, long double x, uint64_t m, int q,
                                                   bool negative, int width, int decimals) {
  DecimalForm form{0, 0};
  if (m != 0) {
    const int top_bit = q + 63 - __builtin_clzll(m);
    const int e_low = FloorLog10Pow2(top_bit);
    // |x| < 2^(top_bit + 1) < 10^(e_low + 2) / 5, so the 18-digit form's
    // exponent is at most e_low + 1; when even that leaves no digit (n < 0)
    // the value is written as zero.
    if (decimals + e_low + 2 >= 0 && !FastDecimalForm(m, q, EstimateExponent(m, top_bit), &form)) {
      char digits[kSignificantDigits];
      form.exponent = ReferenceDigits(std::fabs(x), digits);
      form.digits = 0;
      for (char digit : digits) form.digits = form.digits * 10 + (digit - '0');
    }
  }
  return WriteDecimalForm(out, negative, form, width, decimals);
}

}  // namespace

namespace {
size_t FormatRealReferenceTo(char* text, long double x, int width, int decimals);
}  // namespace

size_t FormatRealTo(char* out, long double x, int width, int decimals) {
  return FormatRealAt(out, &x, width, decimals);
}

namespace {

// |x| * 10^6 after the number rule, for |x| < 10^7; false for any other x.
//
// With T = floor(|x| * 10^7) and R its fraction, the last digit of T is the
// one that decides and T / 10 the kept digits, unless the rounding to 18
// significant digits carries into that deciding digit. T has k digits, so
// g = 18 - k digits lie between it and the 18th, and a carry needs all g to
// be nines: R >= 1 - 10^-g / 2. When R is certainly below 1 - 10^-g (its
// 64-bit prefix plus one ulp is) there is none; otherwise the carry is
// decided exactly or the general path decides.
inline bool CoordinateMillionths(uint64_t m, int biased, uint64_t* kept) {
  if ((m >> 63) == 0) {
    *kept = 0;
    return m == 0 && biased == 0;  // zero; not a subnormal or an unnormal
  }
  const int shift = kExponentBias + 63 - biased;
  if (shift <= 0 || shift >= 128) return false;
  uint64_t t, r64;
  if (!ScaleDown(m, kCoordinateDecimals + 1, shift, &t, &r64)) return false;
  if (t >= kPow10[kCoordinateDecimals + 8]) return false;  // 7 integer digits at most
  // t has at most 14 digits, so at least 4 lie between it and the 18th:
  // the carry test is needed only past kNearOneLimit[4].
  if (t != 0 && r64 > kNearOneLimit[4] && !AddCarryOfTheDigitRounding(r64, shift, &t)) {
    return false;
  }
  const uint64_t tenth = t / 10;
  *kept = tenth + (t - tenth * 10 >= 5 ? 1 : 0);
  return true;
}

// The 16-byte coordinate line of a value whose magnitude times 10^6 after
// the number rule is kept; false when it needs more than 14 columns.
inline bool WriteShortCoordinate(char* out, uint64_t kept, bool negative) {
  if (!FitsShortCoordinate(kept, negative)) return false;
  WriteMillionthsLine(out, kept, negative);
  return true;
}

// WriteCoordinateLine for every other value, kept out of line so that the
// short form needs no saved registers.
__attribute__((noinline)) size_t WriteOtherCoordinateLine(char* out, const long double* x) {
  const size_t size = FormatRealAt(out, x, kCoordinateWidth, kCoordinateDecimals);
  out[size] = '\r';
  out[size + 1] = '\n';
  return size + 2;
}

}  // namespace

size_t WriteCoordinateLine(char* out, const long double* x) {
  static_assert(kCoordinateWidth == 14 && kCoordinateDecimals == 6,
                "the short form lays out 7 integer columns, the point and 6 decimals");
  uint64_t m;
  uint16_t sign_exponent;
  ReadExtendedBits(x, &m, &sign_exponent);
  const bool negative = (sign_exponent >> 15) != 0;
  uint64_t kept;
  if (CoordinateMillionths(m, sign_exponent & 0x7fff, &kept) &&
      WriteShortCoordinate(out, kept, negative)) {
    return 16;
  }
  return WriteOtherCoordinateLine(out, x);
}

size_t FormatRealAt(char* out, const long double* x, int width, int decimals) {
  uint64_t m;
  uint16_t sign_exponent;
  ReadExtendedBits(x, &m, &sign_exponent);
  const bool negative = (sign_exponent >> 15) != 0;
  const int biased = sign_exponent & 0x7fff;
  if (biased == 0x7fff) return WriteNonFinite(out, *x, width);
  // An unnormal (no integer bit with a non-zero exponent), which arithmetic
  // never makes: whatever the C library makes of it.
  if (biased != 0 && (m >> 63) == 0) return FormatRealReferenceTo(out, *x, width, decimals);
  const int q = (biased == 0 ? 1 : biased) - kExponentBias - 63;
  if (m == 0) return WriteZero(out, negative, width, decimals);
  return FormatRealGeneral(out, *x, m, q, negative, width, decimals);
}

namespace {

size_t FormatRealReferenceTo(char* text, long double x, int width, int decimals) {
  if (!std::isfinite(x)) return WriteNonFinite(text, x, width);
  char digits[kSignificantDigits];
  int e = 0;
  const long double magnitude = std::fabs(x);
  if (magnitude == 0) {
    std::memset(digits, '0', kSignificantDigits);
  } else {
    e = ReferenceDigits(magnitude, digits);
  }
  return WriteFromDigits(text, std::signbit(x), digits, e, width, decimals);
}

}  // namespace

std::string FormatRealReference(long double x, int width, int decimals) {
  char text[kFormatBufferSize];
  return std::string(text, FormatRealReferenceTo(text, x, width, decimals));
}

namespace {

// 5^-k modulo 2^64 for k = 0 to 16: a multiple of 10^k is divided by it
// exactly with a shift by k and one multiply.
constexpr std::array<uint64_t, 17> InversePowersOfFive() {
  std::array<uint64_t, 17> inverses{};
  uint64_t power = 1;
  for (int k = 0; k <= 16; ++k) {
    uint64_t x = power;  // right in the lowest 3 bits; each step doubles that
    for (int i = 0; i < 5; ++i) x *= 2 - power * x;
    inverses[k] = x;
    power *= 5;
  }
  return inverses;
}
constexpr std::array<uint64_t, 17> kInversePow5 = InversePowersOfFive();
static_assert(kInversePow5[16] * 152587890625ULL == 1, "5^16 times its inverse");

// The value of the digits of run (byte values 0 to 9, byte 0 the most
// significant) as one 16-digit number: pairs, then fours, then eights, each
// step one multiply-add of neighbouring lanes.
inline uint64_t SixteenDigitValue(__m128i run) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i by_10 = _mm_setr_epi16(10, 1, 10, 1, 10, 1, 10, 1);
  const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(run, zero), by_10),
                                        _mm_madd_epi16(_mm_unpackhi_epi8(run, zero), by_10));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(fours, fours),
                                        _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
  const auto halves = static_cast<uint64_t>(_mm_cvtsi128_si64(eights));
  return (halves & 0xFFFFFFFFu) * 100000000u + (halves >> 32);
}

// All ones in bytes 0 to n - 1 and zeros after them (n from 0 to 16): one
// load, where a compare with n in every byte takes four instructions more.
constexpr char kOnesThenZeros[32] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                     -1, -1, -1, -1, -1, -1, -1, -1};
inline __m128i FirstBytes(int n) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kOnesThenZeros + 16 - n));
}

}  // namespace

const char* ReadShortDecimalLine(const char* p, const char* end, uint64_t* decimal) {
  const LineMasks masks = LineMasksAt(p);  // the line's end first (see LineMasks)
  if (masks.lf == 0) return nullptr;
  const int lf_at = __builtin_ctz(masks.lf);
  const char* const next = p + lf_at + 1;
  if (next > end) return nullptr;
  const int size = TextSizeBefore(masks, lf_at);  // the token's
  const unsigned digit = masks.digits;
  const bool negative = *p == '-';
  const unsigned others = ((1u << size) - 1) & ~digit & ~static_cast<unsigned>(negative);
  if ((others & (others - 1)) != 0) return nullptr;  // at most one byte besides digits
  const int point_at = others != 0 ? __builtin_ctz(others) : size;
  if (others != 0 && p[point_at] != '.') return nullptr;
  const int integer_count = point_at - negative;
  const int fraction_count = others != 0 ? size - point_at - 1 : 0;
  if (((integer_count | fraction_count) > 7) | (integer_count + fraction_count == 0)) {
    return nullptr;
  }
  // The digits alone, those before the point moved one byte up over it: all
  // of them then end at byte size - 1, as one number times 10^(16 - size).
  const __m128i digits = masks.values;
  const __m128i moved = FirstBytes(others != 0 ? point_at + 1 : 0);
  const __m128i run = _mm_and_si128(_mm_or_si128(_mm_and_si128(moved, _mm_slli_si128(digits, 1)),
                                                 _mm_andnot_si128(moved, digits)),
                                    FirstBytes(size));
  const int tail = 16 - size;
  const uint64_t m = (SixteenDigitValue(run) >> tail) * kInversePow5[tail];
  *decimal = m | static_cast<uint64_t>(fraction_count) << kDecimalCountShift |
             static_cast<uint64_t>(negative) << kDecimalSignShift;
  return next;
}

size_t WriteShortDecimalLine(char* out, uint64_t decimal, bool negate) {
  CoordinateLineWords words;
  if (ShortDecimalLineWords(decimal, negate, &words)) {
    StoreLineWords(out, words);
    return 16;
  }
  const long double value = negate ? -ShortDecimalValue(decimal) : ShortDecimalValue(decimal);
  return WriteCoordinateLine(out, &value);
}

TokenStatus ParseNumberToken(std::string_view token, long double* value) {
  if (token.size() > kMaxTokenChars) return TokenStatus::kTooLong;
  const char* p = token.data();
  const char* const end = p + token.size();
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  // m holds the digits from the first non-zero one on; past kMaxFastDigits
  // of them it has wrapped and is not used.
  uint64_t m = 0;
  const char* const integer = p;
  while (p < end && *p == '0') ++p;
  const char* first = p;
  while (p < end && IsDigit(*p)) m = m * 10 + static_cast<uint64_t>(*p++ - '0');
  int significant = static_cast<int>(p - first);
  bool mantissa = p != integer;
  int scale = 0;
  if (p < end && *p == '.') {
    mantissa = true;
    const char* const fraction = ++p;
    if (significant == 0) {
      while (p < end && *p == '0') ++p;
    }
    first = p;
    while (p < end && IsDigit(*p)) m = m * 10 + static_cast<uint64_t>(*p++ - '0');
    significant += static_cast<int>(p - first);
    scale = -static_cast<int>(p - fraction);
  }
  if (!mantissa) return TokenStatus::kMalformed;
  int exponent = 0;
  if (p < end) {
    if (*p != 'E' && *p != 'e') return TokenStatus::kMalformed;
    ++p;
    bool exponent_negative = false;
    if (p < end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    if (p == end) return TokenStatus::kMalformed;
    while (p < end && IsDigit(*p)) {
      if (exponent <= kMaxWrittenExponent) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    if (p != end) return TokenStatus::kMalformed;
    if (exponent > kMaxWrittenExponent) return TokenStatus::kExponentRange;
    if (exponent_negative) exponent = -exponent;
  }
  if (significant == 0) {
    *value = negative ? -0.0L : 0.0L;
    return TokenStatus::kOk;
  }
  const int k = exponent + scale;
  if (significant > kMaxFastDigits || k > kMaxExactPow10 || k < -kMaxExactPow10) {
    return ParseNumberTokenReference(token, value);
  }
  // m and 10^|k| are exact, so one operation rounds correctly.
  const long double magnitude = k >= 0 ? static_cast<long double>(m) * kExactPow10[k]
                                       : static_cast<long double>(m) / kExactPow10[-k];
  *value = negative ? -magnitude : magnitude;
  return TokenStatus::kOk;
}

TokenStatus ParseNumberTokenReference(std::string_view token, long double* value) {
  const TokenStatus syntax = CheckTokenSyntax(token);
  if (syntax != TokenStatus::kOk) return syntax;
  char text[kMaxTokenChars + 1];
  // strtold does not take a lone point, nor a point right before the exponent
  // with no digit in front ("." and ".E5" are 0 here).
  size_t mantissa_end = token.find_first_of("Ee");
  if (mantissa_end == std::string_view::npos) mantissa_end = token.size();
  bool mantissa_digit = false;
  for (size_t i = 0; i < mantissa_end; ++i) mantissa_digit = mantissa_digit || IsDigit(token[i]);
  if (!mantissa_digit) {
    *value = token[0] == '-' ? -0.0L : 0.0L;
    return TokenStatus::kOk;
  }
  std::memcpy(text, token.data(), token.size());
  text[token.size()] = '\0';
  const long double parsed = strtold_l(text, nullptr, CLocale());
  if (std::isinf(parsed)) return TokenStatus::kOutOfRange;
  *value = parsed;
  return TokenStatus::kOk;
}

bool ParsePlainDecimal(std::string_view text, long double* value) {
  if (text.find_first_of("Ee") != std::string_view::npos) return false;
  return ParseNumberToken(text, value) == TokenStatus::kOk;
}

bool ParseDecimalCount(const char* text, uint64_t* count) {
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno != 0) return false;
  *count = n;
  return true;
}

const char* DescribeTokenStatus(TokenStatus status) {
  switch (status) {
    case TokenStatus::kOk:
      return "number";
    case TokenStatus::kMalformed:
      return "malformed number";
    case TokenStatus::kTooLong:
      return "number longer than 64 characters";
    case TokenStatus::kExponentRange:
      return "exponent outside -4998..4998";
    case TokenStatus::kOutOfRange:
      return "number beyond the extended range";
  }
  return "malformed number";
}

}  // namespace obl
