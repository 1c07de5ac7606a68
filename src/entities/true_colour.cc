#include "entities/true_colour.h"

namespace obl {
namespace {

uint32_t Rgb(int r, int g, int b) {
  return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

}  // namespace

uint32_t AciRgb(int index) {
  static const uint32_t kNamed[10] = {0,        0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF,
                                      0x0000FF, 0xFF00FF, 0xFFFFFF, 0x808080, 0xC0C0C0};
  if (index < 10) return kNamed[index];
  if (index >= 250) {
    static const int kGrey[6] = {51, 91, 132, 173, 214, 255};
    const int v = kGrey[index - 250];
    return Rgb(v, v, v);
  }
  static const double kValue[5] = {255, 165, 127, 76, 38};
  const int hue = (index - 10) / 10;  // 15° each
  const int shade = index % 10;
  const double value = kValue[shade / 2];
  const double low = (shade % 2) ? value * 0.5 : 0;
  // Within each 60° sextant one channel climbs or falls by quarters.
  const int sextant = hue / 4;
  const double f = (hue % 4) / 4.0;
  const double rising = low + (value - low) * f, falling = value - (value - low) * f;
  double r = 0, g = 0, b = 0;
  switch (sextant) {
    case 0:
      r = value, g = rising, b = low;
      break;
    case 1:
      r = falling, g = value, b = low;
      break;
    case 2:
      r = low, g = value, b = rising;
      break;
    case 3:
      r = low, g = falling, b = value;
      break;
    case 4:
      r = rising, g = low, b = value;
      break;
    case 5:
      r = value, g = low, b = falling;
      break;
  }
  return Rgb(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b));
}

int NearestAci(uint32_t rgb) {
  const int r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
  int best = 1;
  long best_distance = -1;
  for (int index = 1; index <= 255; ++index) {
    const uint32_t c = AciRgb(index);
    const long dr = r - static_cast<int>((c >> 16) & 255),
               dg = g - static_cast<int>((c >> 8) & 255), db = b - static_cast<int>(c & 255);
    const long distance = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || distance < best_distance) {
      best = index;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace obl
