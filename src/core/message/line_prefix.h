// The prefix every line of the core carries: "YYYY-MM-DD HH:MM:SS.uuuuuu
// +hh:mm WORD [pid:tid] ". Shared by the message record (LogMessage) and the
// common-line fast path, inline because every line builds one.
//
// Thread safety: the time and word need nothing; the " [pid:tid] " text is
// cached per thread (thread_ids) and re-checked with core_mutex held.
#ifndef LIBLOG_CORE_MESSAGE_LINE_PREFIX_H
#define LIBLOG_CORE_MESSAGE_LINE_PREFIX_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "core/config/time_cache.h"
#include "core/config/utilities_internal.h"
#include "logcore/log_severity.h"
#include "logcore/utilities.h"
#include "platform/diagnostic_output.h"
#include "platform/platform.h"

namespace logcore {
namespace internal {

inline constexpr size_t kSeverityWordLengths[NUM_SEVERITIES] = {4, 4, 5, 5};
inline constexpr char kSeverityWordsPadded[NUM_SEVERITIES][8] = {"INFO", "WARN", "ERROR",
                                                                 "FATAL"};
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// " [pid:tid] " of the last line of this thread, and the ids it shows.
// One thread-local block, so a line looks its thread's state up once.
struct ThreadIds {
  int pid = -1;
  int tid = -1;
  unsigned forks = 0;  // platform::ForksSinceLoad() when they were taken
  size_t length = 0;
  char text[32] = {};
};
// Inline, so that every file that builds a prefix sees it constant-
// initialised and reaches it without a wrapper call.
inline LIBLOG_LINE_THREAD_STATE thread_local ThreadIds thread_ids;

// The longest " [pid:tid] ": two ints and four characters.
constexpr size_t kMaxThreadIdsLength = sizeof(ThreadIds::text);

// The per-thread setup of the " [pid:tid] " text: the same two ids give
// the same text, so it is rebuilt only when one changes (a fork, a new
// thread).
inline void SetThreadIds(ThreadIds* ids, int pid, int tid) {
  char* p = ids->text;
  *p++ = ' ';
  *p++ = '[';
  p = AppendDigits(p, static_cast<unsigned long>(pid), 1);
  *p++ = ':';
  p = AppendDigits(p, static_cast<unsigned long>(tid), 1);
  *p++ = ']';
  *p++ = ' ';
  ids->length = static_cast<size_t>(p - ids->text);
  ids->pid = pid;
  ids->tid = tid;
  ids->forks = platform::ForksSinceLoad();
}

// The ids a line shows, asked with core_mutex held: a child's first line is
// stamped before its file object can notice the fork, so look now, and
// the line never carries the parent's id.
// Whether ids still hold: a thread keeps its id, and only a fork changes
// either, so ids taken in the process that is still current hold
// (PidHasChanged would say no, and GetTID would give the same id). The
// count of forks tells a child that was given the pid of an ancestor that
// ended from that ancestor. Needs no lock.
inline __attribute__((always_inline)) bool ThreadIdsAreCurrent(const ThreadIds* ids) {
  return ids->forks == platform::ForksSinceLoad() && ids->pid == g_main_thread_pid &&
         MainThreadPidIsCurrent() && ids->tid >= 0;
}

inline __attribute__((always_inline)) void RefreshThreadIdsLocked(ThreadIds* ids) {
  if (__builtin_expect(ThreadIdsAreCurrent(ids), 1)) return;
  PidHasChanged();
  int pid = GetMainThreadPid();
  if (pid < 0) {
    platform::PrintNotice("GetMainThreadPid Exception\n");
    pid = 10000;
  }
  int tid = GetTID();
  if (tid < 0) {
    platform::PrintNotice("GetTID Exception\n");
    tid = 10000;
  }
  if (pid != ids->pid || tid != ids->tid) {
    SetThreadIds(ids, pid, tid);
  } else {
    ids->forks = platform::ForksSinceLoad();
  }
}

// Date, time of day, offset from UTC and severity word of a line:
// "YYYY-MM-DD HH:MM:SS.uuuuuu+hh:mm WORD" ("YYYY-MM-DD HH:MM:SS.uuuuuu
// WORD" in UTC); returns the end. The caller's buffer has room behind the
// end for the fixed-size copies below.
inline __attribute__((always_inline)) char* PutTimeAndWord(char* p, time_t timestamp,
                                                           int32_t usecs_value, int severity) {
  const BrokenDownSecond* cached = &BreakDownSecond(timestamp);
  // The thread's cache kept in a register, not looked up again (a call).
  __asm__("" : "+r"(cached));
  const BrokenDownSecond& second = *cached;
  // Copied whole (a fixed size, no call): what lies behind the text is
  // written over.
  memcpy(p, second.prefix_text, sizeof(second.prefix_text));
  p += second.prefix_length;
  *p++ = '.';
  unsigned long usecs = static_cast<unsigned long>(usecs_value);
  if (usecs < 1000000) {
    // Two digits at a time from a table, in 32-bit arithmetic.
    const unsigned u = static_cast<unsigned>(usecs);
    const unsigned rest = u % 10000;
    memcpy(p, kDigitPairs + 2 * (u / 10000), 2);
    memcpy(p + 2, kDigitPairs + 2 * (rest / 100), 2);
    memcpy(p + 4, kDigitPairs + 2 * (rest % 100), 2);
    p += 6;
  } else {
    p = AppendDigits(p, usecs, 6);
  }
  // The offset from UTC (none in UTC) and a blank, copied whole as well.
  memcpy(p, second.zone_text, sizeof(second.zone_text));
  p += second.zone_length;
  // The word padded to eight bytes, copied whole.
  memcpy(p, kSeverityWordsPadded[severity], 8);
  return p + kSeverityWordLengths[severity];
}

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_CORE_MESSAGE_LINE_PREFIX_H
