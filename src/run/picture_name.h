// The picture formats by the endings of their file names, known apart from
// the renderer: obl-convert --render checks its PICTURE without linking it.
#ifndef OBL_RUN_PICTURE_NAME_H_
#define OBL_RUN_PICTURE_NAME_H_

#include <string>

namespace obl {

enum class PictureEnding { kNone, kPng, kSvg, kPdf };

// By the name's last four characters, in any case: ".png", ".svg", ".pdf".
PictureEnding PictureNameEnding(const std::string& name);

}  // namespace obl

#endif  // OBL_RUN_PICTURE_NAME_H_
