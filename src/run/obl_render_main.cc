/*
 * Settles the standard descriptors first, then hands what was found closed to RunRenderCommand.
 */
#include "platform/process.h"
#include "run/render_cli.h"

int main(int argc, char** argv) {
  const obl::ClosedStandardDescriptors closed = obl::EnsureStandardDescriptors();
  return obl::RunRenderCommand(argc, argv, closed);
}
