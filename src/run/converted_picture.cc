#include "run/converted_picture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace obl {

struct ConvertedPicture {
  pid_t child = -1;
  int data_fd = -1;    // the writing end of obl-render's standard input
  int commit_fd = -1;  // the writing end of its descriptor 3
  int data_errno = 0;  // why the copy to obl-render stopped, if it did
  std::string program;
};

namespace {

// obl-render's descriptor for the commit byte.
constexpr int kCommitDescriptor = 3;

// The pipe holds this much, so that the conversion seldom waits for
// obl-render between two of its output flushes.
constexpr int kPipeBytes = 1 << 20;

// write, with EPIPE and no SIGPIPE when obl-render is gone: SIGPIPE keeps
// its meaning for obl-convert's own output (a closed standard output ends
// the run by that signal). A SIGPIPE already pending is left pending.
ssize_t WriteToChild(int fd, const void* data, size_t size) {
  sigset_t pipe_signal, previous, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  ssize_t n;
  do {
    n = write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  const int saved_errno = errno;
  // A reader gone while a write waited for room makes the write return
  // what it had passed, with SIGPIPE raised all the same: taken in either
  // case, not only with EPIPE.
  if (!was_pending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const timespec no_wait{};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved_errno;
  return n;
}

void CopyToChild(void* context, const char* data, size_t size) {
  auto* picture = static_cast<ConvertedPicture*>(context);
  while (size > 0 && picture->data_fd >= 0) {
    const ssize_t n = WriteToChild(picture->data_fd, data, size);
    if (n <= 0) {
      // obl-render is gone (it never is before the end of its input): the
      // picture is lost, the conversion is not. Its exit status tells why.
      picture->data_errno = n < 0 ? errno : EPIPE;
      close(picture->data_fd);
      picture->data_fd = -1;
      return;
    }
    data += n, size -= static_cast<size_t>(n);
  }
}

// Starts program with args, data_fd as its standard input, /dev/null as its
// standard output and commit_fd as kCommitDescriptor; 0, or the error
// number of the fork or the exec. The child ends when obl-convert does, so
// that an obl-convert killed by SIGKILL leaves no obl-render drawing on
// (its handler removes its temporary picture); the fatal signals stay
// blocked in it until exec, so no handler of obl-convert's runs there.
int SpawnRenderer(const std::string& program, const std::vector<const char*>& args, int data_fd,
                  int commit_fd, pid_t* child) {
  int told[2];  // the exec's error number, or its end at a successful exec
  if (pipe2(told, O_CLOEXEC) != 0) return errno;
  const std::vector<int> signals = CatchableFatalSignals();
  const sigset_t fatal = FatalSignalSet();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &fatal, &old);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int s : signals) {
      struct sigaction current {};
      if (sigaction(s, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
        sigaction(s, &default_action, nullptr);
      }
    }
    int error = 0;
    if (!EndWithParent(parent)) _exit(127);
    if (dup2(data_fd, STDIN_FILENO) < 0) error = errno;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (error == 0 && (null < 0 || dup2(null, STDOUT_FILENO) < 0)) error = errno;
    // dup2 onto itself would leave close-on-exec set.
    if (error == 0 && (commit_fd == kCommitDescriptor ? fcntl(commit_fd, F_SETFD, 0)
                                                      : dup2(commit_fd, kCommitDescriptor)) < 0) {
      error = errno;
    }
    if (error == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execve(program.c_str(), const_cast<char* const*>(args.data()), environ);
      error = errno;
    }
    (void)!write(told[1], &error, sizeof error);
    _exit(127);
  }
  const int fork_errno = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  close(told[1]);
  if (pid < 0) {
    close(told[0]);
    return fork_errno;
  }
  int error = 0;
  ssize_t n;
  do {
    n = read(told[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  close(told[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error != 0 ? error : ECHILD;
  }
  *child = pid;
  return 0;
}

void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

RunError StartConvertedPicture(TextFile& output, const std::string& output_name,
                               const std::string& picture_path, bool sync,
                               std::optional<uint64_t> max_entities,
                               ConvertedPicture** picture_out) {
  auto picture = std::make_unique<ConvertedPicture>();
  RunError error = SiblingProgram("obl-render", &picture->program);
  if (!error.ok()) return error;
  // Close-on-exec: the child keeps only the reading ends, as 0 and 3, so it
  // sees the end of each when obl-convert closes (or loses) the writing end.
  int data[2], commit[2];
  if (pipe2(data, O_CLOEXEC) != 0) {
    return SystemError(Operation::kCreate, "the picture's pipe", errno, "cannot create");
  }
  if (pipe2(commit, O_CLOEXEC) != 0) {
    const int saved_errno = errno;
    close(data[0]), close(data[1]);
    return SystemError(Operation::kCreate, "the picture's pipe", saved_errno, "cannot create");
  }
  fcntl(data[1], F_SETPIPE_SZ, kPipeBytes);  // only a hint: a smaller pipe also works

  const std::string commit_text = std::to_string(kCommitDescriptor);
  std::vector<const char*> args = {picture->program.c_str(), "--commit-fd", commit_text.c_str()};
  if (!sync) args.push_back("--no-sync");
  const std::string limit_text = max_entities ? std::to_string(*max_entities) : "";
  if (max_entities) {
    args.push_back("--max-entities");
    args.push_back(limit_text.c_str());
  }
  args.push_back("--");
  args.push_back(output_name.c_str());
  args.push_back(picture_path.c_str());
  args.push_back(nullptr);
  const int spawned = SpawnRenderer(picture->program, args, data[0], commit[0], &picture->child);
  close(data[0]);
  close(commit[0]);
  if (spawned != 0) {
    close(data[1]), close(commit[1]);
    return SystemError(Operation::kOpen, picture->program, spawned,
                       "cannot run it to draw --render's picture");
  }
  picture->data_fd = data[1];
  picture->commit_fd = commit[1];
  output.on_written = CopyToChild;
  output.on_written_context = picture.get();
  *picture_out = picture.release();
  return {};
}

void EndConvertedPictureInput(ConvertedPicture* picture, TextFile& output) {
  output.on_written = nullptr;
  output.on_written_context = nullptr;
  CloseIfOpen(&picture->data_fd);
}

RunError FinishConvertedPicture(ConvertedPicture* picture_in, bool commit, int* status) {
  std::unique_ptr<ConvertedPicture> picture(picture_in);
  *status = 0;
  CloseIfOpen(&picture->data_fd);
  if (commit) {
    const char go = 1;
    WriteToChild(picture->commit_fd, &go, 1);  // if obl-render is gone, its status says why
  }
  CloseIfOpen(&picture->commit_fd);
  int wait_status = 0;
  pid_t waited;
  do {
    waited = waitpid(picture->child, &wait_status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    return SystemError(Operation::kClose, picture->program, errno, "cannot wait for it");
  }
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    RunError error;
    error.code = 128 + sig;
    error.file = picture->program;
    error.what = "ended by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
    return error;
  }
  *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1;
  if (*status == 0 && commit && picture->data_errno != 0) {
    // Ended well, yet before it had the whole drawing: no picture of it.
    return SystemError(Operation::kWrite, picture->program, picture->data_errno,
                       "cannot pass it the drawing");
  }
  return {};
}

}  // namespace obl
