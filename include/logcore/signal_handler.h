// The failure signal handler: on a fatal signal it writes a dump (time,
// signal, stack trace with symbols) through the failure writer, flushes the
// log files, hands the signal to the handler that was installed before it
// (if any), then re-raises the signal with its default action, so the
// process still dies the way it would have died without the handler.
//
// After the stack trace the dump lists the loaded modules (load bias, code
// range, GNU build id, path) and the crash time to the microsecond, so the
// addresses can be resolved offline; docs/crash-files.md has the layout.
//
// Everything the handler runs is async-signal-safe: the dump is formatted
// into fixed stack buffers and written with raw system calls, and what it
// cannot gather without allocating or locking (the module list, the UTC
// offset, an alternate signal stack) is prepared beforehand by the
// installing thread and by every thread at its first log line.
#ifndef LOGCORE_SIGNAL_HANDLER_H
#define LOGCORE_SIGNAL_HANDLER_H

#include "logcore/export.h"

namespace logcore {

struct FailureSignal {
  int number;        // the platform's signal number
  const char* name;  // e.g. "SIGSEGV"
};

// The signals the handler is installed for, in installation order:
// SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS, SIGTERM.
constexpr int kNumFailureSignals = 6;
LOGCORE_EXPORT extern const FailureSignal kFailureSignals[kNumFailureSignals];

// Receives every piece of the dump. The default writes data to standard
// error with one write(). A writer runs inside the signal handler, so it
// must be async-signal-safe itself.
using FailureWriter = void (*)(const char* data, int size);

// Installs the handler for every signal of kFailureSignals (SA_SIGINFO and
// SA_ONSTACK, empty mask), so it runs on the thread's alternate stack where
// it has one: a thread that has logged (or installed the handler) reports
// a stack overflow too; a thread that never logged runs the handler on its
// own stack, and an overflow there ends the process without a dump. A
// failing sigaction ends the process with a FATAL message.
//
// Each signal's previous action is kept. After the dump a previous handler
// is called with the same signal number, information and context, with
// its mask blocked; when it returns (or when there was none, or the signal
// was ignored) the default action ends the process. SIGTERM is left alone
// when it has a handler or is ignored already: ending on request is the
// host's business, and not a crash. A handler installed after this call
// replaces this one; calling it again takes the signals back, keeping what
// it finds as their previous actions.
LOGCORE_EXPORT void InstallFailureSignalHandler();

// Makes writer the failure writer.
LOGCORE_EXPORT void InstallFailureWriter(FailureWriter writer);

namespace internal {

// Whether the current action of SIGABRT is the failure signal handler. The
// stack-dumping abort uses it to step the handler aside before aborting
// when the dump would only go to standard error again.
LOGCORE_EXPORT bool IsFailureSignalHandlerInstalled();

}  // namespace internal
}  // namespace logcore

#endif  // LOGCORE_SIGNAL_HANDLER_H
