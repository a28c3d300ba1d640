// Thin layer over the operating-system services that differ between the
// platforms liblog runs on. Everything above src/platform/ calls these
// instead of the system directly.
#ifndef LIBLOG_PLATFORM_PLATFORM_H
#define LIBLOG_PLATFORM_PLATFORM_H

#include <sys/utsname.h>

#include <atomic>
#include <string>

// Marks the small per-thread values every line reads. They keep the
// default (dynamic) TLS model: initial-exec on any one of them would make
// the library's whole per-thread block, the 30 KB message record included,
// come from the static TLS area, which has no room for it, and a host that
// loads the library with dlopen (a plugin, a language binding) would fail
// with "cannot allocate memory in static TLS block".
#define LIBLOG_LINE_THREAD_STATE

namespace platform {

// The calling thread's system-wide id (gettid on Linux).
int CurrentThreadId();

// CurrentThreadId remembered per thread, for paths that stamp every line
// with it; a forked child asks the system again.
int CachedThreadId();

// The calling process's id, read from the system once and again after each
// fork (so a line costs no system call for it). Inline: every line asks.
namespace detail {
// The id last read, 0 until read and again in a forked child.
extern std::atomic<int> gCachedProcessId;
int ReadProcessId();
// Forks this process descends through since the library was loaded.
extern std::atomic<unsigned> gForks;
}  // namespace detail
inline int CurrentProcessId() {
  const int pid = detail::gCachedProcessId.load(std::memory_order_relaxed);
  return pid != 0 ? pid : detail::ReadProcessId();
}

// How many forks lie between the library's load and this process: a
// value taken in a process says whether it is still that process, even
// when a child has been given the pid of an ancestor that ended.
inline unsigned ForksSinceLoad() { return detail::gForks.load(std::memory_order_relaxed); }

// uname, through the fault injection of file_ops.h (FileOp::kUname).
int Uname(struct utsname* name);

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
