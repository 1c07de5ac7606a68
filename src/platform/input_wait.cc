#include "platform/input_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/terminal.h"

namespace obl {

Waker OpenWaker() { return {eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)}; }

void SetWaker(const Waker& waker) {
  if (waker.fd < 0) return;
  const uint64_t one = 1;
  // Full only after 2^64 - 2 sets: a set waker stays readable.
  (void)!write(waker.fd, &one, sizeof one);
}

void CloseWaker(Waker* waker) {
  if (waker->fd >= 0) close(waker->fd);
  waker->fd = -1;
}

InputReady WaitForInput(int fd, const Waker& waker, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {waker.fd, POLLIN, 0}};
  const nfds_t count = waker.fd >= 0 ? 2 : 1;
  for (;;) {
    const int ready = poll(fds, count, timeout_ms);
    if (ready > 0) {
      if (count == 2 && fds[1].revents != 0) return InputReady::kWoken;
      return InputReady::kReadable;
    }
    if (ready == 0) return InputReady::kQuiet;
    // A signal restarts the whole time: the wait only bounds how long a
    // quiet writer holds bytes back.
    if (errno != EINTR || BreakPending()) return InputReady::kReadable;
  }
}

}  // namespace obl
