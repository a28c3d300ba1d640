// Test-only hooks of the process utilities, kept out of liblog.so.
#include "core/config/utilities_internal.h"

namespace logcore {
namespace internal {

void SetClockForTesting(int64_t (*now_usec)()) { g_clock_for_testing = now_usec; }

}  // namespace internal
}  // namespace logcore
