// The common-line fast path: a plain line of the file log backend, and the
// flush after it, without a LogMessage and a FlushLogFiles(INFO) (see
// common_line.h for when it applies and what it keeps equal). The line is
// built on the stack outside any lock; then, inside a shared hold of the
// lines in flight, the thread's own copy of the destination table's check
// tells where it goes, and the INFO file object appends it with one
// system call of its own, taking its lock only when something is due (open,
// rotation, the date test of a new second, a buffered core line).
//
// Thread safety: the hold of LogFileObject::LinesInFlight() keeps every
// file object a line found alive until the line is out; the table is
// looked at under core_mutex, and only after it changed; counters are
// atomic. No lock is waited for inside the hold but the file objects'.
//
// Everything the path calls is inline in this one file: each call or
// return more on it shows in the line's cost.
#include "core/message/common_line.h"

#include <errno.h>
#include <string.h>

#include <atomic>
#include <cstdarg>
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
#include "platform/read_mostly_lock.h"
#include "text/line_breaks.h"
#include "text/printf_format.h"

namespace logcore {
namespace internal {

std::atomic<bool> common_lines_off_for_testing{false};

namespace {

// The fast path's counts, one set per reader slot of the lines in flight:
// a line adds to the set of the slot it holds, so threads of different
// slots never pass a counter's cache line between them.
struct alignas(64) LineCounts {
  std::atomic<int64_t> by_severity[NUM_SEVERITIES] = {};
};
LineCounts line_counts[platform::ReadMostlyLock::kSlots];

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

// TableIsPlain's answer for each severity, with the file objects of the
// destinations it found, as of one generation of the table; per thread,
// so a line reads it without a lock. Filled under core_mutex.
struct TableCheck {
  uint64_t generation = 0;  // no generation: not asked yet
  bool plain = false;
  LogFileObject* files[NUM_SEVERITIES] = {};
};
thread_local TableCheck table_checks[NUM_SEVERITIES];

// Under core_mutex: the check asked again. The destinations the flush
// after the line reaches (those above the severity) are created now, as
// the flush would create them.
__attribute__((noinline)) void CheckTableLocked(LogSeverity severity, TableCheck* check) {
  MutexLock l(&core_mutex);
  for (int s = severity + 1; s < NUM_SEVERITIES; ++s) LogDestination::log_destination(s, common);
  LogDestination* found[NUM_SEVERITIES] = {};
  check->plain = TableIsPlain(severity, found);
  for (int s = 0; s < NUM_SEVERITIES; ++s) {
    check->files[s] = found[s] != nullptr ? &found[s]->fileobject() : nullptr;
  }
  check->generation = gDestinationGeneration.load(std::memory_order_relaxed);
}

// Inside the hold of the lines in flight: the file objects the line goes
// to, when the table is as the file log backend sets it up and those
// destinations that get the line above INFO write nothing (a file
// object's own state, so asked every time). Null: the message path. The
// hold may be let go and taken again (*slot) to look at the table.
inline __attribute__((always_inline)) LogFileObject* const* PlainFiles(LogSeverity severity,
                                                                      int* slot) {
  TableCheck* check = &table_checks[severity];
  // Kept in a register: each look-up of a thread-local again is a call.
  __asm__("" : "+r"(check));
  if (__builtin_expect(
          check->generation != gDestinationGeneration.load(std::memory_order_acquire), 0)) {
    platform::ReadMostlyLock& lines = LogFileObject::LinesInFlight();
    // core_mutex is never waited for inside the hold (whoever holds it
    // may be waiting for the lines in flight).
    lines.ReaderUnlock(*slot);
    CheckTableLocked(severity, check);
    *slot = lines.ReaderLock();
    // Changed again meanwhile: this line takes the message path.
    if (check->generation != gDestinationGeneration.load(std::memory_order_acquire)) {
      return nullptr;
    }
  }
  if (!check->plain) return nullptr;
  for (int s = 1; s <= severity; ++s) {
    if (!check->files[s]->writes_nothing()) return nullptr;
  }
  return check->files;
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

// The ids as they are now (a fork since the line was built changes
// them), asked under core_mutex when they may have changed; when they
// differ from the ones in the line, the body moves to follow the new
// ones. Returns where the body starts.
inline __attribute__((always_inline)) char* RestampThreadIds(ThreadIds* cached, int line_pid,
                                                             int line_tid, char* ids, char* body,
                                                             size_t body_length) {
  if (__builtin_expect(ThreadIdsAreCurrent(cached), 1)) return body;
  {
    MutexLock l(&core_mutex);
    RefreshThreadIdsLocked(cached);
  }
  if (cached->pid == line_pid && cached->tid == line_tid) return body;
  memmove(ids + cached->length, body, body_length);
  memcpy(ids, cached->text, cached->length);
  return ids + cached->length;
}

inline __attribute__((always_inline)) void FlushOrFollow(LogFileObject& file, int64_t next_flush) {
  if (file.has_file()) {
    file.Flush();
  } else {
    file.StoreNextFlushTime(next_flush);
  }
}

// The delivery (only the INFO file takes the line; the destinations above
// it write nothing), then the flush of the four common files. The other
// objects' next flush is the INFO object's, set from the same clock read.
inline __attribute__((always_inline)) void AppendAndFlush(LogFileObject* const* files,
                                                          time_t timestamp, const char* line,
                                                          int length, int64_t now_usec,
                                                          int preserved_errno, int tid) {
  LogFileObject& info = *files[INFO];
  int64_t next_flush;
  if (!info.TryWriteLineLockFree(line, static_cast<size_t>(length), now_usec, preserved_errno,
                                 &next_flush)) {
    next_flush = info.WriteLineThenFlush(INFO > FLAGS_logbuflevel, timestamp, line, length,
                                         now_usec, preserved_errno, tid);
  }
  // Written out for the three, not looped: the loop cost a line a dozen
  // instructions more.
  static_assert(NUM_SEVERITIES == 4, "the objects above INFO are WARNING, ERROR and FATAL");
  FlushOrFollow(*files[WARNING], next_flush);
  FlushOrFollow(*files[ERROR], next_flush);
  FlushOrFollow(*files[FATAL], next_flush);
}

// The road of a built line: the ids stamped again if a fork changed
// them (*body follows the move), then, inside the hold of the lines in
// flight, the append and the flush, the counters and the recent-lines
// ring. False, with nothing written, when the table sends the line to the
// message path.
inline __attribute__((always_inline)) bool DeliverLine(LogSeverity severity, int prio,
                                                       char* line, char* ids, char** body,
                                                       size_t body_length, ThreadIds* cached,
                                                       int line_pid, int line_tid,
                                                       time_t seconds, int64_t now_usec,
                                                       int preserved_errno) {
  *body = RestampThreadIds(cached, line_pid, line_tid, ids, *body, body_length);
  const size_t length = static_cast<size_t>(*body + body_length - line);

  platform::ReadMostlyLock& lines = LogFileObject::LinesInFlight();
  int slot = lines.ReaderLock();
  LogFileObject* const* files = PlainFiles(severity, &slot);
  if (files == nullptr) {
    lines.ReaderUnlock(slot);
    return false;
  }
  AppendAndFlush(files, seconds, line, static_cast<int>(length), now_usec, preserved_errno,
                 cached->tid);
  LineCounts& counts = line_counts[slot];
  counts.by_severity[severity].fetch_add(1, std::memory_order_relaxed);
  lines.ReaderUnlock(slot);
  // --- Recent lines: the finished line, copied into the ring when it
  // keeps this priority (one test while the ring is off).
  if (recent::Wants(prio)) recent::Keep(line, length);
  // --- end of recent lines
  return true;
}

// The fast path from the clock read on: the line stamped with errno and
// the time read by the caller. False when the line is to be written as a
// message instead; nothing has changed then.
inline __attribute__((always_inline)) bool WriteCommonLineAt(
    LogSeverity severity, int prio, const char* opening, size_t opening_length, const char* tag,
    size_t tag_length, const char* text, size_t text_length, int preserved_errno,
    const ClockReading& clock) {
  const SecondsAndMicros now = clock.at;
  const int64_t now_usec = clock.usec;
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
  return DeliverLine(severity, prio, line, ids, &body, static_cast<size_t>(end - body), cached,
                     line_pid, line_tid, now.seconds, now_usec, preserved_errno);
}

// Whether the core takes a common line of this severity on the fast path
// at all (the plain state, the tests' switch).
inline __attribute__((always_inline)) bool FastPathOpen(LogSeverity severity) {
  // The plain state is the common one: the compiler is told so, which keeps
  // what follows laid out and inlined as the hot path.
  if (common_lines_off_for_testing.load(std::memory_order_relaxed)) return false;
  return __builtin_expect(CoreTakesCommonLine(severity), 1);
}

// The fast path. False when the line is to be written as a message
// instead; nothing has changed then.
inline __attribute__((always_inline)) bool WriteCommonLine(LogSeverity severity, int prio,
                                                           const char* opening,
                                                           size_t opening_length,
                                                           const char* tag, size_t tag_length,
                                                           const char* text, size_t text_length) {
  if (!FastPathOpen(severity)) return false;
  if (__builtin_expect(!FitsCommonLine(opening_length, tag_length, text_length), 0)) return false;
  // As the message records them: errno first, then one clock read.
  const int preserved_errno = errno;
  return WriteCommonLineAt(severity, prio, opening, opening_length, tag, tag_length, text,
                           text_length, preserved_errno, ReadClock());
}

// The fast path, or else the kind's message.
inline __attribute__((always_inline)) int WriteCommonLineOrMessage(const CommonLineKind& kind,
                                                                   const char* tag,
                                                                   size_t tag_length,
                                                                   const char* text,
                                                                   size_t text_length) {
  if (WriteCommonLine(kind.severity, kind.prio, kind.opening, kind.opening_length, tag,
                      tag_length, text, text_length)) {
    return 0;
  }
  return kind.write_as_message(kind.prio, tag, text);
}

// A print whose line cannot be built in place (the fast path is closed,
// or the tag leaves no room for the longest text): its text formatted
// into a buffer of the front end's size first, then the text's road.
__attribute__((noinline)) int PrintThroughBuffer(const CommonLineKind& kind, const char* tag,
                                                 size_t tag_length, const char* fmt,
                                                 va_list args) {
  char text[kPrintTextCapacity];
  size_t length = 0;
  FormatPrintfInto(text, sizeof(text), fmt, args, &length);
  if (length == 0) return kPrintedNothing;
  return WriteCommonLineOrMessage(kind, tag, tag_length, text, length);
}

// A printed text with a control character in it or its tag: the marks
// shift the text, so the line is built again from a copy, with the clock
// read and errno the print took.
__attribute__((noinline)) int PrintMarked(const CommonLineKind& kind, const char* tag,
                                          size_t tag_length, const char* printed, size_t length,
                                          int preserved_errno, const ClockReading& clock) {
  char text[kPrintTextCapacity];
  memcpy(text, printed, length);
  text[length] = '\0';
  if (WriteCommonLineAt(kind.severity, kind.prio, kind.opening, kind.opening_length, tag,
                        tag_length, text, length, preserved_errno, clock)) {
    return 0;
  }
  return kind.write_as_message(kind.prio, tag, text);
}

// A printed line that the destinations send to the message path: its
// text, which the line's newline no longer ends with a NUL, copied out.
__attribute__((noinline)) int PrintAsMessage(const CommonLineKind& kind, const char* tag,
                                             const char* printed, size_t length) {
  char text[kPrintTextCapacity];
  memcpy(text, printed, length);
  text[length] = '\0';
  return kind.write_as_message(kind.prio, tag, text);
}

// The print's fast path: the prefix, the opening and the tag, then the
// text formatted straight behind them, cut where the front end's buffer
// would cut it.
inline __attribute__((always_inline)) int PrintCommonLine(const CommonLineKind& kind,
                                                          const char* tag, size_t tag_length,
                                                          const char* fmt, va_list args) {
  const LogSeverity severity = kind.severity;
  const size_t opening_length = kind.opening_length;
  if (!FastPathOpen(severity) ||
      __builtin_expect(!FitsCommonLine(opening_length, tag_length, kPrintTextCapacity - 1), 0)) {
    return PrintThroughBuffer(kind, tag, tag_length, fmt, args);
  }
  int* const error = &errno;
  const int errno_at_entry = *error;
  const ClockReading clock = ReadClock();
  const int64_t now_usec = clock.usec;
  const SecondsAndMicros now = clock.at;
  char line[kCommonLineCapacity + kMaxThreadIdsLength];
  char* const ids = PutTimeAndWord(line, now.seconds, now.micros, severity);
  ThreadIds* cached = &thread_ids;
  __asm__("" : "+r"(cached));  // see WriteCommonLineAt
  PutCachedThreadIds(ids, cached);
  const int line_pid = cached->pid;
  const int line_tid = cached->tid;
  char* body = ids + cached->length;
  char* p = body;
  CopyShort(p, kind.opening, opening_length);
  p += opening_length;
  bool controls = CopyNoticingControls(p, tag, tag_length);
  p += tag_length;
  *p++ = ']';
  *p++ = ' ';
  char* const text = p;
  // The formatter sees the print's errno (for %m), whatever the prefix
  // cost it (a new second's zone look-up, a thread's first line), and the
  // line records what the formatter leaves, as when the text was
  // formatted before the line was begun.
  *error = errno_at_entry;
  size_t text_length = 0;
  FormatPrintfInto(text, kPrintTextCapacity, fmt, args, &text_length);
  if (text_length == 0) return kPrintedNothing;
  const int preserved_errno = *error;
  controls |= HoldsControl(text, text_length);
  if (__builtin_expect(controls, 0)) {
    return PrintMarked(kind, tag, tag_length, text, text_length, preserved_errno, clock);
  }
  p = text + text_length;
  if (p[-1] != '\n') *p++ = '\n';
  const size_t text_offset = static_cast<size_t>(text - body);
  if (DeliverLine(severity, kind.prio, line, ids, &body, static_cast<size_t>(p - body), cached,
                  line_pid, line_tid, now.seconds, now_usec, preserved_errno)) {
    return 0;
  }
  return PrintAsMessage(kind, tag, body + text_offset, text_length);
}

}  // namespace

int64_t CommonLinesCounted(int severity) {
  int64_t total = 0;
  for (const LineCounts& counts : line_counts) {
    total += counts.by_severity[severity].load(std::memory_order_relaxed);
  }
  return total;
}

long CommonLinesWrittenForTesting() {
  // Every line the fast path writes counts once, under its severity.
  int64_t total = 0;
  for (int severity = 0; severity < NUM_SEVERITIES; ++severity) {
    total += CommonLinesCounted(severity);
  }
  return static_cast<long>(total);
}

platform::ReadMostlyLock& CommonLineLock() { return LogFileObject::LinesInFlight(); }

int WriteCommonLineAndFlush(const CommonLineKind& kind, const char* tag, size_t tag_length,
                            const char* text, size_t text_length) {
  return WriteCommonLineOrMessage(kind, tag, tag_length, text, text_length);
}

int PrintCommonLineAndFlush(const CommonLineKind& kind, const char* tag, size_t tag_length,
                            const char* fmt, va_list args) {
  return PrintCommonLine(kind, tag, tag_length, fmt, args);
}

}  // namespace internal
}  // namespace logcore
