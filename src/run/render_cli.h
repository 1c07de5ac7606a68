// obl-render: the hidden-line picture of a drawing as PNG, SVG or PDF.
// Exit status 0 on success, the run-time error code of a failed read or
// write (as obl-convert's), 64 for bad usage, 203 when memory runs out.
#ifndef OBL_RUN_RENDER_CLI_H_
#define OBL_RUN_RENDER_CLI_H_

#include "platform/process.h"

namespace obl {

int RunRenderCommand(int argc, char** argv, const ClosedStandardDescriptors& closed = {});

}  // namespace obl

#endif  // OBL_RUN_RENDER_CLI_H_
