#include "platform/process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace obl {

ClosedStandardDescriptors EnsureStandardDescriptors() {
  ClosedStandardDescriptors closed;
  bool* flags[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    *flags[fd] = true;
    // open takes the lowest free number, which is fd: the lower ones are open.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  return closed;
}

std::vector<int> CatchableFatalSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                              SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGSYS};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
  return signals;
}

sigset_t FatalSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : CatchableFatalSignals()) sigaddset(&set, s);
  return set;
}

namespace {

void (*g_fatal_handler)(int) = nullptr;

void OnFatalSignal(int signal_number, siginfo_t* info, void*) {
  SayFault(signal_number, info);
  g_fatal_handler(signal_number);
}

}  // namespace

void UseSignalStack() {
  // Enough for a handler that removes a file and writes a line, with room
  // for the sanitizers' own handlers.
  constexpr size_t kStackBytes = 256 * 1024;
  thread_local bool given = false;
  if (given) return;
  static thread_local char* stack = nullptr;
  if (stack == nullptr) stack = new (std::nothrow) char[kStackBytes];
  if (stack == nullptr) return;
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = kStackBytes;
  given = sigaltstack(&alternate, nullptr) == 0;
}

void SayFault(int signal_number, const siginfo_t* info) {
  const bool fault = signal_number == SIGSEGV || signal_number == SIGBUS ||
                     signal_number == SIGILL || signal_number == SIGFPE;
  // si_code above 0: raised by the kernel for the instruction, not sent.
  if (!fault || info == nullptr || info->si_code <= 0) return;
  const char* name = signal_number == SIGSEGV  ? "SIGSEGV"
                     : signal_number == SIGBUS ? "SIGBUS"
                     : signal_number == SIGILL ? "SIGILL"
                                               : "SIGFPE";
  const char* parts[] = {program_invocation_short_name, ": stopped by ", name,
                         ", a fault of the program (its stack may have run out)\n"};
  char line[256];
  size_t size = 0;
  for (const char* part : parts) {
    const size_t n = std::min(std::strlen(part), sizeof line - size);
    std::memcpy(line + size, part, n);
    size += n;
  }
  (void)!write(STDERR_FILENO, line, size);
}

void CatchFatalSignals(void (*handler)(int)) {
  UseSignalStack();
  g_fatal_handler = handler;
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  action.sa_mask = FatalSignalSet();
  for (int s : CatchableFatalSignals()) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

void DieOfSignal(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

uint64_t MemoryBoundBytes() {
  uint64_t bound = UINT64_MAX;
  const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page_size > 0 &&
      static_cast<uint64_t>(pages) <= UINT64_MAX / static_cast<uint64_t>(page_size)) {
    bound = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  }
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < bound) {
      bound = limit.rlim_cur;
    }
  }
  return bound;
}

void IgnoreFileSizeSignal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);
}

bool EndWithParent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  return getppid() == parent;
}

RunError SiblingProgram(const std::string& name, std::string* path) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof self) {
    return SystemError(Operation::kOpen, "/proc/self/exe", n < 0 ? errno : ENAMETOOLONG,
                       "cannot find the running program");
  }
  // A replaced or removed program reads "PATH (deleted)": the folder is still
  // the part before the last '/'.
  std::string folder(self, static_cast<size_t>(n));
  folder.erase(folder.rfind('/') + 1);
  *path = folder + name;
  return {};
}

}  // namespace obl
