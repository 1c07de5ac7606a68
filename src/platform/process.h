// What every obl program does to its own process before anything else: make
// sure the standard descriptors are open, and know the one list of signals
// that would end it.
#ifndef OBL_PLATFORM_PROCESS_H_
#define OBL_PLATFORM_PROCESS_H_

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/run_error.h"

namespace obl {

// Which of descriptors 0, 1 and 2 were closed when the program started.
struct ClosedStandardDescriptors {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later takes their numbers (an input opened as
// descriptor 1, an error line written into a drawing). Call first in main.
ClosedStandardDescriptors EnsureStandardDescriptors();

// Every signal whose default action ends the process and that a handler can
// catch: the classic ones and the real-time signals. SIGXFSZ is not among
// them: the programs ignore it, so that a write past the file-size limit
// fails with EFBIG and ends the run with its message instead of killing it.
std::vector<int> CatchableFatalSignals();

// The same signals as a set, to block them around a critical step.
sigset_t FatalSignalSet();

// Sets handler on each of CatchableFatalSignals, with all of them blocked
// while it runs, except those ignored at the start (nohup, a background job
// of a script), which stay ignored. The handler runs on a stack of its own
// (UseSignalStack), so it runs even when the program's stack has run out;
// a fault the kernel raises (SIGSEGV, SIGBUS, SIGILL, SIGFPE of a running
// instruction, not one sent by kill) is first told in one line on standard
// error (SayFault).
void CatchFatalSignals(void (*handler)(int));

// Gives the calling thread an alternate signal stack, once; handlers set
// with SA_ONSTACK run there.
void UseSignalStack();

// For a handler set with SA_SIGINFO: one line "PROGRAM: stopped by SIGSEGV,
// a fault of the program (its stack may have run out)" on standard error
// when the kernel raised the signal for a faulting instruction; nothing
// for a signal sent by a process. Async-signal-safe.
void SayFault(int signal_number, const siginfo_t* info);

// For the end of such a handler: puts back the default action and raises
// signal_number again, so the parent sees the real cause. Async-signal-safe.
void DieOfSignal(int signal_number);

// The most memory one allocation may sanely ask for: the physical memory,
// or less when the address-space or data limit (ulimit -v, -d) is lower.
// An allocation past it may seem to succeed (the kernel overcommits) and
// the process be killed when it touches the pages.
uint64_t MemoryBoundBytes();

// A write past the file-size limit then fails with EFBIG instead of the
// process being killed by SIGXFSZ.
void IgnoreFileSizeSignal();

// For a child just forked from parent: asks for SIGTERM when parent ends
// (PR_SET_PDEATHSIG; the child's handlers then remove its temporary files),
// and false when parent has already ended, before the request could take
// effect (the child should end). The signal stays asked for across exec.
// Async-signal-safe.
bool EndWithParent(pid_t parent);

// The path of the program called name in the folder of the running
// program's own file (/proc/self/exe, links resolved): a program of the same
// build or installation, which nothing in the environment (PATH) can replace.
RunError SiblingProgram(const std::string& name, std::string* path);

}  // namespace obl

#endif  // OBL_PLATFORM_PROCESS_H_
