// The room reserved ahead in an output file: allocated without changing the
// file's size, and what was not written given back, on the disk's file
// system (ext4 here) and in memory (tmpfs).
#include "conversion/output_room.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace obl {
namespace {

struct FileState {
  off_t size;
  off_t allocated;  // bytes of blocks
};

FileState StateOf(int fd) {
  struct stat status {};
  EXPECT_EQ(fstat(fd, &status), 0);
  return {status.st_size, static_cast<off_t>(status.st_blocks) * 512};
}

constexpr uint64_t kReserved = 8 << 20;

TEST(OutputRoom, ReservedRoomIsAllocatedAndWhatWasNotWrittenGivenBack) {
  const std::string on_disk =
      (std::filesystem::temp_directory_path() / ("obl_room_" + std::to_string(getpid()))).string();
  const struct {
    const char* what;
    int fd;
  } files[] = {
      {"a file on the disk", open(on_disk.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)},
      {"a file in memory", memfd_create("room", 0)},
  };
  unlink(on_disk.c_str());
  const std::string text(100000, 'x');
  for (const auto& file : files) {
    ASSERT_GE(file.fd, 0) << file.what;
    OutputRoom room = ReserveOutputRoom(file.fd, kReserved);
    ASSERT_EQ(room.fd, file.fd) << file.what;
    FileState state = StateOf(file.fd);
    EXPECT_EQ(state.size, 0) << file.what;
    EXPECT_GE(state.allocated, static_cast<off_t>(kReserved)) << file.what;
    ASSERT_EQ(write(file.fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ReleaseOutputRoom(&room);
    ReleaseOutputRoom(&room);  // once is what counts
    state = StateOf(file.fd);
    EXPECT_EQ(state.size, static_cast<off_t>(text.size())) << file.what;
    EXPECT_LT(state.allocated, 1 << 20) << file.what;
    std::string back(text.size(), '\0');
    EXPECT_EQ(pread(file.fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
    EXPECT_EQ(back, text) << file.what;
    close(file.fd);
  }
}

TEST(OutputRoom, NothingIsReservedWhereItCouldHarm) {
  // A pipe has no room; a file whose end lies past the offset is written
  // by someone else too, and its end is not ours to cut.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(ReserveOutputRoom(fds[1], kReserved).fd, -1);
  close(fds[0]);
  close(fds[1]);
  const int fd = memfd_create("shared", 0);
  ASSERT_EQ(write(fd, "earlier", 7), 7);
  ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);
  EXPECT_EQ(ReserveOutputRoom(fd, kReserved).fd, -1);
  // Reserved at the end, then another descriptor writes past it: released
  // without cutting what it wrote.
  ASSERT_EQ(lseek(fd, 0, SEEK_END), 7);
  OutputRoom room = ReserveOutputRoom(fd, kReserved);
  const int other = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(pwrite(other, "later", 5, 7), 5);
  ReleaseOutputRoom(&room);
  EXPECT_EQ(StateOf(fd).size, 12);
  close(other);
  close(fd);
}

}  // namespace
}  // namespace obl
