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

// The first "ENTITIES" that lies whole in [p, end), or the first Ctrl-Z,
// whichever comes first; end if neither is there. Where the lines after an
// entity section may open another (dxf_pass.cc).
inline const char* FindEntitiesWordScalar(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (*p == 26 || (end - p >= 8 && std::memcmp(p, "ENTITIES", 8) == 0)) return p;
  }
  return end;
}

// The same, sixteen bytes a step, looking closer only where an "EN" or a
// Ctrl-Z is: in one pass, about twice as fast as memmem and memchr.
// REQUIRES: 17 readable bytes past end.
inline const char* FindEntitiesWord(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i e = _mm_set1_epi8('E');
  const __m128i n = _mm_set1_epi8('N');
  const __m128i ctrl_z = _mm_set1_epi8(26);
  for (; p < end; p += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i hits =
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(here, e), _mm_cmpeq_epi8(next, n)),
                     _mm_cmpeq_epi8(here, ctrl_z));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0;
         mask &= mask - 1) {
      const char* const hit = p + std::countr_zero(mask);
      if (hit >= end) return end;
      if (*hit == 26 || (end - hit >= 8 && std::memcmp(hit, "ENTITIES", 8) == 0)) return hit;
    }
  }
  return end;
#else
  return FindEntitiesWordScalar(p, end);
#endif
}

// Whether every line end in [p, end) is a CR LF (no CR and no LF alone:
// the bytes copied are then the lines written), and how many there are.
inline bool CountCrLfLinesScalar(const char* p, const char* end, uint64_t* lines) {
  uint64_t count = 0;
  for (; p < end; ++p) {
    if (*p == '\r') {
      if (end - p < 2 || p[1] != '\n') return false;
      ++count;
      ++p;
    } else if (*p == '\n') {
      return false;
    }
  }
  *lines = count;
  return true;
}

// The same, sixteen bytes a step: each LF must stand right after a CR, and
// each CR right before an LF.
// REQUIRES: 16 readable bytes past end.
inline bool CountCrLfLines(const char* p, const char* end, uint64_t* lines) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  uint64_t count = 0;
  unsigned carry = 0;  // a CR in the last byte of the step before
  for (; p < end; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned in_range = end - p >= 16 ? 0xFFFFu : (1u << (end - p)) - 1;
    const unsigned crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr))) & in_range;
    const unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))) & in_range;
    if (lfs != (((crs << 1) | carry) & 0xFFFFu)) return false;
    carry = crs >> 15;
    count += static_cast<uint64_t>(std::popcount(lfs));
  }
  // A CR at the very end has no LF after it; neither has one that the
  // last step's mask left for beyond it.
  if (carry != 0) return false;
  *lines = count;
  return true;
#else
  return CountCrLfLinesScalar(p, end, lines);
#endif
}

}  // namespace obl

#endif  // OBL_CONVERSION_BYTE_SCAN_H_
