// The test clock: replaces the wall clock of the process utilities.
#include "testing/clock.h"

#include "core/config/utilities_internal.h"

namespace logcore {
namespace internal {

void SetClockForTesting(int64_t (*now_usec)()) { g_clock_for_testing = now_usec; }

}  // namespace internal
}  // namespace logcore
