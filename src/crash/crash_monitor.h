// The crash monitor: installs the failure signal handler and routes its dump
// into a crash file beside the logs, named after the crash file prefix, the
// local time of the crash, the process id and the thread id.
#ifndef LIBLOG_CRASH_CRASH_MONITOR_H
#define LIBLOG_CRASH_CRASH_MONITOR_H

#include "logcore/export.h"

// The longest crash file prefix kept (a path can be no longer); a longer one
// is cut to this many bytes, which leaves a name the system refuses to open,
// so such a prefix yields no crash file rather than one in a wrong place.
#define LIBLOG_CRASH_PREFIX_MAX 4095

#ifdef __cplusplus
extern "C" {
#endif

// Stores prefix (a path prefix such as "<root>/20250305/crash-app-") for the
// crash file, installs the failure signal handler and makes the crash writer
// the failure writer. May be called again: the last prefix names a crash
// file that has not been created yet. A null prefix counts as "".
//
// When the prefix has the form <root>/<YYYYMMDD>/<name>, the date in it is
// only that of the start: the crash file goes into the date directory of
// the day of the crash under <root>, which the handler makes when it is
// missing, and into <root> itself when that fails. Any other prefix is used
// as it is. The local time in the crash file's name uses the UTC offset
// of the latest log line (or of this call, before any line).
//
// Stack overflows are reported for the thread that calls this and for
// every thread from its first log line on: each gets an alternate signal
// stack. A thread that never logged runs the handler on its own stack, so
// an overflow there ends the process without a crash file.
LOGCORE_EXPORT void startCrashMonitor(const char* prefix);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#include <ctime>

namespace crashmonitor {

constexpr size_t kCrashPrefixMax = LIBLOG_CRASH_PREFIX_MAX;

// Formats seconds since the epoch, shifted by utc_offset seconds, as
// "%Y%m%d-%H%M%S" into out (15 characters and a NUL) without touching the
// time-zone state, so it can run inside a signal handler.
void FormatCrashTime(time_t seconds, long utc_offset, char out[16]);

// The failure writer that startCrashMonitor installs: creates the crash file
// on first use (writing its header line) and appends data to it, synced to
// disk. Async-signal-safe.
void CrashWriter(const char* data, int size);

}  // namespace crashmonitor
#endif

#endif  // LIBLOG_CRASH_CRASH_MONITOR_H
