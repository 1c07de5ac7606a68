// FormatRealTo against FormatRealReference on any 10-byte extended bit
// pattern (pseudo-denormals and unnormals included) and any allowed width and
// decimals: the two texts must agree byte for byte and fit the buffer.
// Input: 10 bytes of the value (little-endian), then one byte for the width
// and one for the decimals.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "conversion/number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size != 12) return -1;  // keeps the corpus to whole inputs
  long double x = 0;
  std::memcpy(&x, data, 10);
  const int width = data[10] % (obl::kMaxFormatWidth + 1);
  const int decimals = data[11] % (obl::kMaxFormatDecimals + 1);

  // Exactly the promised size on the heap, so a write past it is caught.
  const auto out = std::make_unique<char[]>(obl::kFormatBufferSize);
  const size_t length = obl::FormatRealTo(out.get(), x, width, decimals);
  const std::string reference = obl::FormatRealReference(x, width, decimals);
  const std::string fast(out.get(), length <= obl::kFormatBufferSize ? length : 0);
  if (length > obl::kFormatBufferSize || fast != reference ||
      obl::FormatReal(x, width, decimals) != reference) {
    std::fprintf(stderr, "bits %02x%02x %02x%02x%02x%02x%02x%02x%02x%02x width %d decimals %d\n",
                 data[9], data[8], data[7], data[6], data[5], data[4], data[3], data[2], data[1],
                 data[0], width, decimals);
    std::fprintf(stderr, "fast      (%zu) \"%s\"\nreference (%zu) \"%s\"\n", length, fast.c_str(),
                 reference.size(), reference.c_str());
    std::abort();
  }
  return 0;
}
