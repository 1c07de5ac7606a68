// The drawing's number text rules: reading a coordinate token and writing a
// real in fixed form.
//
// FormatReal: the magnitude is first taken to 18 significant decimal digits
// (round to nearest, ties to even, from the exact binary value); then only the
// first digit past the kept ones decides the rounding to `decimals` places.
// So 99.9999995 gives "    100.000000" with width 14 and 6 decimals, where
// printf("%14.6Lf") gives "     99.999999" (its value is just below the half).
//
// Number tokens: [+-] digits [. digits] [(E|e) [+-] digits], with at least one
// digit or the point before the exponent (".", "5." and ".5" are valid; a
// lone point is 0). The written exponent lies in −4998..4998 and the value
// within the extended range. A token longer than kMaxTokenChars is refused.
#ifndef OBL_NUMBERS_NUMBER_TEXT_H_
#define OBL_NUMBERS_NUMBER_TEXT_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "numbers/digits.h"

namespace obl {

// The longest text FormatRealTo can write for width <= kMaxFormatWidth and
// decimals <= kMaxFormatDecimals (a fixed-form value below 1e36 with its
// decimals, or the 26-character scientific form).
inline constexpr int kMaxFormatWidth = 64;
inline constexpr int kMaxFormatDecimals = 18;
inline constexpr size_t kFormatBufferSize = 128;

// The fixed-form text of x, right-aligned in `width` columns with `decimals`
// decimals; from a magnitude of 1e36 on, the scientific form
// "[ -]d.ddddddddddddddddd" "E+dddd" (26 characters). The sign is the sign bit:
// -0 and negatives that round to zero keep their minus. Infinities and NaNs
// (which the conversion never formats) are written as "INF", "-INF", "NAN".
// REQUIRES: 0 <= width <= kMaxFormatWidth, 0 <= decimals <= kMaxFormatDecimals.
std::string FormatReal(long double x, int width, int decimals);

// The same into out (at least kFormatBufferSize bytes, all of which it may
// overwrite); returns the length. This is the fast form the conversion uses
// for every coordinate: integer arithmetic, no allocation, no C library
// formatting except for magnitudes from about 1e36 or tiny ones with many
// decimals. Always equal to FormatRealReference.
size_t FormatRealTo(char* out, long double x, int width, int decimals);

// FormatRealTo of the value stored at *x, read there bit by bit: for a value
// stored well before (a long double passed by value is stored by the caller
// just before the call, and reading its bits back then stalls the processor).
size_t FormatRealAt(char* out, const long double* x, int width, int decimals);

// A coordinate line of the conversion: FormatRealAt(x, 14, 6) and CR LF, at
// out (kFormatBufferSize + 2 bytes, all of which it may overwrite); returns
// its length. A magnitude below 10^7 (10^6 if negative), the usual
// coordinate, is written as two 8-byte words.
inline constexpr int kCoordinateWidth = 14;
inline constexpr int kCoordinateDecimals = 6;
size_t WriteCoordinateLine(char* out, const long double* x);

// The slow, obviously exact form, the reference for the fast one: the 18
// digits come from the C library's correctly rounded "%.17Le".
std::string FormatRealReference(long double x, int width, int decimals);

inline constexpr size_t kMaxTokenChars = 64;

enum class TokenStatus {
  kOk,
  kMalformed,      // not of the token syntax
  kTooLong,        // more than kMaxTokenChars characters
  kExponentRange,  // written exponent outside −4998..4998
  kOutOfRange,     // the value is beyond the extended range
};

// Reads the whole of `token` (no surrounding blanks) as a number, rounded to
// the nearest long double (as strtold). On kOk *value is set; otherwise it is
// left as it was. Up to 19 significant digits with a net power of ten within
// ±27 take one exact-operand multiply or divide; the rest go to the reference.
// Always equal to ParseNumberTokenReference.
TokenStatus ParseNumberToken(std::string_view token, long double* value);

// A coordinate's value line in its usual form at p: [-]digits[.digits], at
// most seven digits on each side and at least one in all, then CR LF or LF,
// at most 16 bytes in all and all before end. Returns the byte after the
// line end, with *decimal the token's digits, count of decimals and sign in
// one number; null for any other line. Two lines with the same decimal have the same value, and no
// line has kNoShortDecimal.
// REQUIRES: 24 readable bytes at p.
inline constexpr uint64_t kNoShortDecimal = ~0ULL;
const char* ReadShortDecimalLine(const char* p, const char* end, uint64_t* decimal);

// A decimal of ReadShortDecimalLine: its digits as an integer (below 10^14 <
// 2^48), then the count of decimals, then the sign.
inline constexpr int kDecimalCountShift = 48;
inline constexpr uint64_t kDecimalDigitsMask = (1ULL << kDecimalCountShift) - 1;
inline constexpr int kDecimalSignShift = 52;

// 10^0 to 10^22, exact as doubles: the per-point reading divides by these,
// as loading a double is fast where loading an 80-bit value is a slow
// microcoded instruction; the quotient is the same.
inline constexpr double kExactPow10Double[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of a decimal of ReadShortDecimalLine, as ParseNumberToken reads
// its token. Inline, so that the value stays in the FPU's registers.
inline long double ShortDecimalValue(uint64_t decimal) {
  const uint64_t m = decimal & kDecimalDigitsMask;
  const int fraction_count = static_cast<int>(decimal >> kDecimalCountShift) & 15;
  // m < 10^14 and 10^fraction_count are exact, so one division rounds correctly.
  const long double magnitude = static_cast<long double>(static_cast<int64_t>(m)) /
                                static_cast<long double>(kExactPow10Double[fraction_count]);
  return (decimal >> kDecimalSignShift) != 0 ? -magnitude : magnitude;
}

// The value of a decimal of ReadShortDecimalLine as a double, made with
// one multiply by 10^-k rounded: within 3 * 2^-53 of its magnitude.
inline constexpr double kInversePow10Double[16] = {1e0,   1e-1,  1e-2,  1e-3, 1e-4,  1e-5,
                                                   1e-6,  1e-7,  1e-8,  1e-9, 1e-10, 1e-11,
                                                   1e-12, 1e-13, 1e-14, 1e-15};
inline double ShortDecimalDouble(uint64_t decimal) {
  const uint64_t m = decimal & kDecimalDigitsMask;
  const int fraction_count = static_cast<int>(decimal >> kDecimalCountShift) & 15;
  const double magnitude =
      static_cast<double>(static_cast<int64_t>(m)) * kInversePow10Double[fraction_count];
  return (decimal >> kDecimalSignShift) != 0 ? -magnitude : magnitude;
}

// The millionths below which a line has its 16-byte form: 7 integer
// digits, or 6 after a minus sign.
inline constexpr uint64_t kShortLineMillionths = 10000000000000ULL;
inline constexpr uint64_t kShortNegativeLineMillionths = 1000000000000ULL;

inline bool FitsShortCoordinate(uint64_t kept, bool negative) {
  return kept < (negative ? kShortNegativeLineMillionths : kShortLineMillionths);
}

// The millionths WriteCoordinateLine writes for every value within bound
// of value, and their sign, when they are the same for all of them and the
// line has its 16-byte form; false otherwise. The line's text changes only
// at zero and near the halves of a millionth, so this holds when |value|
// exceeds bound and the halves lie farther than bound (with room for the
// carry of the rounding to 18 digits and this test's own roundings).
inline bool SureCoordinateMillionths(double value, double bound, uint64_t* kept, bool* negative) {
  const double magnitude = std::fabs(value);
  if (!(magnitude > bound)) return false;
  const double y = magnitude * 1e6;
  // y below the last millionth that fits: what it rounds to fits too.
  const uint64_t limit = std::signbit(value) ? kShortNegativeLineMillionths : kShortLineMillionths;
  if (!(y < static_cast<double>(limit - 1))) return false;
  const auto whole = static_cast<uint64_t>(y);
  const double fraction = y - static_cast<double>(whole);  // exact
  // y's rounding is within 2^-53 y, the carry of the rounding to 18 digits
  // within 10^-17 y of a half: 2^-51 y covers both.
  const double margin = bound * 1.000001e6 + y * 0x1p-51;
  if (!(std::fabs(fraction - 0.5) > margin)) return false;
  *kept = whole + (fraction > 0.5 ? 1 : 0);
  *negative = std::signbit(value);
  return true;
}

// A 16-byte coordinate line as two words, bytes 0 to 7 and 8 to 15: kept
// in registers, so that a copy of the line need not load it back from where
// it was just stored in two parts (such a load waits for the stores).
struct CoordinateLineWords {
  uint64_t head, tail;
};

// The 16-byte line of millionths, kept = |x| * 10^6 after the number rule.
// REQUIRES: FitsShortCoordinate(kept, negative).
inline CoordinateLineWords MillionthsLineWords(uint64_t kept, bool negative) {
  const uint64_t integer = kept / 1000000;
  const uint64_t fraction = kept - integer * 1000000;
  // The integer part in bytes 1 to 7 of a word (byte 0 is a zero), its
  // leading zeros made blanks and the minus sign put before its first digit;
  // then the point, the decimals and CR LF.
  uint64_t integer_digits, fraction_digits;
  EightDigitValuesOfTwo(integer, fraction, &integer_digits, &fraction_digits);
  const int first = __builtin_ctzll(integer_digits | (1ULL << 56)) >> 3;  // 1 to 7
  uint64_t integer_text =
      integer_digits + kAsciiZeros - (((1ULL << (8 * first)) - 1) & 0x1010101010101010ULL);
  // Without a branch: the signs of coordinates come in no order.
  integer_text += (static_cast<uint64_t>('-' - ' ') * negative) << (8 * (first - 1));
  constexpr uint64_t kLineEndHigh = static_cast<uint64_t>('\r' | ('\n' << 8)) << 48;
  return {(integer_text >> 8) | (static_cast<uint64_t>('.') << 56),
          ((fraction_digits + kAsciiZeros) >> 16) | kLineEndHigh};
}

// Stores the 16 bytes of a line at out.
inline void StoreLineWords(char* out, const CoordinateLineWords& words) {
  std::memcpy(out, &words.head, 8);
  std::memcpy(out + 8, &words.tail, 8);
}

// The 16-byte coordinate line of millionths from SureCoordinateMillionths.
inline void WriteMillionthsLine(char* out, uint64_t kept, bool negative) {
  StoreLineWords(out, MillionthsLineWords(kept, negative));
}

// WriteCoordinateLine of that value, or of its negation, made from the
// decimal's digits (the depth a point keeps is its value as read).
size_t WriteShortDecimalLine(char* out, uint64_t decimal, bool negate);

// The same as words, when the line has the 16-byte form; false otherwise.
inline bool ShortDecimalLineWords(uint64_t decimal, bool negate, CoordinateLineWords* words) {
  // The value read is the nearest long double to the decimal D, within
  // |D| * 2^-63 of it, and D has at most 14 significant digits: so its
  // 18-digit form is D itself, and the rule keeps D's first six decimals,
  // rounded up by the seventh alone.
  const uint64_t m = decimal & kDecimalDigitsMask;
  const int fraction_count = static_cast<int>(decimal >> kDecimalCountShift) & 15;
  const bool negative = ((decimal >> kDecimalSignShift) != 0) != negate;
  constexpr uint64_t kScale[7] = {1000000, 100000, 10000, 1000, 100, 10, 1};
  const uint64_t kept =
      fraction_count <= 6 ? m * kScale[fraction_count] : m / 10 + (m % 10 >= 5 ? 1 : 0);
  if (!FitsShortCoordinate(kept, negative)) return false;
  *words = MillionthsLineWords(kept, negative);
  return true;
}

// The slow reference: the same syntax check, then strtold in the C locale.
TokenStatus ParseNumberTokenReference(std::string_view token, long double* value);

// The plain decimal of the number prompts and of obl-convert's --reduction:
// at most one sign, then digits with at most one point (a point alone is 0),
// and nothing else: no exponent, no blanks. Rounded to the nearest long double.
bool ParsePlainDecimal(std::string_view text, long double* value);

// A count written in digits only (no sign, no blanks, no exponent) that
// fits in 64 bits, as the programs' --max-entities takes it.
bool ParseDecimalCount(const char* text, uint64_t* count);

// Words for a status, e.g. "malformed number".
const char* DescribeTokenStatus(TokenStatus status);

}  // namespace obl

#endif  // OBL_NUMBERS_NUMBER_TEXT_H_
