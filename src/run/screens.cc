#include "run/screens.h"

#include <string>

#include "console/screen.h"

namespace obl {

const char* const kHelpLines[kHelpLineCount] = {
    "The entities you can transform in oblique axonometry are:",
    "3DFACE, TEXT, 3DPOLY, and other entities such:",
    "POINT, LINE, POLYLINE, POLYGON, SOLID, etc., without thickness.",
    "CIRCLES are allowed only if are parallel to the projection plane.",
    "3DMESHES and AME SOLIDS must be exploded to 3DFACES before tranformation.",
    "ARCS are allowed, but the drawing will not be rotated and Z axe may be not",
    "vertical in final drawing, and also, in some  cases, it would be necessary",
    "to see the drawing from bottom (with the command: UCS ZA 0,0,0  0,0,-1 and",
    "the command PLANE to UCS) to have the correct vision and hide lines.",
    "The DXF file must have no blocks (blocks are ignored).",
    "After DXFIN the UCS must be set to WORLD and the view to PLANE (XY view).",
    "You can export the DXF file in 3DSTUDIO for rendering in plan view.",
};

void ShowTitle() {
  SetTextBackground(kBlue);
  ClearScreen();
  SetTextBackground(kLightGray);
  GotoXY(1, 1);
  ClearToEol();
  GotoXY(10, 1);
  SetTextColor(kYellow);
  WriteText(kTitleLine);
  GotoXY(1, 2);
  ClearToEol();
  GotoXY(10, 2);
  WriteText(kSubtitleLine);
  GotoXY(1, 3);
  WriteText(std::string(kScreenColumns, kHorizontalLine));
  SetTextBackground(kBlue);
  SetTextColor(kLightCyan);
}

void ShowHelp() {
  ShowTitle();
  GotoXY(1, 5);
  for (const char* line : kHelpLines) WriteLine(line);
  GotoXY(1, 24);
}

void ShowProgress() {
  GotoXY(36, 25);
  WriteText(kProgressWord);
  FlushScreen();
}

}  // namespace obl
