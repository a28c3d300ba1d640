// Test-only: arms the failures that the wrappers of file_ops.h and the
// other platform headers check for. Defined in a file the tests' static
// archive holds and liblog.so does not, so no host can arm them.
#ifndef LIBLOG_PLATFORM_FAULT_INJECTION_FOR_TESTING_H
#define LIBLOG_PLATFORM_FAULT_INJECTION_FOR_TESTING_H

#include "platform/file_ops.h"

namespace platform {

// The nth call (1 for the next one) of op from now on fails once with
// error err. Arming op again replaces its count; nth <= 0 disarms it.
void InjectFault(FileOp op, int nth, int err);
// Disarms everything and resets the count of failures made.
void ClearInjectedFaults();
// How many armed failures have happened since the last clear.
int InjectedFaultsTaken();

}  // namespace platform

#endif  // LIBLOG_PLATFORM_FAULT_INJECTION_FOR_TESTING_H
