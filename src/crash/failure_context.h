// What the failure signal handler must find ready when a thread crashes,
// since it can neither allocate nor lock: an alternate stack for the
// thread (so a stack overflow is reported too), the list of loaded modules
// and the local time's offset from UTC.
#ifndef LIBLOG_CRASH_FAILURE_CONTEXT_H
#define LIBLOG_CRASH_FAILURE_CONTEXT_H

namespace logcore {
namespace internal {

// Sets the calling thread up for a crash report: its alternate signal
// stack (once per thread, freed at thread exit), a fresh module list when
// modules were loaded or unloaded, and the UTC offset. Called once by each
// thread at its first log line and by the thread that installs the
// handler. Never from a signal handler.
void PrepareThreadForFailures();

// Seconds east of UTC as of the last preparation or the last local time
// broken down for a line prefix (once a second per logging thread, see
// core/config/time_cache.h), so a change of offset (daylight saving time)
// shows in a later crash file. Async-signal-safe.
long FailureUtcOffset();

// The one instant a failure report is stamped with: the crash file's name,
// its header and the dump's time lines all show it, so a crash just after a
// second's boundary is not filed under the earlier second by one clock and
// dumped under the later one by another. The first call of a process reads
// the realtime clock and the UTC offset; every later call returns what it
// read. Async-signal-safe.
struct FailureInstant {
  long long seconds;  // since the epoch
  long nanoseconds;
  long utc_offset;  // seconds east of UTC when it was read
};
FailureInstant TakeFailureInstant();
// Lets the next call read the clock again: the report it stamped is over.
void ForgetFailureInstant();

// What ends a report before the signal is handed to a host's earlier
// handler, which may leave by siglongjmp and let the process go on: the
// writer's own state (the crash monitor closes its file, so a later crash
// gets a file of its own). Installed with the failure writer; called from
// the handler, so it must be async-signal-safe. Null for none.
void InstallFailureReportEnd(void (*end)());

// What the handler asks of the logging core above it, which installs them
// when the library is loaded: flushing every log file (after the dump, so
// the lines before the crash are on disk), and reporting a failed set-up
// call as a FATAL line (errno still holding its error). Either may be null;
// then the flush is skipped and the report is an abort.
struct FailureLogging {
  void (*flush_log_files)();
  void (*report_fatal_errno)(const char* file, int line, const char* call);
};
void InstallFailureLogging(FailureLogging logging);

// Whether the dump would go to standard error (no failure writer of its
// own installed), where the stack-dumping abort has just written it.
bool FailureDumpGoesToStandardError();

// Gives signal_number back the action it had before the failure signal
// handler was installed (the default action when it had none, or when it
// is not a failure signal).
void RestorePreviousAction(int signal_number);

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_CRASH_FAILURE_CONTEXT_H
