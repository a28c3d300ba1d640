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

inline __attribute__((always_inline)) bool LogFileObject::ShouldRotate(double now_seconds) {
  const time_t now = static_cast<time_t>(now_seconds);
  // The date is followed at every write, whatever else rotates the file,
  // so a rotation for size just after midnight is not followed by a
  // second one for the date.
  // The date of this second comes formatted with its breakdown, shared
  // with the line prefix: no localtime_r or formatting per line.
  // Within the second last compared the date is the same: one compare.
  bool date_changed = false;
  const bool utc = FLAGS_log_utc_time;
  if (now != date_checked_second_ || utc != date_checked_utc_) {
    date_changed = NoteDateOfSecond(now, utc);
  }

  const uint32_t limit = FLAGS_max_log_size >= 2 ? static_cast<uint32_t>(FLAGS_max_log_size) : 1;
  if ((file_length_ >> 20) >= limit) return true;
  // Every object starts its own file in a forked child, not only the first
  // one to notice the new pid.
  if ((!internal::MainThreadPidIsCurrent() && PidHasChanged()) ||
      (file_.is_open() && file_pid_ != internal::g_main_thread_pid)) {
    return true;
  }
  return date_changed;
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
  if (gStopWritingForFullDisk) {
    // Try again once the flush interval has passed: space may be back.
    if (now_usec >= next_flush) gStopWritingForFullDisk = false;
    return now_usec;
  }
  errno = 0;
  const size_t written =
      kept ? platform::WriteStreamKept(message, static_cast<size_t>(message_len), thread, &file_)
           : platform::WriteStream(message, static_cast<size_t>(message_len), &file_);
  if (written < static_cast<size_t>(message_len)) {
    if (FLAGS_stop_logging_if_full_disk && errno == ENOSPC) gStopWritingForFullDisk = true;
    AbandonFile();
    return now_usec;
  }
  if (FLAGS_stop_logging_if_full_disk && errno == ENOSPC) {
    gStopWritingForFullDisk = true;
    return now_usec;
  }
  file_length_ += static_cast<uint32_t>(message_len);
  bytes_since_flush_ += static_cast<uint32_t>(message_len);

  if (force_flush || bytes_since_flush_ >= kMaxUnflushedBytes || now_usec >= next_flush) {
    FlushAt(now_usec);
  }
  return now_usec;
}

inline __attribute__((always_inline)) int64_t LogFileObject::WriteLineThenFlush(
    bool force_flush, time_t timestamp, const char* message, int message_len, int64_t now_usec,
    int preserved_errno, int thread) {
  platform::FutexLockGuard l(&lock_);
  // The flush below writes whatever the line left buffered: the line may
  // stay in the caller's memory until then.
  now_usec = WriteLocked(force_flush, timestamp, message, message_len, now_usec, true, thread);
  if (preserved_errno != 0) errno = preserved_errno;
  return FlushAt(now_usec);
}

}  // namespace logcore

#endif  // LIBLOG_CORE_FILES_LOG_FILE_OBJECT_LINE_H
