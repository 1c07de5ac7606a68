#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/process.h"
#include "platform/text_file.h"

namespace obl {
namespace {

termios g_saved_modes;
termios g_key_modes;
volatile sig_atomic_t g_resumed = 0;
volatile sig_atomic_t g_key_mode_fd = -1;
volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_speaker_fd = -1;
int g_wake_pipe[2] = {-1, -1};
char g_emergency_text[64];
volatile sig_atomic_t g_emergency_size = 0;
char g_removal_path[256];
volatile sig_atomic_t g_removal_fd = -1;
bool g_installed = false;
std::terminate_handler g_previous_terminate = nullptr;

// Every signal that would end the process but SIGINT, the break.
std::vector<int> g_deadly_signals;
struct sigaction g_previous_int;
struct sigaction g_previous_stop;
struct sigaction g_previous_file_size;
struct sigaction g_stop_action;
struct sigaction g_previous_deadly[NSIG];

void SilenceSpeaker() {
  int fd = g_speaker_fd;
  if (fd < 0) return;
  input_event event;
  std::memset(&event, 0, sizeof event);
  event.type = EV_SND;
  event.code = SND_TONE;
  event.value = 0;
  ssize_t ignored = write(fd, &event, sizeof event);
  (void)ignored;
}

void RestoreForDeath() {
  SilenceSpeaker();
  if (g_removal_fd >= 0) UnlinkIfEmpty(g_removal_fd, g_removal_path);
  LeaveKeyMode();
  int size = g_emergency_size;
  if (size > 0) {
    ssize_t ignored = write(STDOUT_FILENO, g_emergency_text, static_cast<size_t>(size));
    (void)ignored;
  }
}

void OnBreakSignal(int) {
  int saved = errno;
  g_break = 1;
  if (g_wake_pipe[1] >= 0) {
    char byte = 1;
    ssize_t ignored = write(g_wake_pipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved;
}

void OnDeadlySignal(int sig, siginfo_t* info, void*) {
  RestoreForDeath();
  SayFault(sig, info);
  signal(sig, SIG_DFL);
  raise(sig);
  // A blocked or ignored default (it should not be): end the same way a shell reports it.
  _exit(128 + sig);
}

// A stop from outside (Ctrl-Z itself is a key): the shell gets its modes
// back while obl is stopped, and key mode returns when it goes on.
void OnStopSignal(int) {
  int saved = errno;
  int fd = g_key_mode_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_saved_modes);
  int size = g_emergency_size;
  if (size > 0) {
    ssize_t ignored = write(STDOUT_FILENO, g_emergency_text, static_cast<size_t>(size));
    (void)ignored;
  }
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &g_stop_action, nullptr);
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_key_modes);
  g_resumed = 1;
  errno = saved;
}

void OnTerminate() {
  RestoreForDeath();
  if (g_previous_terminate) g_previous_terminate();
  abort();
}

}  // namespace

bool EnterKeyMode(int fd) {
  termios modes;
  if (tcgetattr(fd, &modes) != 0) return false;
  g_saved_modes = modes;
  modes.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  modes.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  modes.c_cc[VSUSP] = _POSIX_VDISABLE;
  modes.c_cc[VQUIT] = _POSIX_VDISABLE;
  if (tcsetattr(fd, TCSANOW, &modes) != 0) return false;
  g_key_modes = modes;
  g_key_mode_fd = fd;
  return true;
}

void LeaveKeyMode() {
  int fd = g_key_mode_fd;
  if (fd < 0) return;
  tcsetattr(fd, TCSANOW, &g_saved_modes);
  g_key_mode_fd = -1;
}

bool InKeyMode() { return g_key_mode_fd >= 0; }

void InstallTerminalHandlers() {
  if (g_installed) return;
  if (g_wake_pipe[0] < 0) {
    if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      g_wake_pipe[0] = g_wake_pipe[1] = -1;
    }
    // With standard descriptors closed the pipe could take their numbers.
    for (int& fd : g_wake_pipe) {
      if (fd >= 0 && fd <= STDERR_FILENO) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = moved;
      }
    }
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnBreakSignal;
  action.sa_flags = 0;  // no SA_RESTART: a blocking wait must see the break
  sigaction(SIGINT, &action, &g_previous_int);
  // On a stack of its own: a stack that ran out still gets the terminal
  // back and the output removed.
  UseSignalStack();
  action.sa_sigaction = OnDeadlySignal;
  action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_SIGINFO | SA_ONSTACK;
  g_deadly_signals.clear();
  for (int s : CatchableFatalSignals()) {
    if (s == SIGINT || s >= NSIG) continue;
    g_deadly_signals.push_back(s);
    sigaction(s, &action, &g_previous_deadly[s]);
  }
  // A write past the file-size limit then fails with EFBIG and the run ends
  // on the error screen instead of being killed.
  action.sa_handler = SIG_IGN;
  action.sa_flags = 0;
  sigaction(SIGXFSZ, &action, &g_previous_file_size);
  std::memset(&g_stop_action, 0, sizeof g_stop_action);
  sigemptyset(&g_stop_action.sa_mask);
  g_stop_action.sa_handler = OnStopSignal;
  g_stop_action.sa_flags = SA_NODEFER;  // the handler stops the process by raising it again
  sigaction(SIGTSTP, &g_stop_action, &g_previous_stop);
  g_previous_terminate = std::set_terminate(OnTerminate);
  g_installed = true;
}

void RemoveTerminalHandlers() {
  if (!g_installed) return;
  sigaction(SIGINT, &g_previous_int, nullptr);
  sigaction(SIGTSTP, &g_previous_stop, nullptr);
  for (int s : g_deadly_signals) sigaction(s, &g_previous_deadly[s], nullptr);
  sigaction(SIGXFSZ, &g_previous_file_size, nullptr);
  std::set_terminate(g_previous_terminate);
  g_installed = false;
}

void SetEmergencyText(std::string_view text) {
  g_emergency_size = 0;
  size_t size = text.size() < sizeof g_emergency_text ? text.size() : sizeof g_emergency_text - 1;
  std::memcpy(g_emergency_text, text.data(), size);
  g_emergency_size = static_cast<sig_atomic_t>(size);
}

void SetEmergencySpeaker(int fd) { g_speaker_fd = fd; }

void SetEmergencyRemoval(int fd, std::string_view path) {
  g_removal_fd = -1;
  if (fd < 0 || path.size() >= sizeof g_removal_path) return;
  std::memcpy(g_removal_path, path.data(), path.size());
  g_removal_path[path.size()] = '\0';
  g_removal_fd = fd;
}

bool TakeResumed() {
  if (!g_resumed) return false;
  g_resumed = 0;
  return true;
}

bool ResumePending() { return g_resumed != 0; }

bool BreakPending() { return g_break != 0; }

void RaiseBreak() { OnBreakSignal(SIGINT); }

void ClearBreak() {
  g_break = 0;
  if (g_wake_pipe[0] >= 0) {
    char drain[64];
    while (read(g_wake_pipe[0], drain, sizeof drain) > 0) {
    }
  }
}

int BreakWakeFd() { return g_wake_pipe[0]; }

bool WriteToTerminal(int fd, const char* data, size_t size, bool stop_on_break) {
  while (size > 0) {
    if (stop_on_break && g_break) return false;
    ssize_t wrote = write(fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {  // a terminal another program left non-blocking
        pollfd out = {fd, POLLOUT, 0};
        poll(&out, 1, -1);
        continue;
      }
      return false;
    }
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return !(stop_on_break && g_break);
}

TerminalSize QueryTerminalSize(int fd) {
  winsize size;
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_col, size.ws_row};
}

}  // namespace obl
