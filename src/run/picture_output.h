// Writing a scene's picture to a file named on the command line, as both
// obl-render and obl-convert --render do: a regular file is replaced only
// when the picture is complete (see replacement_file.h), anything else
// ("-", a pipe, a device) is written directly.
#ifndef OBL_RUN_PICTURE_OUTPUT_H_
#define OBL_RUN_PICTURE_OUTPUT_H_

#include <string>

#include "platform/run_error.h"
#include "render/picture.h"
#include "render/scene.h"

namespace obl {

// The format named by text ("png", "svg", "pdf"), else by the output's
// name ending; false when neither tells.
bool ChoosePictureFormat(const std::string& text, const std::string& output, PictureFormat* format);

// "W" or "WxH", each 1 to kMaxPageSide.
bool ParsePageSize(const std::string& text, PageRequest* page);

// Draws store into output ("-": standard output). With sync the replaced
// file reaches the disk before it takes the name.
RunError WritePicture(SceneStore& store, const RenderOptions& options, const std::string& output,
                      bool sync, RenderStats* stats);

}  // namespace obl

#endif  // OBL_RUN_PICTURE_OUTPUT_H_
