// True colours (group 420, 0x00RRGGBB) and the AutoCAD colour index (ACI)
// that an R12 drawing holds instead.
#ifndef OBL_ENTITIES_TRUE_COLOUR_H_
#define OBL_ENTITIES_TRUE_COLOUR_H_

#include <cstdint>

namespace obl {

// The red, green and blue of colour index 1..255 as 0x00RRGGBB: 1 to 9 the
// named colours, 10 to 249 24 hues 15° apart at five brightnesses, full and
// half saturated, 250 to 255 greys.
// REQUIRES: 1 <= index <= 255.
uint32_t AciRgb(int index);

// The index 1..255 whose colour is nearest to rgb (squared distance in RGB;
// the lowest index on a tie, so white is 7 and red 1).
int NearestAci(uint32_t rgb);

}  // namespace obl

#endif  // OBL_ENTITIES_TRUE_COLOUR_H_
