// Whether a named file exists and can be opened for reading.
#ifndef OBL_DIALOGUE_FILE_CHECK_H_
#define OBL_DIALOGUE_FILE_CHECK_H_

#include <string_view>

#include "platform/run_error.h"

namespace obl {

inline constexpr size_t kFileCheckNameLimit = 20;

// Cuts name to 20 characters and tries to open it for reading. False for an
// empty name, a missing or unreadable file and a directory. A failed close
// after a successful open sets *error (kClose; the caller ends the run with
// it) and gives false.
bool FileExists(std::string_view name, RunError* error);

}  // namespace obl

#endif  // OBL_DIALOGUE_FILE_CHECK_H_
