// Runtime utilities the logging core rests on: program name and initialised
// state, clocks, process and thread ids with fork detection, the user name,
// stack traces and the crash reason.
#ifndef LOGCORE_UTILITIES_H
#define LOGCORE_UTILITIES_H

#include <cstdint>
#include <string>

#include "logcore/export.h"

namespace logcore {

// The program short name set by InitLoggingUtilities, or "UNKNOWN" while
// logging is not initialised.
LOGCORE_EXPORT const char* ProgramInvocationShortName();

// Whether InitLoggingUtilities has run (and ShutdownLoggingUtilities not).
LOGCORE_EXPORT bool IsLoggingInitialized();

// The wall clock in microseconds since the epoch.
LOGCORE_EXPORT int64_t CycleClock_Now();

// Converts microseconds to the unit of CycleClock_Now, which is the
// microsecond: returns usec unchanged.
LOGCORE_EXPORT int64_t UsecToCycles(int64_t usec);

// CycleClock_Now in seconds.
LOGCORE_EXPORT double WallTime_Now();

// The process id recorded at load time, or by the last PidHasChanged that
// saw a new one.
LOGCORE_EXPORT int GetMainThreadPid();

// True, once, in a process whose pid differs from GetMainThreadPid (a
// forked child); records the new pid.
LOGCORE_EXPORT bool PidHasChanged();

// The calling thread's system-wide id. Never fails.
LOGCORE_EXPORT int GetTID();

// The part of filepath after its last '/', or filepath itself.
LOGCORE_EXPORT const char* const_basename(const char* filepath);

// The user name computed at load time: $USER when set (even if empty),
// else the password entry of the effective uid, else "uid<N>".
LOGCORE_EXPORT const std::string& MyUserName();

// Collects up to max_depth return addresses of the calling stack, leaving
// out the innermost skip_count frames besides GetStackTrace's own. Returns
// the number stored in result.
LOGCORE_EXPORT int GetStackTrace(void** result, int max_depth, int skip_count);

// Appends one "    @ <address>  <symbol>" line per frame of the calling
// stack to stacktrace.
LOGCORE_EXPORT void DumpStackTraceToString(std::string* stacktrace);

// What ended the process: filled from the first FATAL message or raw line.
struct CrashReason {
  const char* filename = nullptr;
  int line_number = 0;
  const char* message = nullptr;
  void* stack[32] = {};
  int depth = 0;
};

// Stores r unless a crash reason is already stored; the first caller wins.
LOGCORE_EXPORT void SetCrashReason(const CrashReason* r);

// Sets the program short name to the base name of argv0 (which must stay
// alive until shutdown) and installs the stack-dumping abort as the failure
// function. Initialising twice is a fatal check failure.
LOGCORE_EXPORT void InitLoggingUtilities(const char* argv0);

// Clears the program short name and closes the system log. Shutting down
// without initialising is a fatal check failure.
LOGCORE_EXPORT void ShutdownLoggingUtilities();

}  // namespace logcore

#endif  // LOGCORE_UTILITIES_H
