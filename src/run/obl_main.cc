#include <string>
#include <vector>

#include "platform/process.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  // Before any open: a drawing must never take descriptor 1 or 2, where
  // screen text or an error line would be written into it.
  obl::EnsureStandardDescriptors();
  return obl::RunOblProgram(std::vector<std::string>(argv + 1, argv + argc));
}
