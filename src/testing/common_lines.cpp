// The switches of the common-line fast path that only tests use (see
// common_lines.h). Thread safety: the switch is an atomic, the count is
// summed under core_mutex.
#include "testing/common_lines.h"

#include "core/message/common_line.h"

#include "logcore/log_destination.h"
#include "logcore/mutex.h"

namespace logcore {
namespace internal {

void SetCommonLinesEnabled(bool enabled) { common_lines_off_for_testing.store(!enabled); }

long CommonLinesWritten() {
  MutexLock l(&core_mutex);
  return CommonLinesWrittenForTesting();
}

}  // namespace internal
}  // namespace logcore
