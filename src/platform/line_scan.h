// The byte scan under every line read: where the next line end (or the
// Ctrl-Z that ends the input) is. An SSE2 form for x86-64 and a scalar
// twin, always built, that tests hold it to.
#ifndef OBL_PLATFORM_LINE_SCAN_H_
#define OBL_PLATFORM_LINE_SCAN_H_

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>

namespace obl {

// The first byte of [p, end) that is LF, CR or Ctrl-Z, or end.
inline const char* FindLineSpecialScalar(const char* p, const char* end) {
  while (p < end && *p != '\n' && *p != '\r' && *p != 26) ++p;
  return p;
}

// The same, sixteen bytes a compare. Always inlined: a call on every line
// of the in-buffer path costs it about 2 % (bench/compare-builds).
// REQUIRES: 16 readable bytes past end.
__attribute__((always_inline)) inline const char* FindLineSpecial(const char* p, const char* end) {
#if defined(__SSE2__)
  // Bytes <= 26 are candidates; the rare tab or other control byte among them
  // is passed over.
  const __m128i limit = _mm_set1_epi8(26);
  for (; p < end; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v)));
    while (mask != 0) {
      const char* hit = p + std::countr_zero(mask);
      if (hit >= end) return end;
      if (*hit == '\n' || *hit == '\r' || *hit == 26) return hit;
      mask &= mask - 1;
    }
  }
  return end;
#else
  return FindLineSpecialScalar(p, end);
#endif
}

}  // namespace obl

#endif  // OBL_PLATFORM_LINE_SCAN_H_
