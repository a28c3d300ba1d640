// Thin layer over the operating-system services that differ between the
// platforms liblog runs on. Everything above src/platform/ calls these
// instead of the system directly.
#ifndef LIBLOG_PLATFORM_PLATFORM_H
#define LIBLOG_PLATFORM_PLATFORM_H

#include <string>

// For the few small per-thread values every line reads (a few hundred
// bytes in all): addressed straight from the thread pointer instead of a
// __tls_get_addr call per access, which the compiler repeats after every
// call. The block comes from the static TLS area, which has room for this
// much even when a host loads the library with dlopen.
#define LIBLOG_LINE_THREAD_STATE __attribute__((tls_model("initial-exec")))

namespace platform {

// The calling thread's system-wide id (gettid on Linux).
int CurrentThreadId();

// CurrentThreadId remembered per thread, for paths that stamp every line
// with it; a forked child asks the system again.
int CachedThreadId();

// The calling process's id, read from the system once and again after each
// fork (so a line costs no system call for it).
int CurrentProcessId();

// The program's short name as the system reports it ("" when unknown).
const char* ProgramShortName();

// Whether the process table lists pid.
enum class ProcessListing { kListed, kNotListed, kUnknown };
ProcessListing LookUpProcess(int pid);

// The short command name of pid from the process table. Returns false when
// the process is not listed or its name cannot be read.
bool ProcessCommandName(int pid, std::string* name);

}  // namespace platform

#endif  // LIBLOG_PLATFORM_PLATFORM_H
