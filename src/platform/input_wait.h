// Waiting for input that may not be there yet (a pipe, a terminal), so that
// a reader can hand on what it holds when the writer on the other side goes
// quiet, and can be told to give up the wait. A regular file is always
// readable: nothing here is needed for it.
#ifndef OBL_PLATFORM_INPUT_WAIT_H_
#define OBL_PLATFORM_INPUT_WAIT_H_

namespace obl {

enum class InputReady {
  kReadable,  // a read will not block: bytes, the end, or a failure it reports
  kQuiet,     // nothing came within the time given
  kWoken,     // the waker was set
};

// Something another thread sets, once, to end every wait on it.
struct Waker {
  int fd = -1;  // -1: it could not be had, and waits cannot be ended so
};

[[nodiscard]] Waker OpenWaker();
void SetWaker(const Waker& waker);
void CloseWaker(Waker* waker);

// Waits for fd to be readable, for up to timeout_ms (-1: without end), or
// until waker is set. A signal does not end the wait unless the break is
// pending (terminal.h); then, as on a failure of the wait itself, it
// returns kReadable and leaves it to the read to fail.
[[nodiscard]] InputReady WaitForInput(int fd, const Waker& waker, int timeout_ms);

}  // namespace obl

#endif  // OBL_PLATFORM_INPUT_WAIT_H_
