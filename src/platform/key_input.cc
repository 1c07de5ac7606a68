/*
 * Hands out key bytes one at a time from a descriptor or a script, with negative codes for
 * timeout, end, break and resume. ReadInputByte passes scripted sources to ReadScripted and polls
 * the others. Position, pauses passed and the end seen live in the ByteSource, which reads update
 * and InputByteWaiting only inspects.
 */
#include "platform/key_input.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace obl {
namespace {

long long NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int ReadScripted(ByteSource& source, int timeout_ms) {
  if (BreakPending()) return kInputBreak;
  KeyScript& script = source.script;
  // Any read that meets a pause uses it up, but only a timed one reports it. With bytes ESC [ and
  // a pause at 1, the timed read after ESC returns kInputTimeout, the next one [.
  if (source.next_pause < script.pauses.size() && script.pauses[source.next_pause] <= source.pos) {
    ++source.next_pause;
    if (timeout_ms >= 0) return kInputTimeout;
  }
  if (source.pos >= script.bytes.size()) {
    source.ended = true;
    return kInputEnd;
  }
  return static_cast<unsigned char>(script.bytes[source.pos++]);
}

}  // namespace

void AddKeys(KeyScript& script, std::string_view bytes) { script.bytes.append(bytes); }

void AddPause(KeyScript& script) { script.pauses.push_back(script.bytes.size()); }

ByteSource FileByteSource(int fd) {
  ByteSource source;
  source.fd = fd;
  return source;
}

ByteSource ScriptByteSource(KeyScript script) {
  ByteSource source;
  source.scripted = true;
  source.script = std::move(script);
  return source;
}

int ReadInputByte(ByteSource& source, int timeout_ms) {
  if (source.scripted) return ReadScripted(source, timeout_ms);
  if (source.ended) return kInputEnd;
  // Fixed once, so that retries below use up the same timeout rather than restart it.
  long long deadline = timeout_ms >= 0 ? NowMs() + timeout_ms : 0;
  for (;;) {
    if (BreakPending()) return kInputBreak;
    if (ResumePending()) return kInputResumed;
    pollfd fds[2] = {{source.fd, POLLIN, 0}, {BreakWakeFd(), POLLIN, 0}};
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      long long left = deadline - NowMs();
      wait_ms = left > 0 ? static_cast<int>(left) : 0;
    }
    int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      source.ended = true;
      return kInputEnd;
    }
    // Asked again because a break during the wait must win over a ready byte.
    if (BreakPending()) return kInputBreak;
    if (ready == 0) return kInputTimeout;
    // Only the wake descriptor fired; reading source.fd now could block.
    if (fds[0].revents == 0) continue;
    unsigned char byte;
    ssize_t got = read(source.fd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    source.ended = true;
    return kInputEnd;
  }
}

bool InputByteWaiting(ByteSource& source) {
  if (source.scripted) {
    // The pause is not passed here, so the next timed read still reports it.
    bool paused = source.next_pause < source.script.pauses.size() &&
                  source.script.pauses[source.next_pause] <= source.pos;
    return !paused && source.pos < source.script.bytes.size();
  }
  if (source.ended) return false;
  pollfd fd = {source.fd, POLLIN, 0};
  return poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN);
}

}  // namespace obl
