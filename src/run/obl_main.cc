#include <string>
#include <vector>

#include "run/run_sequence.h"

int main(int argc, char** argv) {
  return obl::RunOblProgram(std::vector<std::string>(argv + 1, argv + argc));
}
