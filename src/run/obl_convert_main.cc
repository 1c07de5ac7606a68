/*
 * Settles the standard descriptors first, then hands what was found closed to RunConvertCommand.
 */
#include "platform/process.h"
#include "run/convert_cli.h"

int main(int argc, char** argv) {
  const obl::ClosedStandardDescriptors closed = obl::EnsureStandardDescriptors();
  return obl::RunConvertCommand(argc, argv, closed);
}
