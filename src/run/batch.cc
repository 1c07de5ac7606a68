#include "run/batch.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "platform/output_target.h"
#include "platform/process.h"
#include "platform/run_error.h"

namespace obl {
namespace {

constexpr int kMaxChildren = 1024;
// Descriptors of the open-file limit not given to children's pipes: the
// standard three, the next child's pipe, and what a conversion opens (its
// input, its output's folder and temporary file, scratch files).
constexpr rlim_t kDescriptorsKept = 16;
constexpr int kProgressIntervalMs = 250;

// The children now running, for the signal handler: 0 marks a free slot.
volatile pid_t g_children[kMaxChildren];
volatile sig_atomic_t g_batch_progress_shown = 0;

void EraseBatchProgress() {
  if (g_batch_progress_shown) {
    const char erase[] = "\r\033[K";
    (void)!write(STDERR_FILENO, erase, sizeof erase - 1);
    g_batch_progress_shown = 0;
  }
}

// Passes the signal on, waits until the children have removed their
// temporary files and ended, then ends the batch by the same signal.
void OnBatchSignal(int signal_number) {
  for (int i = 0; i < kMaxChildren; ++i) {
    if (g_children[i] > 0) kill(g_children[i], signal_number);
  }
  for (int i = 0; i < kMaxChildren; ++i) {
    if (g_children[i] > 0) waitpid(g_children[i], nullptr, 0);
  }
  EraseBatchProgress();
  DieOfSignal(signal_number);
}

void InstallBatchSignalHandlers() {
  CatchFatalSignals(OnBatchSignal);
  // A child's pipe that breaks must not end the batch.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

struct Child {
  pid_t pid = 0;
  int slot = 0;
  int fd = -1;  // read end of the child's standard error
  size_t job = 0;
  std::string text;
};

struct Tally {
  size_t done = 0;
  size_t failed = 0;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  int worst = 0;
};

void ShowBatchProgress(const Tally& tally, size_t total) {
  const double percent = tally.bytes_total > 0
                             ? 100.0 * static_cast<double>(tally.bytes_done) / tally.bytes_total
                             : 100.0 * static_cast<double>(tally.done) / total;
  char line[160];
  int n = std::snprintf(line, sizeof line, "\robl-convert: %zu/%zu drawings %3.0f%%", tally.done,
                        total, percent);
  if (tally.failed > 0 && n > 0 && n < static_cast<int>(sizeof line)) {
    std::snprintf(line + n, sizeof line - n, ", %zu failed", tally.failed);
  }
  WriteAll(STDERR_FILENO, std::string(line) + "\033[K");
  g_batch_progress_shown = 1;
}

uint64_t FileBytes(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<uint64_t>(info.st_size);
}

int FreeSlot() {
  for (int i = 0; i < kMaxChildren; ++i) {
    if (g_children[i] == 0) return i;
  }
  return -1;
}

// Starts a child for job; false, with errno set, when no process can be made.
// The child closes the pipes of the running ones: a fork keeps every
// descriptor whatever close-on-exec says, and a thousand of them would leave
// the child too few of its own.
bool StartChild(const BatchJob& job, size_t index, const std::vector<Child>& running,
                const std::function<int(const BatchJob&)>& convert, Child* child) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const int slot = FreeSlot();
  std::fflush(stdout);
  std::fflush(stderr);
  // The child must not pass a signal on to the batch's other children.
  const sigset_t fatal = FatalSignalSet();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &fatal, &old);
  const pid_t batch = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A batch killed by SIGKILL cannot pass it on: its children end with it.
    if (!EndWithParent(batch)) _exit(128 + SIGTERM);
    for (int i = 0; i < kMaxChildren; ++i) g_children[i] = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    for (const Child& other : running) close(other.fd);
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    const int status = convert(job);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status & 0xFF);
  }
  const int fork_errno = errno;
  if (pid > 0) g_children[slot] = pid;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    errno = fork_errno;
    return false;
  }
  child->pid = pid;
  child->slot = slot;
  child->fd = fds[0];
  child->job = index;
  return true;
}

// The child's exit status for the batch, and a line when a signal ended it.
int ChildStatus(int wait_status, const BatchJob& job, std::string* line) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    *line += "obl-convert: " + PrintableText(job.input) + ": ended by signal " +
             std::to_string(sig) + " (" + strsignal(sig) + ")\n";
    return 128 + sig;
  }
  return 1;
}

void Settle(int status, const std::string& lines, Tally* tally) {
  if (!lines.empty()) {
    EraseBatchProgress();
    WriteAll(STDERR_FILENO, lines);
  }
  ++tally->done;
  if (status != 0) ++tally->failed;
  if (status > tally->worst) tally->worst = status;
}

}  // namespace

std::string BatchOutputName(const std::string& input, const BatchNaming& naming) {
  const size_t slash = input.rfind('/');
  if (!naming.folder.empty()) {
    const std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    const bool ends_in_slash = naming.folder.back() == '/';
    return naming.folder + (ends_in_slash ? "" : "/") + base;
  }
  const size_t base_start = slash == std::string::npos ? 0 : slash + 1;
  const size_t n = input.size();
  if (n >= base_start + 5 && strcasecmp(input.c_str() + n - 4, ".dxf") == 0) {
    return input.substr(0, n - 4) + naming.suffix + input.substr(n - 4);
  }
  return input + naming.suffix;
}

std::string PlanBatch(const std::vector<std::string>& inputs, const BatchNaming& naming,
                      std::vector<BatchJob>* jobs) {
  jobs->clear();
  std::map<std::string, std::string> taken;  // output -> input
  for (const std::string& input : inputs) {
    const std::string output = BatchOutputName(input, naming);
    auto [it, fresh] = taken.emplace(output, input);
    if (!fresh) {
      return PrintableText(it->second) + " and " + PrintableText(input) +
             " would both be written to " + PrintableText(output);
    }
    jobs->push_back({input, output});
  }
  // As files: one job's output read as another's input (a second run over
  // *.dxf) would make the result depend on the order of the jobs.
  using Key = std::tuple<bool, dev_t, ino_t, std::string>;
  const auto key = [](const FileIdentity& f) { return Key{f.exists, f.device, f.inode, f.base}; };
  std::map<Key, size_t> read;  // -> its job
  std::map<std::string, size_t> read_names;
  for (size_t i = 0; i < jobs->size(); ++i) {
    const FileIdentity input = NameIdentity((*jobs)[i].input);
    if (input.known) read.emplace(key(input), i);
    read_names.emplace((*jobs)[i].input, i);
  }
  std::map<Key, size_t> written;
  for (size_t i = 0; i < jobs->size(); ++i) {
    const BatchJob& job = (*jobs)[i];
    const FileIdentity output = NameIdentity(job.output);
    auto by_name = read_names.find(job.output);
    auto by_file = output.known ? read.find(key(output)) : read.end();
    if (by_name != read_names.end() || by_file != read.end()) {
      const size_t other = by_name != read_names.end() ? by_name->second : by_file->second;
      return "the output " + PrintableText(job.output) + " of " + PrintableText(job.input) +
             " is the INPUT " + PrintableText((*jobs)[other].input);
    }
    if (!output.known) continue;
    auto [it, fresh] = written.emplace(key(output), i);
    if (!fresh) {
      return PrintableText((*jobs)[it->second].input) + " and " + PrintableText(job.input) +
             " would both be written to " + PrintableText(job.output);
    }
  }
  return "";
}

int AvailableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

int BatchJobsWithin(int jobs) {
  int limit = jobs < 1 ? 1 : jobs > kMaxChildren ? kMaxChildren : jobs;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const rlim_t room = files.rlim_cur > kDescriptorsKept ? files.rlim_cur - kDescriptorsKept : 1;
    if (room < static_cast<rlim_t>(limit)) limit = static_cast<int>(room);
  }
  return limit;
}

int RunBatch(const std::vector<BatchJob>& jobs, const BatchOptions& options,
             const std::function<int(const BatchJob&)>& convert) {
  const size_t limit = static_cast<size_t>(BatchJobsWithin(options.jobs));
  InstallBatchSignalHandlers();
  Tally tally;
  std::vector<uint64_t> sizes;
  for (const BatchJob& job : jobs) {
    sizes.push_back(FileBytes(job.input));
    tally.bytes_total += sizes.back();
  }
  std::vector<Child> running;
  size_t next = 0;
  if (options.progress) ShowBatchProgress(tally, jobs.size());
  while (next < jobs.size() || !running.empty()) {
    while (running.size() < limit && next < jobs.size()) {
      Child child;
      if (StartChild(jobs[next], next, running, convert, &child)) {
        running.push_back(std::move(child));
        ++next;
        continue;
      }
      if (!running.empty()) break;  // try again once a child has ended
      const int error = errno;
      Settle(error,
             "obl-convert: " + PrintableText(jobs[next].input) +
                 ": cannot start a process: " + std::strerror(error) + "\n",
             &tally);
      tally.bytes_done += sizes[next];
      ++next;
    }
    if (running.empty()) continue;

    std::vector<pollfd> fds;
    for (const Child& child : running) fds.push_back({child.fd, POLLIN, 0});
    const int ready = poll(fds.data(), fds.size(), options.progress ? kProgressIntervalMs : -1);
    if (ready < 0 && errno != EINTR) break;
    for (size_t i = running.size(); i-- > 0;) {
      if (ready <= 0 || fds[i].revents == 0) continue;
      Child& child = running[i];
      char buffer[4096];
      const ssize_t n = read(child.fd, buffer, sizeof buffer);
      if (n > 0) {
        child.text.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // The child has closed its end: it has ended, or is ending.
      close(child.fd);
      int wait_status = 0;
      while (waitpid(child.pid, &wait_status, 0) < 0 && errno == EINTR) {
      }
      g_children[child.slot] = 0;
      std::string lines = child.text;
      const int status = ChildStatus(wait_status, jobs[child.job], &lines);
      Settle(status, lines, &tally);
      tally.bytes_done += sizes[child.job];
      running.erase(running.begin() + static_cast<long>(i));
    }
    if (options.progress) ShowBatchProgress(tally, jobs.size());
  }
  EraseBatchProgress();
  return tally.worst;
}

}  // namespace obl
