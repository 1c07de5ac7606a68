// The standard 256-colour index of DXF drawings (the AutoCAD Color Index).
//
// 1 to 9 are named colours (red, yellow, green, cyan, blue, magenta, the
// foreground, dark and light grey); 10 to 249 are 24 hues in 15° steps,
// each in five shades (full, 65 %, 50 %, 30 %, 15 % value) of full and of
// half saturation; 250 to 255 are greys. Colour 7 is the foreground: black
// on a light background, white on a dark one. 0 (by block) and 256 (by
// layer) are resolved by the reader; here they, and anything out of range,
// are the foreground.
#ifndef OBL_RENDER_COLOUR_TABLE_H_
#define OBL_RENDER_COLOUR_TABLE_H_

#include <cstdint>
#include <string_view>

namespace obl {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

inline bool operator==(const Rgb& a, const Rgb& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

// The colour of number index against background (which decides colour 7).
Rgb IndexColour(int index, Rgb background);

// True when black reads better than white on c.
bool IsLight(Rgb c);

// A light shade of c for filled faces: a quarter of c, the rest background.
Rgb LightShade(Rgb c, Rgb background);

// "white", "black", "#rrggbb" or "#rgb". False for anything else.
bool ParseColour(std::string_view text, Rgb* colour);

}  // namespace obl

#endif  // OBL_RENDER_COLOUR_TABLE_H_
