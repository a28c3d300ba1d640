// The calendar breakdown of the current second, kept per thread.
//
// Every line needs its time broken down (for the prefix) and the date (for
// the file object's date test), but the answer only changes once a second.
// localtime_r costs about as much as the rest of a line, so it runs once
// per second and thread, and the date and time texts are formatted then.
#ifndef LIBLOG_CORE_CONFIG_TIME_CACHE_H
#define LIBLOG_CORE_CONFIG_TIME_CACHE_H

#include <time.h>

#include <cstddef>

#include "logcore/flags.h"
#include "platform/platform.h"

namespace logcore {
namespace internal {

struct BrokenDownSecond {
  time_t seconds;
  bool utc;    // broken down with gmtime_r (FLAGS_log_utc_time)
  bool valid;  // false until the first breakdown in this thread
  struct ::tm tm;
  // "YYYY-MM-DD HH:MM:SS" as the line prefix writes it (each field
  // zero-padded to at least two digits).
  char prefix_text[48];
  size_t prefix_length;
  // What follows the microseconds in the line prefix: the offset from UTC
  // and a blank ("+01:00 "), or the blank alone in UTC. Padded for a copy
  // of the whole array.
  char zone_text[8];
  size_t zone_length;
  // "YYYYMMDD", the date directory name.
  char date_dir[32];
};

// "+hh:mm" (or "-hh:mm") of an offset from UTC in seconds, at out (room
// for 7 bytes); returns the end. Seconds of an offset are dropped.
char* AppendUtcOffset(char* out, long seconds_east);

// The breakdown of seconds in local time, or UTC when FLAGS_log_utc_time
// is set. A change of the flag or of the second recomputes it; a change of
// the time zone shows from the next second on.
// This thread's breakdown, and its recomputation; the test for the same
// second is inline, as every line makes it.
inline LIBLOG_LINE_THREAD_STATE thread_local BrokenDownSecond tSecond = {};
void FillSecond(BrokenDownSecond* s, time_t seconds, bool utc);

// Seconds east of UTC of the latest local time broken down (by FillSecond
// or noted by the failure context when a thread is prepared): what a crash
// report, which cannot call localtime_r, stamps its times with.
// Async-signal-safe.
long LatestUtcOffset();
void NoteUtcOffset(long seconds_east);

inline const BrokenDownSecond& BreakDownSecond(time_t seconds) {
  const bool utc = FLAGS_log_utc_time;
  BrokenDownSecond& s = tSecond;
  if (__builtin_expect(!s.valid || s.seconds != seconds || s.utc != utc, 0)) {
    FillSecond(&s, seconds, utc);
  }
  return s;
}

// Writes value in decimal, zero-padded to at least width digits, and
// returns the end. Shared by the prefix and the breakdown above.
char* AppendDigits(char* out, unsigned long value, int width);

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_CORE_CONFIG_TIME_CACHE_H
