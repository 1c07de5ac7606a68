// The byte scans of the conversion pass: the ends of tokens and lines in the
// reader's buffer. Each fast form has a scalar twin, always built, that the
// tests hold it to.
#ifndef OBL_CONVERSION_BYTE_SCAN_H_
#define OBL_CONVERSION_BYTE_SCAN_H_

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/line_scan.h"

namespace obl {

inline bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// The first byte of [p, end) that is a blank or control character (<= 32).
inline const char* FindTokenEndScalar(const char* p, const char* end) {
  while (p<end&& static_cast<unsigned char>(*p)> 32) ++p;
  return p;
}

// The first byte of [p, end) that is a blank or control character (<= 32).
// REQUIRES: 16 readable bytes past end.
inline const char* FindTokenEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8(32);
  for (; p < end; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, limit), v)));
    if (mask != 0) return p + std::countr_zero(mask) < end ? p + std::countr_zero(mask) : end;
  }
  return end;
#else
  return FindTokenEndScalar(p, end);
#endif
}

// The end of a coordinate's token at p: the first blank or tab, or end. The
// other control characters belong to the token, so that a number glued to
// one (a NUL of a damaged file) is malformed rather than quietly cut short.
// REQUIRES: 16 readable bytes past end.
inline const char* FindCoordinateEnd(const char* p, const char* end) {
  for (;;) {
    p = FindTokenEnd(p, end);
    if (p == end || IsBlankOrTab(*p)) return p;
    ++p;
  }
}

// The end of a value or code line whose text ends at p: the byte after its
// CR LF, CR or LF, or null if p holds anything else (a blank, a Ctrl-Z).
// REQUIRES: p + 1 < the end of the bytes held.
inline const char* SkipLineEnd(const char* p) {
  if (*p == '\r') return p + 1 + (p[1] == '\n');
  if (*p == '\n') return p + 1;
  return nullptr;
}

// FindLineSpecial for the usual short value line: its end among the first
// eight bytes found in one word, where the lowest byte below 27 is flagged
// exactly (a borrow runs up only from such a byte); anything else is left to
// FindLineSpecial. For the in-buffer path, where it saves 0.34 instructions
// a byte and 3.7 % of the CPU time (bench/compare-builds).
// REQUIRES: 16 readable bytes past end.
inline const char* FindValueLineEnd(const char* p, const char* end) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  const uint64_t flags = (word - 0x1B1B1B1B1B1B1B1BULL) & ~word & 0x8080808080808080ULL;
  if (flags != 0) {
    const char* const hit = p + (std::countr_zero(flags) >> 3);
    if (hit < end && (*hit == '\n' || *hit == '\r' || *hit == 26)) return hit;
  }
  return FindLineSpecial(p, end);
}

}  // namespace obl

#endif  // OBL_CONVERSION_BYTE_SCAN_H_
