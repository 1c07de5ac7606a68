#include "dialogue/file_check.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace obl {

bool FileExists(std::string_view name, RunError* error) {
  std::string path(name.substr(0, kFileCheckNameLimit));
  if (path.empty()) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  bool regular = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
  if (close(fd) != 0) {
    if (error) *error = SystemError(Operation::kClose, path, errno, "closing the checked file");
    return false;
  }
  return regular;
}

}  // namespace obl
