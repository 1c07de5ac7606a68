#include "platform/scratch_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/terminal.h"

namespace obl {

RunError CreateScratchFile(TextFile* file) {
  const char* folder = getenv("TMPDIR");
  if (folder == nullptr || folder[0] == '\0') folder = "/tmp";
  const std::string shown = std::string("scratch file in ") + folder;
  int fd = -1;
#ifdef O_TMPFILE
  fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string pattern = std::string(folder) + "/.obl-scratch-XXXXXX";
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return SystemError(Operation::kCreate, shown, errno, "cannot create");
    unlink(pattern.c_str());
  }
  file->fd = fd;
  file->name = shown;
  file->owned = true;
  file->created = false;
  return {};
}

RunError TruncateScratchOutput(TextFile& scratch, OutputBuffer& out, uint64_t size) {
  if (!out.error.ok()) return out.error;
  if (size >= out.bytes_written) {
    out.used = std::min<size_t>(out.used, static_cast<size_t>(size - out.bytes_written));
    return {};
  }
  const off_t at = static_cast<off_t>(size);
  if (ftruncate(scratch.fd, at) != 0 || lseek(scratch.fd, at, SEEK_SET) != at) {
    out.error = SystemError(Operation::kWrite, scratch.name, errno, "cannot cut back");
    return out.error;
  }
  out.bytes_written = size;
  out.used = 0;
  return {};
}

RunError CopyScratchFile(TextFile& scratch, OutputBuffer& out) {
  if (lseek(scratch.fd, 0, SEEK_SET) != 0) {
    return SystemError(Operation::kRead, scratch.name, errno, "cannot read back");
  }
  // The kernel copies between files without the data passing through here
  // (or shares the blocks, on a file system that can); a pipe or a file
  // system that cannot gets the plain copy below.
  if (!FlushOutput(out)) return out.error;
  // A file whose writes are watched (on_written) gets them all through
  // WriteBytes.
  while (out.file->on_written == nullptr) {
    const ssize_t copied =
        copy_file_range(scratch.fd, nullptr, out.file->fd, nullptr, kDefaultBufferBytes * 64, 0);
    if (copied > 0) {
      out.bytes_written += static_cast<uint64_t>(copied);
      continue;
    }
    if (copied == 0) return {};
    if (errno == EINTR && !BreakPending()) continue;
    // Not between these two (EXDEV, EINVAL, a pipe), or a failure (a full
    // disk): the plain copy goes on from here and meets a failure again,
    // to report it as every write does.
    break;
  }
  std::unique_ptr<char[]> buffer(new char[kDefaultBufferBytes]);
  for (;;) {
    size_t got = 0;
    const RunError error = ReadBytes(scratch, buffer.get(), kDefaultBufferBytes, &got);
    if (!error.ok()) return error;
    if (got == 0) return {};
    if (!Append(out, buffer.get(), got)) return out.error;
  }
}

}  // namespace obl
