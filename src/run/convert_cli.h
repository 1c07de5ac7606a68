// obl-convert: the conversion from the command line, for scripts and batch
// work. Exit status 0 on success, the run-time error code on a failed
// conversion (the system's error number for a failed open, read or write),
// 64 for bad usage, 203 when memory runs out.
#ifndef OBL_RUN_CONVERT_CLI_H_
#define OBL_RUN_CONVERT_CLI_H_

#include "platform/process.h"

namespace obl {

inline constexpr int kExitUsage = 64;  // EX_USAGE: 2 would read as "file not found"

// closed: what EnsureStandardDescriptors found closed at the start; "-" for
// a closed descriptor is error 9 (EBADF), as reading or writing it would be.
int RunConvertCommand(int argc, char** argv, const ClosedStandardDescriptors& closed = {});

}  // namespace obl

#endif  // OBL_RUN_CONVERT_CLI_H_
