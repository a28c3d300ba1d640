// The test clock of the process utilities.
#ifndef LIBLOG_TESTING_CLOCK_H
#define LIBLOG_TESTING_CLOCK_H

#include <cstdint>

namespace logcore {
namespace internal {

// Replaces the wall clock behind CycleClock_Now and WallTime_Now (null
// restores it), so tests can cross midnight without waiting for it.
void SetClockForTesting(int64_t (*now_usec)());

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_TESTING_CLOCK_H
