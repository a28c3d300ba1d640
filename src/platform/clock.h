// The clock and sleep calls of the backends, behind thin wrappers: each is
// the system call it names, so the backends reach the system only through
// here.
#ifndef LIBLOG_PLATFORM_CLOCK_H
#define LIBLOG_PLATFORM_CLOCK_H

#include <time.h>

namespace platform {

// Reads the wall clock (CLOCK_REALTIME) with its nanoseconds into *now.
// Filled through a pointer, so the wrapper is only a jump to the system's
// call: the socket backends read the clock once per datagram.
void ReadRealTime(struct timespec* now);

// The wall clock in whole seconds, as time(2) gives it.
time_t CurrentTime();

// Sleeps the whole number of seconds, going back to sleep for what is
// left after each signal.
void SleepSeconds(int seconds);

}  // namespace platform

#endif  // LIBLOG_PLATFORM_CLOCK_H
