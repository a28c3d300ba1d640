// A line's way through its file object: the rotation test, the append and
// the flush. Inline in the core's fast path, so that a line flushed there
// makes its write(2) with no frame of these left to return through (each
// such return after a system call is mispredicted).
#ifndef LIBLOG_CORE_FILES_LOG_FILE_OBJECT_LINE_H
#define LIBLOG_CORE_FILES_LOG_FILE_OBJECT_LINE_H

#include <errno.h>

#include "core/config/core_state.h"
#include "core/files/log_file_object.h"
#include "core/config/time_cache.h"
#include "core/config/utilities_internal.h"
#include "logcore/flags.h"
#include "logcore/utilities.h"

namespace logcore {

inline __attribute__((always_inline)) int64_t LogFileObject::FlushAt(int64_t now_usec) {
  if (file_.is_open()) {
    // A flush the disk cut short leaves a torn line at the file's end: the
    // next line starts a new file rather than follow it.
    if (__builtin_expect(!file_.Flush(), 0) && file_.last_flush_tore()) AbandonFile();
    bytes_since_flush_ = 0;
  }
  return SetNextFlushTime(now_usec);
}

// FLAGS_max_log_size in bytes (1 MB below 2). At most 4095 MB: the
// length is counted in 32 bits.
inline uint32_t LogFileObject::SizeLimitBytes() {
  const int mb = FLAGS_max_log_size;
  const uint32_t limit = mb >= 2 ? (mb < 4095 ? static_cast<uint32_t>(mb) : 4095u) : 1u;
  return limit << 20;
}

inline __attribute__((always_inline)) bool LogFileObject::ShouldRotate(double now_seconds) {
  time_t now = static_cast<time_t>(now_seconds);
  // The date is followed at every write, whatever else rotates the file,
  // so a rotation for size just after midnight is not followed by a
  // second one for the date.
  // The date of this second comes formatted with its breakdown, shared
  // with the line prefix: no localtime_r or formatting per line.
  // Within the second last compared the date is the same: one compare.
  bool date_changed = false;
  const bool utc = FLAGS_log_utc_time;
  time_t checked = date_checked_second_.load(std::memory_order_relaxed);
  // A line whose clock was read just before another line decided a later
  // second comes here after it: it does not take the date back (that
  // would start a file in the day that has ended). A clock set back by
  // more than a minute is followed.
  if (now < checked && checked - now <= 60) now = checked;
  if (now != checked || utc != date_checked_utc_.load(std::memory_order_relaxed)) {
    date_changed = NoteDateOfSecond(now, utc);
  }

  if (file_length() >= SizeLimitBytes()) return true;
  // Every object starts its own file in a forked child, not only the first
  // one to notice the new pid.
  if ((!internal::MainThreadPidIsCurrent() && PidHasChanged()) ||
      (file_.is_open() && file_pid_ != internal::g_main_thread_pid)) {
    return true;
  }
  return date_changed;
}

// Under lock_: whether a line of message_len bytes at now_usec finds the
// file as a lock-free line must (published, so open with nothing
// buffered; its second's date checked, room left, the process that opened
// it, no fault armed) and fits the stream's buffer whole, so that the
// write below is a single write(2) and ShouldRotate changes nothing.
inline bool LogFileObject::NothingDueForLine(int64_t now_usec, int message_len) {
  const LineFile* const f = lines_file_.load(std::memory_order_relaxed);
  if (f == nullptr || file_.buffered() != 0 ||
      static_cast<size_t>(message_len) > file_.capacity()) {
    return false;
  }
  time_t now = static_cast<time_t>(static_cast<double>(now_usec) * 0.000001);
  const time_t checked = date_checked_second_.load(std::memory_order_relaxed);
  // As ShouldRotate takes a line whose clock was read just before another
  // line decided a later second.
  if (now < checked && checked - now <= 60) now = checked;
  return now == checked && FLAGS_log_utc_time == date_checked_utc_.load(std::memory_order_relaxed) &&
         file_length() < SizeLimitBytes() && f->pid == internal::g_main_thread_pid &&
         file_pid_ == internal::g_main_thread_pid &&
         internal::MainThreadPidIsCurrent() &&
         platform::internal::gArmedFaults.load(std::memory_order_relaxed) == 0;
}

// The clock read once serves the rotation test, the disk-full retry and
// the flush test; an open (with its re-arrangement and cleaner work) takes
// long enough to read it again after it.
// Inline in both writes: a line's write is most of what its caller does.
inline __attribute__((always_inline)) int64_t LogFileObject::WriteLocked(
    bool force_flush, time_t timestamp, const char* message, int message_len, int64_t now_usec,
    bool kept, int thread) {
  // A chosen but empty name: this destination writes nothing.
  if (base_filename_selected_ && base_filename_.empty()) return now_usec;
  // No lock-free line takes the file while this one tests and perhaps
  // rotates it: one that saw the second decided below would otherwise
  // land in the file that is about to close. Published again when done.
  // A kept line that finds nothing due leaves the file published: it is
  // one write(2) of its own, as a lock-free line's, and unpublishing for
  // it would send every line arriving meanwhile to this lock, each of
  // them unpublishing again, a queue that never drains under load.
  if (!kept || !NothingDueForLine(now_usec, message_len)) {
    lines_file_.store(nullptr, std::memory_order_relaxed);
  }

  // One second decides the rotation and names the file it opens. A line
  // stamped before midnight but written after it would otherwise open a
  // file in the day that has ended, and the new day's lines would follow
  // it there, into a directory the archiver takes as finished.
  if (ShouldRotate(static_cast<double>(now_usec) * 0.000001)) Rotate();

  if (!file_.is_open()) {
    int64_t now_after = now_usec;
    const bool opened = OpenFileForLine(timestamp, now_usec, &now_after);
    now_usec = now_after;
    if (!opened) return now_usec;
  }

  const int64_t next_flush = next_flush_time_.load(std::memory_order_relaxed);
  // Atomic: lock-free lines of other objects read it.
  if (__atomic_load_n(&gStopWritingForFullDisk, __ATOMIC_RELAXED)) {
    // Try again once the flush interval has passed: space may be back.
    if (now_usec >= next_flush) __atomic_store_n(&gStopWritingForFullDisk, false, __ATOMIC_RELAXED);
    return now_usec;
  }
  errno = 0;
  const size_t written =
      kept ? platform::WriteStreamKept(message, static_cast<size_t>(message_len), thread, &file_)
           : platform::WriteStream(message, static_cast<size_t>(message_len), &file_);
  if (written < static_cast<size_t>(message_len)) {
    if (FLAGS_stop_logging_if_full_disk && errno == ENOSPC) {
      __atomic_store_n(&gStopWritingForFullDisk, true, __ATOMIC_RELAXED);
    }
    AbandonFile();
    return now_usec;
  }
  if (FLAGS_stop_logging_if_full_disk && errno == ENOSPC) {
    __atomic_store_n(&gStopWritingForFullDisk, true, __ATOMIC_RELAXED);
    return now_usec;
  }
  AddFileLength(static_cast<uint32_t>(message_len));
  bytes_since_flush_ += static_cast<uint32_t>(message_len);

  if (force_flush || bytes_since_flush_ >= kMaxUnflushedBytes || now_usec >= next_flush) {
    FlushAt(now_usec);
  }
  return now_usec;
}

inline __attribute__((always_inline)) int64_t LogFileObject::WriteLineThenFlush(
    bool force_flush, time_t timestamp, const char* message, int message_len, int64_t now_usec,
    int preserved_errno, int thread) {
  int64_t next;
  {
    platform::FutexLockGuard l(&lock_);
    // The flush below writes whatever the line left buffered: the line may
    // stay in the caller's memory until then.
    now_usec = WriteLocked(force_flush, timestamp, message, message_len, now_usec, true, thread);
    if (preserved_errno != 0) errno = preserved_errno;
    next = FlushAt(now_usec);
    PublishForLines();
  }
  // A file opened for this line: its links, with the file already taking
  // other threads' lines.
  if (__builtin_expect(links_due_.load(std::memory_order_relaxed), 0)) RefreshDueLinks();
  return next;
}

inline __attribute__((always_inline)) bool LogFileObject::TryWriteLineLockFree(
    const char* line, size_t length, int64_t now_usec, int preserved_errno,
    int64_t* next_flush) {
  LineFile* const f = lines_file_.load(std::memory_order_acquire);
  if (f == nullptr) return false;
  // What WriteLocked would test before the append: a second whose date
  // is checked already, the process that opened the file, no fault armed
  // by a test, no disk-full stop; the size below, with the line counted.
  time_t now = static_cast<time_t>(static_cast<double>(now_usec) * 0.000001);
  const time_t checked = date_checked_second_.load(std::memory_order_acquire);
  // A clock read just before another line decided a later second: that
  // line's date stands, as in ShouldRotate.
  if (now < checked && checked - now <= 60) now = checked;
  if (__builtin_expect(now != checked ||
                           FLAGS_log_utc_time != date_checked_utc_.load(std::memory_order_relaxed),
                       0)) {
    return false;
  }
  if (__builtin_expect(f->pid != internal::g_main_thread_pid ||
                           !internal::MainThreadPidIsCurrent() ||
                           platform::internal::gArmedFaults.load(std::memory_order_relaxed) != 0 ||
                           __atomic_load_n(&gStopWritingForFullDisk, __ATOMIC_RELAXED),
                       0)) {
    return false;
  }
  const uint64_t taken = kOneWriter + length;
  const uint64_t seen = f->word.fetch_add(taken, std::memory_order_acquire);
  // Still the published file (it could have closed, or taken buffered
  // bytes, since it was read), and not full: a full one is rotated by the
  // line that finds it so, on the locked way.
  if (__builtin_expect((seen & kLengthMask) >= SizeLimitBytes() ||
                           lines_file_.load(std::memory_order_acquire) != f,
                       0)) {
    const uint64_t left = f->word.fetch_sub(taken, std::memory_order_acq_rel) - taken;
    if ((left & kClosing) != 0) CloseLineFileIfLast(f, left);
    return false;
  }
  const bool append_call = f->append_call.load(std::memory_order_relaxed);
  // The offset is where the line was counted: ignored on the O_APPEND
  // descriptor, and where the line belongs should that flag ever be taken
  // off the descriptor behind the library's back.
  long written = __builtin_expect(append_call, 1)
                     ? platform::AppendSystemCall(f->fd, line, length, seen & kLengthMask)
                     : platform::WriteSystemCall(f->fd, line, length);
  if (__builtin_expect(written != static_cast<long>(length), 0)) {
    if (append_call && written < 0 && written != -EINTR) {
      // Refused where a write(2) may not be (a filter of system calls that
      // allows only write(2)): the line, and those after it, go by write(2).
      // Nothing of the line was written.
      f->append_call.store(false, std::memory_order_relaxed);
      written = platform::WriteSystemCall(f->fd, line, length);
    }
    // As the locked flush: errno is the caller's until the write's rest
    // sets it (a retry after an interruption leaves EINTR).
    errno = preserved_errno;
    size_t done = 0;
    const bool ok = platform::FinishWrite(f->fd, line, length, written, &done);
    ReleaseLineFile(f);
    if (!ok) LockFreeWriteFailed(f, done > 0);
  } else {
    ReleaseLineFile(f);
    errno = preserved_errno;
  }
  *next_flush = SetNextFlushTime(now_usec);
  return true;
}

}  // namespace logcore

#endif  // LIBLOG_CORE_FILES_LOG_FILE_OBJECT_LINE_H
