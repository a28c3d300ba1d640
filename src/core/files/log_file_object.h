// The writer behind every destination: names log files and their date
// directories, writes each file's header, rotates on size, fork and date,
// flushes in batches, keeps links to the current file and puts old files
// back in order at every change of file.
#ifndef LIBLOG_CORE_FILES_LOG_FILE_OBJECT_H
#define LIBLOG_CORE_FILES_LOG_FILE_OBJECT_H

#include <time.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "core/config/time_cache.h"
#include "logcore/flags.h"
#include "logcore/logger.h"
#include "logcore/logging_directories.h"
#include "logcore/log_severity.h"
#include "logcore/mutex.h"
#include "platform/append_stream.h"
#include "platform/futex_lock.h"
#include "platform/read_mostly_lock.h"

namespace logcore {

class LogFileObject : public base::Logger {
 public:
  // base_filename null: default naming in the logging directories.
  LogFileObject(LogSeverity severity, const char* base_filename);
  ~LogFileObject() override;
  LogFileObject(const LogFileObject&) = delete;
  LogFileObject& operator=(const LogFileObject&) = delete;

  // Appends one line, opening or rotating the file first when needed. The
  // caller holds core_mutex.
  void Write(bool force_flush, time_t timestamp, const char* message, int message_len) override;

  // A line of the file log backend in one hold of the object's lock:
  // Write's work with every clock test at now_usec, then errno back to
  // preserved_errno when that is not 0 (as the message does after its
  // dispatch), then the flush that FlushLogFiles makes. The caller holds
  // core_mutex or, for a line of the file log, LinesInFlight(). Returns the next flush time it set (from the clock read
  // again after an open, like Write does).
  // thread: the calling thread's id, as the line shows it.
  // Inline, in core/log_file_object_line.h.
  int64_t WriteLineThenFlush(bool force_flush, time_t timestamp, const char* message,
                             int message_len, int64_t now_usec, int preserved_errno,
                             int thread);

  // A line of the file log backend without the object's lock, when the
  // object is in its plain state (a file open, nothing buffered, no test
  // of size, date or fork due in this second, no fault armed, no full-disk
  // stop): the line goes to the file with one append of its own
  // (platform::AppendSystemCall on the O_APPEND descriptor), errno is
  // left at preserved_errno (or the append's error), and the next timed
  // flush is set from now_usec (*next_flush), as WriteLineThenFlush would.
  // Lines of several threads reach the file whole, in the order the kernel
  // takes them. False, with nothing done: the caller takes
  // WriteLineThenFlush. The caller holds LinesInFlight() shared.
  // Inline, in core/log_file_object_line.h.
  bool TryWriteLineLockFree(const char* line, size_t length, int64_t now_usec,
                            int preserved_errno, int64_t* next_flush);

  // Held shared by every line on its lock-free way, exclusively by what
  // must see no such line in progress: the destruction of a file object,
  // a fork. Never waited for with core_mutex or an object's lock held by
  // a holder of it in shared mode; taken exclusively after core_mutex.
  static platform::ReadMostlyLock& LinesInFlight();

  // What FlushNoLock does to an object with no open file: the next timed
  // flush, from now_usec. Takes no lock: the time is a relaxed atomic, last
  // writer wins as with the lock.
  // Returns the time set.
  int64_t SetNextFlushTime(int64_t now_usec) {
    // The clock counts microseconds (UsecToCycles is the identity).
    const int64_t next = now_usec + static_cast<int64_t>(FLAGS_logbufsecs) * 1000000;
    next_flush_time_.store(next, std::memory_order_relaxed);
    return next;
  }
  void StoreNextFlushTime(int64_t next) {
    next_flush_time_.store(next, std::memory_order_relaxed);
  }

  // Whether a file is open, and whether the object writes nothing (a name
  // chosen but empty). Exact while core_mutex is held; no lock needed.
  bool has_file() const { return has_file_.load(std::memory_order_relaxed); }
  // Whether lock-free lines may go to this object's file now.
  bool takes_lines_lock_free() const {
    return lines_file_.load(std::memory_order_relaxed) != nullptr;
  }
  bool writes_nothing() const { return writes_nothing_.load(std::memory_order_relaxed); }
  void Flush() override;
  // In a forked child (one thread, no line in flight): the child lets go of
  // the parent's open file, whose lock belongs to the open file and would
  // otherwise stay held for as long as the child lives, so the parent's
  // file would look written to the archiver and the cleaner after the
  // parent closed it. The descriptor stays valid (on /dev/null) until the
  // child's first line rotates, as a fork does, and closes it.
  void LetGoOfFileInForkedChild();
  uint32_t LogSize() override;

  // Chooses the base file name base_path + prefix + "<type>-<process>-".
  // An empty base_path with an empty base name so far means this object
  // writes nothing. Closes the open file when the name changes and
  // re-arranges the new directory. Takes the object's lock.
  void SetBasename(const char* base_path, std::string prefix);

  // A new extension closes the open file; the same one changes nothing.
  // Takes the object's lock.
  void SetExtension(const char* ext);

  // Sets the log type that names the files. Takes the object's lock.
  void SetLogType(LogType type);
  LogType log_type();

  // Link stem: symlink_basename + "<type>-<process>"; applies at the next
  // open. Takes the object's lock.
  void SetSymlinkBasename(const char* symlink_basename);

  // Flushes the open file and schedules the next timed flush. Takes no
  // lock: the caller holds it.
  void FlushNoLock();

  // The flush of a dying process, without the lock (see
  // AppendStream::FlushInFailure).
  void FlushInFailure();

  // The short command name of the current process ("" when unknown).
  std::string GetProcessName();

 private:
  // Opens the file for time_part and plans its links. Caller holds lock_.
  bool OpenDatedLogFile(const std::string& time_part);
  bool OpenLogFileAt(const std::string& path);
  // Under lock_: the links to path (a file just opened) become due.
  void PlanLinks(const std::string& path);
  // Makes the due links, with lock_ let go: replacing a link costs a few
  // hundred microseconds while the disk is busy, which no writer should
  // wait for. Called by the write that opened the file once it has let go
  // of lock_ (and still holds core_mutex or LinesInFlight(), so no fork or
  // destruction comes between); errno stays as it was.
  void RefreshDueLinks();
  // The one rotation test of every write; now is the wall clock in
  // seconds. That second decides, and names any file opened after it.
  bool ShouldRotate(double now);
  static uint32_t SizeLimitBytes();
  // The date test of ShouldRotate for a second not checked before: notes
  // the date of now and returns whether it changed.
  bool NoteDateOfSecond(time_t now, bool utc);
  // The open of a line's write when no file is open: every
  // kRolloverAttemptFrequency-th attempt after a failed one. False when the
  // line is not to be written. *now_after: the clock as last read (again
  // after an open, which takes long enough to read it again).
  bool OpenFileForLine(time_t timestamp, int64_t now_usec, int64_t* now_after);
  // Write's work with lock_ held and the clock read once by the caller;
  // returns the clock as last read. kept: the caller flushes before its
  // message goes away, so the stream may leave the message where it is;
  // thread is then the caller's thread id.
  int64_t WriteLocked(bool force_flush, time_t timestamp, const char* message, int message_len,
                      int64_t now_usec, bool kept, int thread);
  // Returns the next flush time it set.
  int64_t FlushAt(int64_t now_usec);
  void Rotate();
  // False when the stream took only part of the header (the file is then
  // abandoned).
  bool WriteHeader(const struct ::tm& tm_time);
  // Closes a file that a write cut short; the next line opens a new one.
  void AbandonFile();
  void CloseFile();

  // A failed open is retried at the 32nd following write; an idle object
  // starts one short of it so that its next write opens at once.
  static constexpr uint32_t kRolloverAttemptFrequency = 32;
  // Flush at the latest once this many bytes are buffered.
  static constexpr uint32_t kMaxUnflushedBytes = 1000000;

  // The open file as lock-free lines see it. Its word counts the file's
  // bytes (low 32 bits) and the lines on their way to it; a closed file's
  // descriptor is closed by whoever leaves it last, the closing thread or
  // the last line that took it, so a line on its way always lands whole
  // in the file it took. A few of them take turns, so that lines that come
  // late to a closed one find it still there (they see that it is no
  // longer the current one and go back).
  struct alignas(64) LineFile {
    std::atomic<uint64_t> word{0};
    int fd = -1;
    int pid = 0;
    // Lines append with platform::AppendSystemCall (a regular file with
    // O_APPEND, as every file the object opens unless its name leads
    // elsewhere), else with write(2); turned off when the call is refused.
    std::atomic<bool> append_call{false};
  };
  static constexpr uint64_t kLengthMask = 0xffffffffULL;
  static constexpr uint64_t kOneWriter = 1ULL << 32;
  static constexpr uint64_t kWritersMask = 0x3fffffffULL << 32;
  static constexpr uint64_t kClosing = 1ULL << 62;
  static constexpr uint64_t kClosed = 1ULL << 63;
  static constexpr int kLineFiles = 4;
  // Lets go of a line's hold on f; the last one out of a closing file
  // closes its descriptor.
  static void ReleaseLineFile(LineFile* f);
  static void CloseLineFileIfLast(LineFile* f, uint64_t seen);
  // Under lock_: the file just attached becomes the current line file.
  void TakeLineFile(int fd);
  // Under lock_: the current line file closes (once its lines are out).
  void LeaveLineFile();
  // Under lock_: lines may take the lock-free way exactly while nothing
  // else is due (a file open, nothing buffered, no disk-full stop).
  void PublishForLines();
  // The failure of a lock-free line's write: what the locked flush does.
  void LockFreeWriteFailed(LineFile* f, bool torn);
  // Under lock_: a kept line may be written with the file left published.
  bool NothingDueForLine(int64_t now_usec, int message_len);
  uint32_t file_length() const {
    return current_ != nullptr
               ? static_cast<uint32_t>(current_->word.load(std::memory_order_relaxed) & kLengthMask)
               : 0;
  }
  void AddFileLength(uint32_t n) {
    if (current_ != nullptr) current_->word.fetch_add(n, std::memory_order_relaxed);
  }

  LineFile line_files_[kLineFiles];
  // The current one, for the object's own use under lock_, and for lines.
  LineFile* current_ = nullptr;
  std::atomic<LineFile*> lines_file_{nullptr};
  int next_line_file_ = 0;

  // Held for a few hundred instructions per line (a rotation aside).
  platform::FutexLock lock_;
  // A link to make: link_path, a symbolic link to target.
  struct LinkChange {
    std::string target;
    std::string link_path;
  };
  // Under lock_: the links of the newest file, not made yet.
  std::vector<LinkChange> due_links_;
  std::atomic<bool> links_due_{false};
  // Held while links are made, taken before lock_.
  platform::FutexLock links_lock_;
  bool base_filename_selected_;
  std::string base_filename_;
  std::string symlink_basename_;
  std::string filename_extension_;
  platform::AppendStream file_;
  std::atomic<bool> has_file_{false};
  std::atomic<bool> writes_nothing_{false};
  const LogSeverity severity_;
  LogType type_ = common;
  uint32_t bytes_since_flush_ = 0;
  uint32_t rollover_attempt_;
  std::atomic<int64_t> next_flush_time_{0};
  const double start_time_;
  // The path the last open tried, for the failure line.
  std::string last_tried_path_;
  // Process that opened the current file.
  int file_pid_ = 0;
  // Date (YYYYMMDD) this object saw at its last write: each object tracks
  // its own, so every destination starts a new file at midnight.
  char last_date_dir_name_[32] = {};
  // The second (and the FLAGS_log_utc_time it was broken down with) whose
  // date last_date_dir_name_ holds since the last write: another write in
  // that second has the same date, so its date test is one compare.
  // Atomic: lock-free lines read them.
  std::atomic<time_t> date_checked_second_{-1};
  std::atomic<bool> date_checked_utc_{false};
  // The offset from UTC of the open file's times (its header names it), or
  // kUtcZone for a file in UTC.
  static constexpr long kUtcZone = LONG_MIN;
  long file_zone_ = kUtcZone;
  static long ZoneOf(const internal::BrokenDownSecond& second) {
    return second.utc ? kUtcZone : second.tm.tm_gmtoff;
  }
};

}  // namespace logcore

#endif  // LIBLOG_CORE_FILES_LOG_FILE_OBJECT_H
