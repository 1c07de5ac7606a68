#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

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

int g_handler_pipe = -1;

void NoteAndDie(int signal_number) {
  (void)!write(g_handler_pipe, "handled\n", 8);
  DieOfSignal(signal_number);
}

// Deep enough to run out of any stack (limit never stops it, but the
// compiler cannot know); the frame is kept by its use.
volatile int g_limit = 1 << 30;
int Descend(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == g_limit) return 0;
  return Descend(depth + 1) + frame[0];
}

// The handler runs even when the stack has run out, and a fault the
// kernel raises is told in one line, a signal sent by kill is not.
TEST(CatchFatalSignals, HandlerRunsOnAStackOfItsOwnAndTellsAFault) {
  for (const bool overflow : {true, false}) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(out[0]);
      dup2(out[1], STDERR_FILENO);
      g_handler_pipe = out[1];
      const rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      const rlimit small_stack = {1 << 20, 1 << 20};
      setrlimit(RLIMIT_STACK, &small_stack);
      CatchFatalSignals(NoteAndDie);
      if (overflow) _exit(Descend(0));
      raise(SIGSEGV);
      _exit(0);
    }
    close(out[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << overflow;
    const std::string fault = std::string(program_invocation_short_name) +
                              ": stopped by SIGSEGV, a fault of the program (its stack may "
                              "have run out)\n";
    EXPECT_EQ(said, overflow ? fault + "handled\n" : "handled\n");
  }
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
