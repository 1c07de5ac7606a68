// ParseNumberToken against its slow reference: on any bytes both must give
// the same status and, on success, the same value to the last bit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "numbers/number_text.h"

namespace {

constexpr size_t kValueBytes = 10;  // the x87 extended format; the rest is padding
constexpr long double kUntouched = 1234.5678L;

std::string Hex(const long double& x) {
  unsigned char bytes[kValueBytes];
  std::memcpy(bytes, &x, kValueBytes);
  std::string text;
  char pair[3];
  for (size_t i = kValueBytes; i-- > 0;) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  long double fast = kUntouched, slow = kUntouched;
  const obl::TokenStatus fast_status = obl::ParseNumberToken(token, &fast);
  const obl::TokenStatus slow_status = obl::ParseNumberTokenReference(token, &slow);
  if (fast_status != slow_status || std::memcmp(&fast, &slow, kValueBytes) != 0) {
    std::fprintf(stderr, "token \"%.*s\": fast status %d value %s, reference status %d value %s\n",
                 static_cast<int>(size), token.data(), static_cast<int>(fast_status),
                 Hex(fast).c_str(), static_cast<int>(slow_status), Hex(slow).c_str());
    std::abort();
  }
  // The conversion's reader of a plain value line, where it takes the token
  // and its line end, reads the same value; its depth line is the line of
  // that value. (A token holding a line end is a line before it.)
  const std::string line = std::string(token) + "\r\n" + std::string(24, '7');
  const char* const line_end = line.data() + size + 2;
  uint64_t decimal = 0;
  if (token.find_first_of("\r\n") == std::string_view::npos &&
      obl::ReadShortDecimalLine(line.data(), line_end, &decimal) == line_end) {
    const long double value = obl::ShortDecimalValue(decimal);
    if (slow_status != obl::TokenStatus::kOk || std::memcmp(&value, &slow, kValueBytes) != 0) {
      std::fprintf(stderr, "value line \"%.*s\" read as %s\n", static_cast<int>(size),
                   token.data(), Hex(value).c_str());
      std::abort();
    }
    for (const bool negate : {false, true}) {
      const long double shown = negate ? -value : value;
      char expected[obl::kFormatBufferSize + 2], got[obl::kFormatBufferSize + 2];
      const std::string want(expected, obl::WriteCoordinateLine(expected, &shown));
      const std::string have(got, obl::WriteShortDecimalLine(got, decimal, negate));
      if (have != want) {
        std::fprintf(stderr, "depth line of \"%.*s\": \"%s\", want \"%s\"\n",
                     static_cast<int>(size), token.data(), have.c_str(), want.c_str());
        std::abort();
      }
    }
  }
  // A refused token leaves the value alone.
  if (fast_status != obl::TokenStatus::kOk && std::memcmp(&fast, &kUntouched, kValueBytes) != 0) {
    std::fprintf(stderr, "token \"%.*s\" refused but the value changed\n",
                 static_cast<int>(size), token.data());
    std::abort();
  }
  return 0;
}
