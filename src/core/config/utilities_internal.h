// Runtime utilities that stay inside the library.
#ifndef LIBLOG_CORE_CONFIG_UTILITIES_INTERNAL_H
#define LIBLOG_CORE_CONFIG_UTILITIES_INTERNAL_H

#include <time.h>

#include <cstdint>

#include <string>

#include "logcore/utilities.h"
#include "platform/platform.h"

namespace logcore {
namespace internal {

// What GetMainThreadPid returns; changed only by PidHasChanged.
extern int g_main_thread_pid;

// The program's short name; null before InitLogging and after shutdown.
extern const char* g_program_invocation_short_name;
// IsLoggingInitialized without its call.
inline bool LoggingInitialized() { return g_program_invocation_short_name != nullptr; }

// For the tests only (src/testing/clock.h sets it): the clock that
// replaces the wall clock, or null (always null in a host). Every clock
// read checks it, so it stays in the library.
extern int64_t (*g_clock_for_testing)();

// A clock reading in microseconds split into whole seconds and the
// microseconds past them, in integers: through a double, 1761440396.000259
// came out as ...258.
struct SecondsAndMicros {
  time_t seconds;
  int32_t micros;
};
inline SecondsAndMicros SplitMicros(int64_t usec) {
  int64_t seconds = usec / 1000000;
  int64_t micros = usec % 1000000;
  if (micros < 0) {  // before the epoch: the second below, as a floor
    micros += 1000000;
    --seconds;
  }
  return {static_cast<time_t>(seconds), static_cast<int32_t>(micros)};
}

// One clock reading, in microseconds and already split: the seconds and
// microseconds come straight from the clock, without the divisions of
// SplitMicros (which gives the same split of usec).
struct ClockReading {
  int64_t usec;
  SecondsAndMicros at;
};
inline ClockReading ReadClock() {
  if (__builtin_expect(g_clock_for_testing != nullptr, 0)) {
    const int64_t usec = g_clock_for_testing();
    return {usec, SplitMicros(usec)};
  }
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // tv_nsec is within [0, 1e9) also before the epoch: the floor already.
  const int32_t micros = static_cast<int32_t>(ts.tv_nsec / 1000);
  return {static_cast<int64_t>(ts.tv_sec) * 1000000 + micros, {ts.tv_sec, micros}};
}

// CycleClock_Now without its call: the wall clock in microseconds.
inline int64_t NowUsec() { return ReadClock().usec; }

// Whether PidHasChanged would return false, without its call: the process
// is still the one whose pid was recorded. Inline: every line asks.
inline bool MainThreadPidIsCurrent() {
  return g_main_thread_pid == platform::CurrentProcessId();
}


// The machine's node name as the system reported it at the first call, or
// "(unknown)" when it reported none; the same for the rest of the process.
// Every log file header names it.
const std::string& MachineName();

// The crash reason stored by SetCrashReason, or null.
const CrashReason* GetCrashReason();

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_CORE_CONFIG_UTILITIES_INTERNAL_H
