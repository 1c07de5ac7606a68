// FormatRealTo against FormatRealReference on any 10-byte extended bit
// pattern (pseudo-denormals and unnormals included) and any allowed width and
// decimals: the two texts must agree byte for byte and fit the buffer.
// The same significand is also tried at a binary exponent within 2^±128,
// where drawings' coordinates and the switch to the scientific form lie.
// Around each of the two values, the values where the rounding is decided are
// tried too, with a neighbour on each side: the one nearest to the midpoint
// between its 18-digit decimal and the next, and the one whose 18-digit form
// has a 5 just past the kept decimals.
// Input: 10 bytes of the value (little-endian), then one byte for the width
// and one for the decimals.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "numbers/number_text.h"

namespace {

void Check(long double x, int width, int decimals) {
  // Exactly the promised size on the heap, so a write past it is caught.
  const auto out = std::make_unique<char[]>(obl::kFormatBufferSize);
  const size_t length = obl::FormatRealTo(out.get(), x, width, decimals);
  const std::string reference = obl::FormatRealReference(x, width, decimals);
  const std::string fast(out.get(), length <= obl::kFormatBufferSize ? length : 0);
  bool line_ok = true;
  std::string line;
  if (width == obl::kCoordinateWidth && decimals == obl::kCoordinateDecimals) {
    // The conversion's coordinate line, in a buffer of exactly its promised size.
    const auto line_out = std::make_unique<char[]>(obl::kFormatBufferSize + 2);
    line.assign(line_out.get(), obl::WriteCoordinateLine(line_out.get(), &x));
    line_ok = line == reference + "\r\n";
  }
  if (length <= obl::kFormatBufferSize && fast == reference && line_ok &&
      obl::FormatReal(x, width, decimals) == reference) {
    return;
  }
  if (!line_ok) std::fprintf(stderr, "coordinate line \"%s\"\n", line.c_str());
  unsigned char bits[10];
  std::memcpy(bits, &x, sizeof bits);
  std::fprintf(stderr, "bits ");
  for (int i = 9; i >= 0; --i) std::fprintf(stderr, "%02x", bits[i]);
  std::fprintf(stderr, " (%.21Le) width %d decimals %d\n", x, width, decimals);
  std::fprintf(stderr, "fast      (%zu) \"%s\"\nreference (%zu) \"%s\"\n", length, fast.c_str(),
               reference.size(), reference.c_str());
  std::abort();
}

void CheckAround(long double x, int width, int decimals) {
  constexpr long double kInf = std::numeric_limits<long double>::infinity();
  Check(x, width, decimals);
  Check(std::nextafter(x, kInf), width, decimals);
  Check(std::nextafter(x, -kInf), width, decimals);
}

void CheckRoundingPoints(long double x, int width, int decimals) {
  CheckAround(x, width, decimals);
  if (!std::isfinite(x) || x == 0) return;

  // "d.ddddddddddddddddde+XXXX": the 18 digits and the decimal exponent.
  char text[64];
  std::snprintf(text, sizeof text, "%.17Le", std::fabs(x));
  const char* exponent = std::strchr(text, 'e');
  if (exponent == nullptr || exponent - text != 19) return;
  const std::string digits = text[0] + std::string(text + 2, 17);
  const auto value_of = [&](const std::string& d) {
    const std::string decimal = d.substr(0, 1) + "." + d.substr(1) + exponent;
    return std::copysign(std::strtold(decimal.c_str(), nullptr), x);
  };
  CheckAround(value_of(digits + "5"), width, decimals);
  const int n = decimals + std::atoi(exponent + 1) + 1;
  if (n >= 0 && n < 18) {
    std::string d = digits;
    d[static_cast<size_t>(n)] = '5';
    for (size_t i = static_cast<size_t>(n) + 1; i < d.size(); ++i) d[i] = '0';
    CheckAround(value_of(d), width, decimals);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size != 12) return -1;  // keeps the corpus to whole inputs
  long double x = 0;
  std::memcpy(&x, data, 10);
  const int width = data[10] % (obl::kMaxFormatWidth + 1);
  const int decimals = data[11] % (obl::kMaxFormatDecimals + 1);
  CheckRoundingPoints(x, width, decimals);

  // Sign and exponent field of the nearer value; the significand's top bit
  // set keeps it normal.
  const uint16_t near_exponent = static_cast<uint16_t>((data[9] & 0x80) << 8 | (16383 - 128 + data[8]));
  long double near_value = 0;
  std::memcpy(&near_value, data, 8);
  std::memcpy(reinterpret_cast<char*>(&near_value) + 8, &near_exponent, 2);
  reinterpret_cast<unsigned char*>(&near_value)[7] |= 0x80;
  CheckRoundingPoints(near_value, width, decimals);
  return 0;
}
