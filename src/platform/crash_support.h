// What the failure signal handler needs from the system beyond plain
// system calls: a stack of its own to run on when the thread's stack is
// exhausted, the program counter at which the thread was interrupted, and
// the modules mapped into the process (for resolving addresses offline).
//
// The set-up functions run outside the handler; what the handler calls is
// marked async-signal-safe.
#ifndef LIBLOG_PLATFORM_CRASH_SUPPORT_H
#define LIBLOG_PLATFORM_CRASH_SUPPORT_H

#include <dlfcn.h>
#include <signal.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// Thin forwards of the signal and loader calls of the failure paths, all
// async-signal-safe except where noted.
// sigaction(2).
int SetSignalAction(int signal_number, const struct sigaction* action, struct sigaction* previous);
// kill(getpid(), signal_number): the signal sent to this process again,
// with the pid asked of the system (a crash may be in a child forked in a
// way the pid cache did not see).
int SignalThisProcess(int signal_number);
// getpid(2), asked of the system every time.
int SystemProcessId();
// backtrace(3): up to max_depth return addresses of the calling stack,
// innermost first. The first call of a process loads the unwinder, which
// allocates: make it outside a handler.
int CallStack(void** frames, int max_depth);
// dladdr(3): the module and nearest symbol of address.
int FindSymbol(const void* address, Dl_info* info);

// Gives the calling thread an alternate signal stack with a guard page
// below it, once per thread; freed when the thread ends. A thread that has
// an alternate stack already (set up by the host or a runtime) keeps it.
// Returns whether the thread now has one. Not async-signal-safe.
bool EnsureAltSignalStack();

// The program counter of the interrupted code, from the third argument of
// an SA_SIGINFO handler; 0 when the platform gives none. Async-signal-safe.
uintptr_t InterruptedProgramCounter(const void* ucontext);

// One module mapped into the process, as the handler prints it.
struct LoadedModule {
  uintptr_t load_bias;   // runtime address minus the ELF virtual address
  uintptr_t exec_start;  // lowest and end of its executable segments
  uintptr_t exec_end;
  char build_id[65];     // GNU build id in lower-case hex, "" when none
  const char* path;      // absolute when the loader knows it
};

// Takes a fresh list of the loaded modules when any were loaded or
// unloaded since the last one (a cheap check otherwise); does nothing while
// another thread is at it. Takes the loader's lock and may read /proc;
// never call it from a signal handler.
void RefreshLoadedModules();

// The last list taken: sets *modules and returns their number (0 before
// the first refresh). Reads memory only: async-signal-safe. The list stays
// valid while the handler runs unless two refreshes happen meanwhile.
size_t LoadedModules(const LoadedModule** modules);

}  // namespace platform

#endif  // LIBLOG_PLATFORM_CRASH_SUPPORT_H
