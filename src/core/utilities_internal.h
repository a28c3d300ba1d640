// Runtime utilities that stay inside the library.
#ifndef LIBLOG_CORE_UTILITIES_INTERNAL_H
#define LIBLOG_CORE_UTILITIES_INTERNAL_H

#include <cstdint>

#include "logcore/utilities.h"
#include "platform/platform.h"

namespace logcore {
namespace internal {

// What GetMainThreadPid returns; changed only by PidHasChanged.
extern int g_main_thread_pid;

// Whether PidHasChanged would return false, without its call: the process
// is still the one whose pid was recorded. Inline: every line asks.
inline bool MainThreadPidIsCurrent() {
  return g_main_thread_pid == platform::CurrentProcessId();
}

// The failure function installed by InitLoggingUtilities: dumps the stack
// to standard error, steps the failure signal handler aside for SIGABRT and
// aborts.
[[noreturn]] void DumpStackTraceAndExit();

// Replaces the wall clock behind CycleClock_Now and WallTime_Now (null
// restores it), so tests can cross midnight without waiting for it.
void SetClockForTesting(int64_t (*now_usec)());

// The crash reason stored by SetCrashReason, or null.
const CrashReason* GetCrashReason();

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_CORE_UTILITIES_INTERNAL_H
