#include "conversion/output_room.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace obl {

OutputRoom ReserveOutputRoom(int fd, uint64_t bytes) {
  struct stat status {};
  if (fd < 0 || bytes == 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return {};
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0 || at != status.st_size) return {};
  const off_t length = static_cast<off_t>(bytes);
  // A full disk may leave part of it allocated: released all the same.
  const int saved_errno = errno;
  const int result = fallocate(fd, FALLOC_FL_KEEP_SIZE, at, length);
  const bool refused = result != 0 && (errno == EOPNOTSUPP || errno == ENOSYS || errno == EBADF);
  errno = saved_errno;
  if (refused) return {};
  return {fd, at + length};
}

void ReleaseOutputRoom(OutputRoom* room) {
  if (room->fd < 0) return;
  const int fd = room->fd;
  room->fd = -1;
  struct stat status {};
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (fstat(fd, &status) != 0 || at != status.st_size || status.st_size >= room->end) return;
  const int saved_errno = errno;
  // ext4 frees the blocks past the end on a truncation to the same size;
  // tmpfs ignores that and takes a hole punched past the end.
  (void)!ftruncate(fd, status.st_size);
  (void)!fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, status.st_size,
                   room->end - status.st_size);
  errno = saved_errno;
}

}  // namespace obl
