// ParseNumberToken against its slow reference: on any bytes both must give
// the same status and, on success, the same value to the last bit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "conversion/number_text.h"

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
  // A refused token leaves the value alone.
  if (fast_status != obl::TokenStatus::kOk && std::memcmp(&fast, &kUntouched, kValueBytes) != 0) {
    std::fprintf(stderr, "token \"%.*s\" refused but the value changed\n",
                 static_cast<int>(size), token.data());
    std::abort();
  }
  return 0;
}
