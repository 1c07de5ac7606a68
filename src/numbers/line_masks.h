// Line ends among 16 bytes, found with one compare each, for the readers of
// the usual short lines. Their next line starts where the LF is, so finding
// it first and on its own keeps the chain from one line to the next short:
// the checks of the line's text run beside it.
#ifndef OBL_NUMBERS_LINE_MASKS_H_
#define OBL_NUMBERS_LINE_MASKS_H_

// The x87 format that obl needs comes with x86, whose 64-bit form always has SSE2.
#include <emmintrin.h>

namespace obl {

// Bit i of each mask is byte i of the 16 at p.
struct LineMasks {
  unsigned lf;      // LF
  unsigned cr;      // CR
  unsigned digits;  // '0' to '9'
  __m128i values;   // each digit's value in its byte, 0 in the other bytes
};

// REQUIRES: 16 readable bytes at p.
inline LineMasks LineMasksAt(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  LineMasks masks;
  masks.lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
  masks.cr = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
  // Digits are the bytes below '0' + 10 once '0' is moved to the lowest signed byte.
  const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i is_digit =
      _mm_cmplt_epi8(_mm_xor_si128(values, _mm_set1_epi8(static_cast<char>(0x80))),
                     _mm_set1_epi8(static_cast<char>(0x80 + 10)));
  masks.digits = static_cast<unsigned>(_mm_movemask_epi8(is_digit));
  masks.values = _mm_and_si128(values, is_digit);
  return masks;
}

// The size of the text of a line whose LF is byte lf_at: without the CR
// right before the LF, if there is one.
inline int TextSizeBefore(const LineMasks& masks, int lf_at) {
  return lf_at - static_cast<int>(((masks.cr << 1) >> lf_at) & 1);
}

}  // namespace obl

#endif  // OBL_NUMBERS_LINE_MASKS_H_
