// The crash monitor: installs the failure signal handler and routes its dump
// into a crash file beside the logs, named after the crash file prefix, the
// local time of the crash, the process id and the thread id.
#ifndef LIBLOG_BACKENDS_CRASH_MONITOR_H
#define LIBLOG_BACKENDS_CRASH_MONITOR_H

#include "vostel/log.h"

// The longest crash file prefix kept; a longer one is cut to this many bytes.
#define LIBLOG_CRASH_PREFIX_MAX 1023

#ifdef __cplusplus
extern "C" {
#endif

// Stores prefix (a path prefix such as "<root>/20250305/crash-app-") for the
// crash file, installs the failure signal handler and makes the crash writer
// the failure writer. May be called again: the last prefix names a crash
// file that has not been created yet. A null prefix counts as "".
VOSTEL_LOG_API void startCrashMonitor(const char* prefix);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace crashmonitor {

// The failure writer that startCrashMonitor installs: creates the crash file
// on first use (writing its header line) and appends data to it, synced to
// disk. Async-signal-safe.
void CrashWriter(const char* data, int size);

}  // namespace crashmonitor
#endif

#endif  // LIBLOG_BACKENDS_CRASH_MONITOR_H
