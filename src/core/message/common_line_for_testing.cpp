// Test-only switches of the common-line fast path (see
// common_line_for_testing.h); not part of liblog.so. Thread safety: the
// switch is an atomic, the count is read under core_mutex.
#include "core/message/common_line_for_testing.h"

#include "logcore/log_destination.h"
#include "logcore/mutex.h"

namespace logcore {
namespace internal {

void SetCommonLinesEnabled(bool enabled) { common_lines_off_for_testing.store(!enabled); }

long CommonLinesWritten() {
  MutexLock l(&core_mutex);
  return common_lines_written_for_testing;
}

}  // namespace internal
}  // namespace logcore
