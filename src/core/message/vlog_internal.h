// Test-only access to the verbose-module list.
#ifndef LIBLOG_CORE_MESSAGE_VLOG_INTERNAL_H
#define LIBLOG_CORE_MESSAGE_VLOG_INTERNAL_H

namespace logcore {

// Forgets every module pattern and makes the next verbose site parse
// FLAGS_vmodule again. Only for a process whose verbose sites cached no
// level of a pattern (a site caches one once the list has been parsed).
void ResetVModuleForTesting();

}  // namespace logcore

#endif  // LIBLOG_CORE_MESSAGE_VLOG_INTERNAL_H
