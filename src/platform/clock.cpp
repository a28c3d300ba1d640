// The clock and sleep calls of the backends.
#include "platform/clock.h"

#include <errno.h>

namespace platform {

void ReadRealTime(struct timespec* now) { clock_gettime(CLOCK_REALTIME, now); }

time_t CurrentTime() { return time(nullptr); }

void SleepSeconds(int seconds) {
  struct timespec left = {seconds, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
