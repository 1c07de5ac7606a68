// Room set aside ahead in a regular output file for what a pass will write.
//
// Writing into blocks the file system has already allocated skips its
// delayed allocation, which is a fifth of a buffered write's cost on ext4:
// the parallel pass's one writing thread bounds its speed, so it reserves
// the room it expects before its first write. The reservation keeps the
// file's size (FALLOC_FL_KEEP_SIZE); whatever of it the pass did not fill is
// given back at the end, so the file takes no more disk than before.
#ifndef OBL_CONVERSION_OUTPUT_ROOM_H_
#define OBL_CONVERSION_OUTPUT_ROOM_H_

#include <sys/types.h>

#include <cstdint>

namespace obl {

struct OutputRoom {
  int fd = -1;  // -1: nothing reserved
  off_t end = 0;
};

// Reserves bytes from fd's offset on, when fd is a regular file written at
// its end; else, or when the file system refuses (full, no fallocate),
// nothing, which changes nothing but the speed.
[[nodiscard]] OutputRoom ReserveOutputRoom(int fd, uint64_t bytes);

// Gives back the reserved blocks past the file's end, when the file ends
// where fd's offset is (no other writer went past it). Safe to call twice.
void ReleaseOutputRoom(OutputRoom* room);

// Reserves on construction, releases on leaving, however.
class ScopedOutputRoom {
 public:
  ScopedOutputRoom(int fd, uint64_t bytes) : room_(ReserveOutputRoom(fd, bytes)) {}
  ~ScopedOutputRoom() { ReleaseOutputRoom(&room_); }
  ScopedOutputRoom(const ScopedOutputRoom&) = delete;
  ScopedOutputRoom& operator=(const ScopedOutputRoom&) = delete;

 private:
  OutputRoom room_;
};

}  // namespace obl

#endif  // OBL_CONVERSION_OUTPUT_ROOM_H_
