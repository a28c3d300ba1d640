// The failure function of the logging core: the stack to standard error,
// then abort.
#ifndef LIBLOG_CRASH_STACK_TRACE_H
#define LIBLOG_CRASH_STACK_TRACE_H

namespace logcore {
namespace internal {

// The failure function installed by InitLoggingUtilities: dumps the stack
// to standard error and aborts. The abort goes through the failure signal
// handler when its dump goes to a crash file; otherwise SIGABRT gets back
// the action it had before the handler.
[[noreturn]] void DumpStackTraceAndExit();

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_CRASH_STACK_TRACE_H
