// Decimal digits at the bit level: the primitives the number readers and
// writers are built from.
#ifndef OBL_NUMBERS_DIGITS_H_
#define OBL_NUMBERS_DIGITS_H_

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace obl {

// '0' to '9'; one compare, as the byte less '0' wraps below zero for the rest.
inline constexpr bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The digit pairs "00" to "99", for writing two digits with one copy.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes v in exactly `count` digits ending just before end.
inline void WriteFixedDigits(char* end, uint64_t v, int count) {
  while (count >= 2) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
    count -= 2;
  }
  if (count == 1) *--end = static_cast<char>('0' + v);
}

// Eight digit bytes "0": the bytes of digits less these are their values.
inline constexpr uint64_t kAsciiZeros = 0x3030303030303030ULL;

// The eight decimal digits of a and of b (each < 10^8) as byte values 0 to 9,
// the first (most significant) in byte 0. Both at once, in the two halves of
// one SSE2 register: fewer instructions than two runs in the integer
// registers. Each split is a multiply-shift exact for its range (x *
// 0xD1B71759 >> 45 = x / 10^4 for x < 2^32; x * 5243 >> 19 = x / 100 for x <
// 10^4; x * 52429 >> 19 = x / 10 for x < 100).
// REQUIRES: a, b < 10^8.
inline void EightDigitValuesOfTwo(uint64_t a, uint64_t b, uint64_t* a_digits, uint64_t* b_digits) {
  const __m128i v = _mm_set_epi64x(static_cast<int64_t>(b), static_cast<int64_t>(a));
  // Four-digit halves in the 32-bit lanes: high half first.
  const __m128i by_10000 = _mm_set1_epi32(static_cast<int>(0xD1B71759u));
  const __m128i high = _mm_srli_epi64(_mm_mul_epu32(v, by_10000), 45);
  const __m128i low = _mm_sub_epi32(v, _mm_mul_epu32(high, _mm_set1_epi32(10000)));
  const __m128i halves = _mm_or_si128(high, _mm_slli_epi64(low, 32));
  // Pairs in the 16-bit lanes, then digits in the bytes.
  const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(halves, _mm_set1_epi16(5243)), 3);
  const __m128i below_100 = _mm_sub_epi16(halves, _mm_mullo_epi16(hundreds, _mm_set1_epi16(100)));
  const __m128i pairs = _mm_or_si128(hundreds, _mm_slli_epi32(below_100, 16));
  const __m128i by_10 = _mm_set1_epi16(static_cast<short>(52429));
  const __m128i tens = _mm_srli_epi16(_mm_mulhi_epu16(pairs, by_10), 3);
  const __m128i ones = _mm_sub_epi16(pairs, _mm_mullo_epi16(tens, _mm_set1_epi16(10)));
  const __m128i digits = _mm_or_si128(tens, _mm_slli_epi16(ones, 8));
  *a_digits = static_cast<uint64_t>(_mm_cvtsi128_si64(digits));
  *b_digits = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(digits, digits)));
}

}  // namespace obl

#endif  // OBL_NUMBERS_DIGITS_H_
