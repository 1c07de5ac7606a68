// The process side of the terminal: key mode (termios), the break flag and
// the signal handlers that put the terminal back on every way out.
//
// Key mode clears only ICANON, ECHO and IEXTEN (a byte at a time, no echo,
// no ^V), ICRNL, INLCR and IGNCR (Enter stays CR) and IXON (^S and ^Q are
// keys), and disables VSUSP and VQUIT (^Z and ^\ are keys). ISIG stays on,
// so Ctrl-C is SIGINT, and OPOST stays on, so a stray "\n" still returns the
// carriage. VMIN=1 VTIME=0; timeouts come from poll. Everything a signal
// handler calls here is async-signal-safe (tcsetattr, write, fstat, lstat,
// unlink, sigaction, signal, raise, _exit).
#ifndef OBL_PLATFORM_TERMINAL_H_
#define OBL_PLATFORM_TERMINAL_H_

#include <cstddef>
#include <string_view>

namespace obl {

// Saves the terminal modes of fd and enters key mode. False when fd is not a
// terminal (keys piped in) or the modes cannot be set; nothing changes then.
bool EnterKeyMode(int fd);
// Puts back the modes saved by EnterKeyMode, if any. Async-signal-safe.
void LeaveKeyMode();
bool InKeyMode();

// SIGINT sets the break flag (no SA_RESTART, so blocking calls return).
// Every other signal that would end the process (CatchableFatalSignals:
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, the crash signals,
// the real-time signals...) restores the terminal, writes the emergency
// text, silences a sounding speaker and dies of the same signal, so the
// parent sees the real status; std::terminate does the same before
// aborting. SIGXFSZ is ignored: a write past the file-size limit fails with
// EFBIG. SIGTSTP (from outside: ^Z is a key) restores the terminal while obl
// is stopped and enters key mode again on SIGCONT.
void InstallTerminalHandlers();
// Puts back the handlers that were in place before InstallTerminalHandlers.
void RemoveTerminalHandlers();

// The bytes written to the terminal when a signal ends the program (an SGR
// reset and a line end, or nothing in plain output). Copied; at most 63 bytes.
void SetEmergencyText(std::string_view text);
// A tone device that a dying process must silence: fd of an evdev speaker
// (an EV_SND/SND_TONE event of 0 is written to it), or -1.
void SetEmergencySpeaker(int fd);
// A file that a dying process removes if it is still empty and path still
// leads to it (UnlinkIfEmpty, text_file.h): the output obl made, until it is
// written or kept; fd -1 for none. path is copied; a longer one than 255
// bytes is not removed.
void SetEmergencyRemoval(int fd, std::string_view path);

// True once after a stop and continue (the terminal's content may be lost:
// a full-screen program draws its screen again).
bool TakeResumed();
bool ResumePending();

// The break flag: set by SIGINT (or by RaiseBreak), read by every wait.
bool BreakPending();
void RaiseBreak();
void ClearBreak();
// A descriptor that becomes readable when the break flag is set (self-pipe),
// to poll beside standard input; -1 before InstallTerminalHandlers.
int BreakWakeFd();

// Writes all of data to fd, retrying short writes and EINTR. False on a
// write error, or, with stop_on_break, when the break flag is set (then the
// rest is dropped).
bool WriteToTerminal(int fd, const char* data, size_t size, bool stop_on_break = true);

struct TerminalSize {
  int columns = 0;  // 0 when unknown
  int rows = 0;
};
// The window size of the terminal on fd (TIOCGWINSZ); zeros when unknown.
TerminalSize QueryTerminalSize(int fd);

}  // namespace obl

#endif  // OBL_PLATFORM_TERMINAL_H_
