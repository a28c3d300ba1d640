// Arms the failures that the wrappers of platform/file_ops.h and the other
// platform headers check for. Only the tests' static archive holds this
// folder, so no host can arm them.
#ifndef LIBLOG_TESTING_FAULT_INJECTION_H
#define LIBLOG_TESTING_FAULT_INJECTION_H

#include "platform/file_ops.h"

namespace platform {

// The nth call (1 for the next one) of op from now on fails once with
// error err. Arming op again replaces its count; nth <= 0 disarms it.
void InjectFault(FileOp op, int nth, int err);
// The nth call of op from now on runs action first, once, and then does
// its work: what another thread or process does at just that moment.
void InjectAction(FileOp op, int nth, void (*action)());
// Disarms everything and resets the count of failures made.
void ClearInjectedFaults();
// How many armed failures have happened since the last clear.
int InjectedFaultsTaken();

}  // namespace platform

#endif  // LIBLOG_TESTING_FAULT_INJECTION_H
