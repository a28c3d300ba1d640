// The common-line fast path: a plain line of the file log backend, and the
// flush after it, in one hold of core_mutex instead of a LogMessage and a
// FlushLogFiles(INFO) (see common_line.h for when it applies and what it
// keeps equal). The line is built on the stack outside any lock; the hold
// re-checks the thread's ids and the destination table, appends, flushes
// and counts.
//
// Thread safety: lines queue at line_lock before core_mutex (unless their
// caller already lets them through one at a time); the checks on the
// destination table and the counters are guarded by core_mutex.
//
// Everything the path calls is inline in this one file: each call or
// return more on it shows in the line's cost.
#include "core/message/common_line.h"

#include <errno.h>
#include <string.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/config/core_state.h"
#include "core/config/time_cache.h"
#include "core/config/utilities_internal.h"
#include "core/files/log_file_object.h"
#include "core/files/log_file_object_line.h"
#include "core/message/line_prefix.h"
#include "core/message/message_record.h"
#include "crash/failure_context.h"
#include "crash/recent_lines.h"
#include "logcore/logging.h"
#include "platform/futex_lock.h"
#include "text/line_breaks.h"

namespace logcore {
namespace internal {

std::atomic<bool> common_lines_off_for_testing{false};
long common_lines_written_for_testing = 0;

namespace {

// The whole line on the stack, as the record would hold it: longer lines
// are written as messages.
constexpr size_t kCommonLineCapacity = 4096;

// The ids have their own room; date, time, microseconds (as many digits as
// a stray clock can give) and the word copied whole take at most this
// much; opening, tag, "] ", text and a newline must fit in the rest.
constexpr size_t kTimeAndWordMax = sizeof(BrokenDownSecond::prefix_text) + 1 + 20 +
                                   sizeof(BrokenDownSecond::zone_text) +
                                   sizeof(kSeverityWordsPadded[0]);
constexpr size_t kCommonLineRoom = kCommonLineCapacity - kTimeAndWordMax;

// With core_mutex held: whether the destination table is as the file log
// backend sets it up, so that the line's only effect is an append to the
// INFO file. Every destination that gets the line exists and keeps its own
// file object as logger; those above the severity, flushed only, are
// missing or have their own file object too. Fills found with the
// destinations as they are.
bool TableIsPlain(LogSeverity severity, LogDestination** found) {
  for (int s = 0; s < NUM_SEVERITIES; ++s) {
    LogDestination* destination = LogDestination::existing_destination(s, common);
    found[s] = destination;
    if (destination == nullptr) {
      if (s <= severity) return false;
      continue;
    }
    if (destination->logger() != &destination->fileobject()) return false;
  }
  return true;
}

// TableIsPlain's answer for each severity, with the destinations it found,
// as of one generation of the table; guarded by core_mutex.
struct TableCheck {
  uint64_t generation = 0;  // no generation: not asked yet
  bool plain = false;
  LogDestination* found[NUM_SEVERITIES] = {};
};
TableCheck table_checks[NUM_SEVERITIES];

// With core_mutex held: TableIsPlain, asked again only after the table
// changed; and those destinations that get the line above INFO write
// nothing (a file object's own state, so asked every time). Points found
// at the destinations.
inline __attribute__((always_inline)) bool DestinationsArePlain(LogSeverity severity,
                                                                 LogDestination* const** found) {
  TableCheck& check = table_checks[severity];
  if (__builtin_expect(check.generation != gDestinationGeneration, 0)) {
    check.plain = TableIsPlain(severity, check.found);
    check.generation = gDestinationGeneration;
  }
  if (!check.plain) return false;
  for (int s = 1; s <= severity; ++s) {
    if (!check.found[s]->fileobject().writes_nothing()) return false;
  }
  *found = check.found;
  return true;
}

// Orders the fast path's lines before core_mutex (see common_line.h).
platform::PaddedFutexLock line_lock;

// core_mutex for a line: its holds are a line's append and write(2), so a
// writer that finds it busy spins for a moment (with several CPUs) before
// it sleeps in the lock, which would cost the holder a wake-up call too.
void LockCoreForLine() {
  if (core_mutex.TryLock()) return;
  if (platform::SpinningPays()) {
    for (int i = 0; i < platform::kLockSpins; ++i) {
      platform::CpuRelax();
      if (core_mutex.TryLock()) return;
    }
  }
  core_mutex.Lock();
}

template <bool caller_orders_lines>
inline __attribute__((always_inline)) void LockForLine() {
  if (!caller_orders_lines) line_lock.Lock();
  LockCoreForLine();
}

// The end of a line's hold. The lines' lock goes first, so that the next
// line takes it while core_mutex is being let go, instead of after; a
// sleeper there is woken last, as the wake-up is a system call.
template <bool caller_orders_lines>
inline __attribute__((always_inline)) void UnlockForLine() {
  if (caller_orders_lines) {
    core_mutex.Unlock();
    return;
  }
  const bool wake = line_lock.UnlockLeavingWake();
  core_mutex.Unlock();
  if (wake) line_lock.WakeAfterUnlock();
}

// Whether the core is in the state in which a message would come out as a
// prefixed line into the files and nothing else: no flag that changes the
// line, no sink, logging set up, a severity that is written and not FATAL.
inline __attribute__((always_inline)) bool CoreTakesCommonLine(LogSeverity severity) {
  return FLAGS_log_prefix && !FLAGS_logtostderr && severity >= FLAGS_minloglevel &&
         severity < FATAL && FLAGS_log_backtrace_at.empty() && LoggingInitialized() &&
         gRegisteredSinks.load(std::memory_order_acquire) == 0;
}

inline __attribute__((always_inline)) bool FitsCommonLine(size_t opening_length,
                                                           size_t tag_length,
                                                           size_t text_length) {
  return opening_length <= kCommonLineRoom && tag_length <= kCommonLineRoom &&
         text_length <= kCommonLineRoom &&
         opening_length + tag_length + 2 + text_length + 1 <= kCommonLineRoom;
}

// Copies the short pieces of a line (the opening, the tag) without a call,
// in overlapping loads and stores that stay within the length bytes.
inline void CopyShort(char* to, const char* from, size_t length) {
  if (length >= 8 && length <= 16) {
    uint64_t a, b;
    memcpy(&a, from, 8);
    memcpy(&b, from + length - 8, 8);
    memcpy(to, &a, 8);
    memcpy(to + length - 8, &b, 8);
  } else if (length >= 4 && length < 8) {
    uint32_t a, b;
    memcpy(&a, from, 4);
    memcpy(&b, from + length - 4, 4);
    memcpy(to, &a, 4);
    memcpy(to + length - 4, &b, 4);
  } else if (length < 4) {
    if (length != 0) {
      to[0] = from[0];
      to[length >> 1] = from[length >> 1];
      to[length - 1] = from[length - 1];
    }
  } else {
    memcpy(to, from, length);
  }
}

// " [pid:tid] " at ids from the thread's cache, built now in a new thread
// (checked again under the lock). Copied whole, as the prefix: the ids
// have their room in the line.
inline __attribute__((always_inline)) void PutCachedThreadIds(char* ids, ThreadIds* cached) {
  if (cached->pid < 0) {
    SetThreadIds(cached, platform::CurrentProcessId(), platform::CachedThreadId());
    // The thread's first line: give it what a crash in it will need.
    PrepareThreadForFailures();
  }
  memcpy(ids, cached->text, sizeof(cached->text));
}

// opening + tag + "] " + text + exactly one final newline at body, as the
// message ends its text, with the mark after each line break in tag and
// text. Returns the end, or null when the marked line does not fit.
inline __attribute__((always_inline)) char* PutBody(char* body, const char* opening,
                                                    size_t opening_length, const char* tag,
                                                    size_t tag_length, const char* text,
                                                    size_t text_length) {
  char* p = body;
  CopyShort(p, opening, opening_length);
  p += opening_length;
  // The copies tell whether tag or text may hold a line break.
  bool controls = CopyNoticingControls(p, tag, tag_length);
  p += tag_length;
  *p++ = ']';
  *p++ = ' ';
  controls |= CopyNoticingControls(p, text, text_length);
  p += text_length;
  if (p[-1] != '\n') *p++ = '\n';
  if (__builtin_expect(!controls, 1)) return p;
  // Tag and text again, with a mark after each break; the newline that
  // ends the line is the one the text may end with.
  const size_t text_before_newline =
      text_length > 0 && text[text_length - 1] == '\n' ? text_length - 1 : text_length;
  const size_t marked = opening_length + MarkedLength(tag, tag_length) + 2 +
                        MarkedLength(text, text_before_newline) + 1;
  if (marked > kCommonLineRoom) return nullptr;
  p = body + opening_length;
  p += MarkLineBreaks(tag, tag_length, p, marked);
  *p++ = ']';
  *p++ = ' ';
  p += MarkLineBreaks(text, text_before_newline, p, marked);
  *p++ = '\n';
  return p;
}

// With core_mutex held: the ids as they are now (a fork since the line
// was built changes them); when they differ from the ones in the line, the
// body moves to follow the new ones. Returns where the body starts.
inline __attribute__((always_inline)) char* RestampThreadIdsLocked(ThreadIds* cached,
                                                                   int line_pid, int line_tid,
                                                                   char* ids, char* body,
                                                                   size_t body_length) {
  RefreshThreadIdsLocked(cached);
  if (cached->pid == line_pid && cached->tid == line_tid) return body;
  memmove(ids + cached->length, body, body_length);
  memcpy(ids, cached->text, cached->length);
  return ids + cached->length;
}

// With core_mutex held: the delivery (only the INFO file takes the line;
// the destinations above it write nothing), then the flush of the four
// common files. The other objects' next flush is the INFO object's, set
// from the same clock read.
inline __attribute__((always_inline)) void AppendAndFlushLocked(
    LogDestination* const* destinations, time_t timestamp, const char* line, int length,
    int preserved_errno, int tid) {
  const int64_t next_flush = destinations[INFO]->fileobject().WriteLineThenFlush(
      INFO > FLAGS_logbuflevel, timestamp, line, length, NowUsec(), preserved_errno, tid);
  for (int s = INFO + 1; s < NUM_SEVERITIES; ++s) {
    LogDestination* destination = destinations[s];
    if (destination == nullptr) destination = LogDestination::log_destination(s, common);
    LogFileObject& file = destination->fileobject();
    if (file.has_file()) {
      file.Flush();
    } else {
      file.StoreNextFlushTime(next_flush);
    }
  }
}

// The fast path, built once for each kind of caller, so that neither pays
// a test of the flag or an argument more. False when the line is to be
// written as a message instead; nothing has changed then.
template <bool caller_orders_lines>
inline __attribute__((always_inline)) bool WriteCommonLine(LogSeverity severity, int prio,
                                                           const char* opening,
                                                           size_t opening_length,
                                                           const char* tag, size_t tag_length,
                                                           const char* text, size_t text_length) {
  // The plain state is the common one: the compiler is told so, which keeps
  // what follows laid out and inlined as the hot path.
  if (common_lines_off_for_testing.load(std::memory_order_relaxed)) return false;
  if (__builtin_expect(!CoreTakesCommonLine(severity), 0)) return false;
  if (__builtin_expect(!FitsCommonLine(opening_length, tag_length, text_length), 0)) return false;

  // As the message records them: errno first, then one clock read.
  const int preserved_errno = errno;
  const SecondsAndMicros now = SplitMicros(NowUsec());
  char line[kCommonLineCapacity + kMaxThreadIdsLength];
  char* const ids = PutTimeAndWord(line, now.seconds, now.micros, severity);
  ThreadIds* cached = &thread_ids;
  // Kept, not looked up again: the compiler would rather look a
  // thread-local up again than keep its address, and each look-up is a
  // call (seven of them per line).
  __asm__("" : "+r"(cached));
  PutCachedThreadIds(ids, cached);
  const int line_pid = cached->pid;
  const int line_tid = cached->tid;
  char* body = ids + cached->length;
  char* const end = PutBody(body, opening, opening_length, tag, tag_length, text, text_length);
  if (end == nullptr) return false;
  const size_t body_length = static_cast<size_t>(end - body);

  LockForLine<caller_orders_lines>();
  LogDestination* const* destinations;
  if (!DestinationsArePlain(severity, &destinations)) {
    UnlockForLine<caller_orders_lines>();
    return false;
  }
  body = RestampThreadIdsLocked(cached, line_pid, line_tid, ids, body, body_length);
  AppendAndFlushLocked(destinations, now.seconds, line,
                       static_cast<int>(body + body_length - line), preserved_errno,
                       cached->tid);
  ++message_counts[severity];
  ++common_lines_written_for_testing;
  UnlockForLine<caller_orders_lines>();
  // --- Recent lines: the finished line, copied into the ring when it
  // keeps this priority (one test while the ring is off).
  if (recent::Wants(prio)) recent::Keep(line, static_cast<size_t>(body + body_length - line));
  // --- end of recent lines
  return true;
}

// The fast path, or else the kind's message.
template <bool caller_orders_lines>
inline __attribute__((always_inline)) int WriteCommonLineOrMessage(const CommonLineKind& kind,
                                                                   const char* tag,
                                                                   size_t tag_length,
                                                                   const char* text,
                                                                   size_t text_length) {
  if (WriteCommonLine<caller_orders_lines>(kind.severity, kind.prio, kind.opening, kind.opening_length, tag,
                                           tag_length, text, text_length)) {
    return 0;
  }
  return kind.write_as_message(kind.prio, tag, text);
}

}  // namespace

platform::FutexLock& CommonLineLock() { return line_lock; }

int WriteCommonLineAndFlush(const CommonLineKind& kind, const char* tag, size_t tag_length,
                            const char* text, size_t text_length) {
  return WriteCommonLineOrMessage<false>(kind, tag, tag_length, text, text_length);
}

int WriteOrderedCommonLineAndFlush(const CommonLineKind& kind, const char* tag,
                                   size_t tag_length, const char* text, size_t text_length) {
  return WriteCommonLineOrMessage<true>(kind, tag, tag_length, text, text_length);
}

}  // namespace internal
}  // namespace logcore
