// What the failure signal handler must find ready when a thread crashes,
// since it can neither allocate nor lock: an alternate stack for the
// thread (so a stack overflow is reported too), the list of loaded modules
// and the local time's offset from UTC.
#ifndef LIBLOG_CORE_FAILURE_CONTEXT_H
#define LIBLOG_CORE_FAILURE_CONTEXT_H

namespace logcore {
namespace internal {

// Sets the calling thread up for a crash report: its alternate signal
// stack (once per thread, freed at thread exit), a fresh module list when
// modules were loaded or unloaded, and the UTC offset. Called once by each
// thread at its first log line and by the thread that installs the
// handler. Never from a signal handler.
void PrepareThreadForFailures();

// Seconds east of UTC as of the last preparation or the last local time
// broken down for a line prefix (once a second per logging thread), so a
// change of offset (daylight saving time) shows in a later crash file.
// Async-signal-safe.
long FailureUtcOffset();
void NoteFailureUtcOffset(long seconds_east);

// Whether the dump would go to standard error (no failure writer of its
// own installed), where the stack-dumping abort has just written it.
bool FailureDumpGoesToStandardError();

// Gives signal_number back the action it had before the failure signal
// handler was installed (the default action when it had none, or when it
// is not a failure signal).
void RestorePreviousAction(int signal_number);

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_CORE_FAILURE_CONTEXT_H
