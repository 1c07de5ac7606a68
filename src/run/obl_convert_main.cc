#include "run/convert_cli.h"

int main(int argc, char** argv) { return obl::RunConvertCommand(argc, argv); }
