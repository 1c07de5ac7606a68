#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace obl {
namespace {

// Raises s with its default action in a child; true when the child died of it.
bool DefaultActionEnds(int s) {
  const pid_t child = fork();
  if (child == 0) {
    const rlimit no_core = {0, 0};  // SIGQUIT and the like would leave core files
    setrlimit(RLIMIT_CORE, &no_core);
    signal(s, SIG_DFL);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    raise(s);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, WUNTRACED);
  if (WIFSTOPPED(status)) {  // a stop signal: not an end
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == s;
}

// The list is checked against what the kernel does, signal by signal.
TEST(CatchableFatalSignals, AreExactlyTheSignalsWhoseDefaultEndsTheProcess) {
  const std::vector<int> listed = CatchableFatalSignals();
  for (int s = 1; s <= SIGRTMAX; ++s) {
    if (s == SIGKILL || s == SIGSTOP || s == SIGXFSZ) continue;
    if (s > SIGSYS && s < SIGRTMIN) continue;  // kept by the C library for its threads
    const bool in_list = std::find(listed.begin(), listed.end(), s) != listed.end();
    EXPECT_EQ(in_list, DefaultActionEnds(s)) << "signal " << s << " (" << strsignal(s) << ")";
  }
  EXPECT_EQ(std::count(listed.begin(), listed.end(), SIGXFSZ), 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), SIGKILL), 0);
}

// In a child whose standard descriptors are closed as given, the next file
// opened must not take one of their numbers.
TEST(EnsureStandardDescriptors, OpensNullOnEveryClosedOne) {
  const struct {
    bool close_in, close_out, close_err;
  } cases[] = {{true, false, false}, {false, true, false}, {false, false, true},
               {true, true, true},   {false, true, true},  {false, false, false}};
  for (const auto& c : cases) {
    const pid_t child = fork();
    if (child == 0) {
      if (c.close_in) close(0);
      if (c.close_out) close(1);
      if (c.close_err) close(2);
      const ClosedStandardDescriptors closed = EnsureStandardDescriptors();
      int fd = dup(0);
      const bool right = closed.input == c.close_in && closed.output == c.close_out &&
                         closed.error == c.close_err && fd > 2 && write(1, "", 0) == 0 &&
                         write(2, "", 0) == 0;
      _exit(right ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << c.close_in << c.close_out << c.close_err;
  }
}

}  // namespace
}  // namespace obl
