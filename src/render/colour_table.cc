#include "render/colour_table.h"

#include <cmath>

namespace obl {
namespace {

constexpr Rgb kNamed[10] = {{0, 0, 0},       {255, 0, 0},    {255, 255, 0}, {0, 255, 0},
                            {0, 255, 255},   {0, 0, 255},    {255, 0, 255}, {255, 255, 255},
                            {128, 128, 128}, {192, 192, 192}};

// The shades' values, and the channel fractions within a 60° sector.
constexpr double kShadeValue[5] = {1.0, 0.65, 0.5, 0.3, 0.15};

uint8_t Channel(double value, double fraction) {
  // Truncated, as the index's own values are.
  return static_cast<uint8_t>(std::floor(255.0 * value * fraction + 1e-9));
}

Rgb HueShade(int index) {
  const int hue = (index - 10) / 10;   // 0..23, 15° each
  const int shade = (index % 10) / 2;  // 0..4
  const bool pastel = (index % 10) % 2 == 1;
  const double value = kShadeValue[shade];
  // Within a 60° sector the rising or falling channel moves in quarters.
  const int sector = hue / 4;
  const double step = (hue % 4) / 4.0;
  double rgb[3];
  const double up = step, down = 1.0 - step;
  switch (sector) {
    case 0:
      rgb[0] = 1, rgb[1] = up, rgb[2] = 0;
      break;
    case 1:
      rgb[0] = down, rgb[1] = 1, rgb[2] = 0;
      break;
    case 2:
      rgb[0] = 0, rgb[1] = 1, rgb[2] = up;
      break;
    case 3:
      rgb[0] = 0, rgb[1] = down, rgb[2] = 1;
      break;
    case 4:
      rgb[0] = up, rgb[1] = 0, rgb[2] = 1;
      break;
    default:
      rgb[0] = 1, rgb[1] = 0, rgb[2] = down;
      break;
  }
  Rgb c;
  uint8_t* out[3] = {&c.r, &c.g, &c.b};
  for (int i = 0; i < 3; ++i) {
    const double fraction = pastel ? 0.5 + 0.5 * rgb[i] : rgb[i];
    *out[i] = Channel(value, fraction);
  }
  return c;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool IsLight(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b >= 128; }

Rgb IndexColour(int index, Rgb background) {
  if (index <= 0 || index == 7 || index > 255) {
    return IsLight(background) ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
  }
  if (index < 10) return kNamed[index];
  if (index < 250) return HueShade(index);
  const uint8_t grey = Channel(0.2 + 0.16 * (index - 250), 1.0);
  return {grey, grey, grey};
}

Rgb LightShade(Rgb c, Rgb background) {
  auto mix = [](uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + 3 * b + 2) / 4); };
  return {mix(c.r, background.r), mix(c.g, background.g), mix(c.b, background.b)};
}

bool ParseColour(std::string_view text, Rgb* colour) {
  if (text == "white") return *colour = {255, 255, 255}, true;
  if (text == "black") return *colour = {0, 0, 0}, true;
  if (text.empty() || text[0] != '#' || (text.size() != 7 && text.size() != 4)) return false;
  const bool short_form = text.size() == 4;
  uint8_t channels[3];
  for (int i = 0; i < 3; ++i) {
    int value = 0;
    if (short_form) {
      const int d = HexDigit(text[1 + i]);
      if (d < 0) return false;
      value = d * 17;
    } else {
      const int hi = HexDigit(text[1 + 2 * i]), lo = HexDigit(text[2 + 2 * i]);
      if (hi < 0 || lo < 0) return false;
      value = hi * 16 + lo;
    }
    channels[i] = static_cast<uint8_t>(value);
  }
  *colour = {channels[0], channels[1], channels[2]};
  return true;
}

}  // namespace obl
