// Log files: names and date directories, the header, rotation, flushing and
// the links to the current file.
//
//   <root>/<prefix><type>-<process>.<SEVERITY>          link to the current file
//   <root>/YYYYMMDD/<prefix><type>-<process>-YYYYMMDD-HHMMSS.<pid>.log
//   <root>/YYYYMMDD/...-YYYYMMDD-HHMMSS.<pid>-<n>.log   n-th extra file in one second
#include "core/log_file_object.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

#include "core/core_state.h"
#include "core/time_cache.h"
#include "logcore/flags.h"
#include "logcore/log_cleaner.h"
#include "core/log_cleaner_internal.h"
#include "logcore/log_rearrange.h"
#include "logcore/utilities.h"
#include "platform/file_ops.h"
#include "platform/platform.h"

#ifndef LIBLOG_CLIENT_VERSION
#error "the build defines LIBLOG_CLIENT_VERSION"
#endif

namespace logcore {
namespace {

// A failed open is retried at the 32nd following write; an idle object
// starts one short of it so that its next write opens at once.
const uint32_t kRolloverAttemptFrequency = 32;

// Flush at the latest once this many bytes are buffered.
const uint32_t kMaxUnflushedBytes = 1000000;

// How many numbered names a rotation tries when the name for the current
// second is taken (several rotations within one second).
const int kMaxSequenceInOneSecond = 100000;
// Tries to make a vanished date directory again before an open gives up.
const int kDateDirAttempts = 3;

void BreakDownTime(time_t timestamp, struct tm* tm_time) {
  if (FLAGS_log_utc_time) {
    gmtime_r(&timestamp, tm_time);
  } else {
    localtime_r(&timestamp, tm_time);
  }
}

std::string DirectoryPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string NodeName() {
  struct utsname buf;
  if (uname(&buf) != 0) return "";
  return buf.nodename;
}

// Replaces link_path by a symbolic link to target; failures are ignored,
// links are a convenience.
void ReplaceLink(const std::string& target, const std::string& link_path) {
  platform::Unlink(link_path.c_str());
  int ignored = symlink(target.c_str(), link_path.c_str());
  (void)ignored;
}

}  // namespace

LogFileObject::LogFileObject(LogSeverity severity, const char* base_filename)
    : base_filename_selected_(base_filename != nullptr),
      base_filename_(base_filename != nullptr ? base_filename : ""),
      symlink_basename_(ProgramInvocationShortName()),
      severity_(severity),
      rollover_attempt_(kRolloverAttemptFrequency - 1),
      start_time_(WallTime_Now()) {
  writes_nothing_.store(base_filename_selected_ && base_filename_.empty(),
                        std::memory_order_relaxed);
}

LogFileObject::~LogFileObject() {
  platform::FutexLockGuard l(&lock_);
  CloseFile();
}

void LogFileObject::CloseFile() {
  if (file_.is_open()) {
    file_.Close();
    has_file_.store(false, std::memory_order_relaxed);
  }
}

uint32_t LogFileObject::LogSize() {
  platform::FutexLockGuard l(&lock_);
  return file_length_;
}

void LogFileObject::Flush() {
  platform::FutexLockGuard l(&lock_);
  FlushNoLock();
}

void LogFileObject::FlushNoLock() { FlushAt(CycleClock_Now()); }

void LogFileObject::FlushAt(int64_t now_usec) {
  if (file_.is_open()) {
    file_.Flush();
    bytes_since_flush_ = 0;
  }
  SetNextFlushTime(now_usec);
}

void LogFileObject::SetNextFlushTime(int64_t now_usec) {
  next_flush_time_.store(
      now_usec + UsecToCycles(static_cast<int64_t>(FLAGS_logbufsecs) * 1000000),
      std::memory_order_relaxed);
}

void LogFileObject::SetBasename(const char* base_path, std::string prefix) {
  platform::FutexLockGuard l(&lock_);
  base_filename_selected_ = true;
  if (base_filename_ == base_path) return;
  CloseFile();
  rollover_attempt_ = kRolloverAttemptFrequency - 1;
  if (base_path[0] == '\0') {
    // An empty base path means "write nothing", also for an object that
    // was writing before; it must not start files in the working directory.
    base_filename_.clear();
    writes_nothing_.store(true, std::memory_order_relaxed);
    return;
  }
  std::string process_name = GetProcessName();
  gCommonFilePrefix = get_string_by_logtype(common) + "-" + process_name + "-";
  gTraceFilePrefix = get_string_by_logtype(trace) + "-" + process_name + "-";
  base_filename_ = std::string(base_path) + prefix + get_string_by_logtype(type_) + "-" +
                   process_name + "-";
  writes_nothing_.store(false, std::memory_order_relaxed);
  printf("%s:%d, type_:%d base_filename_:%s\n", "SetBasename", __LINE__, type_,
         base_filename_.c_str());
  re_arrange_log_file(DirectoryPart(base_filename_), type_);
}

void LogFileObject::SetExtension(const char* ext) {
  platform::FutexLockGuard l(&lock_);
  if (filename_extension_ == ext) return;
  CloseFile();
  rollover_attempt_ = kRolloverAttemptFrequency - 1;
  filename_extension_ = ext;
}

void LogFileObject::SetLogType(LogType type) {
  platform::FutexLockGuard l(&lock_);
  type_ = type;
}

LogType LogFileObject::log_type() {
  platform::FutexLockGuard l(&lock_);
  return type_;
}

void LogFileObject::SetSymlinkBasename(const char* symlink_basename) {
  platform::FutexLockGuard l(&lock_);
  symlink_basename_ = std::string(symlink_basename) + get_string_by_logtype(type_) + "-" +
                      GetProcessName();
}

std::string LogFileObject::GetProcessName() {
  if (gProcessName == "unknown") {
    std::string name;
    if (!platform::ProcessCommandName(GetMainThreadPid(), &name)) return "";
    gProcessName = name;
  }
  return gProcessName;
}

bool LogFileObject::OpenLogFileAt(const std::string& path) {
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  if (FLAGS_timestamp_in_logfile_name) flags |= O_EXCL;
  int fd = open(path.c_str(), flags, static_cast<mode_t>(FLAGS_logfile_mode));
  if (fd == -1) return false;
  fcntl(fd, F_SETFD, FD_CLOEXEC);

  // Another process writing the same file would interleave lines with ours.
  struct flock lock;
  memset(&lock, 0, sizeof(lock));
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (fcntl(fd, F_SETLK, &lock) == -1) {
    int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }

  if (!file_.Attach(fd)) {
    int saved = errno;
    if (FLAGS_timestamp_in_logfile_name) platform::Unlink(path.c_str());
    errno = saved;
    return false;
  }
  has_file_.store(true, std::memory_order_relaxed);
  return true;
}

void LogFileObject::RefreshLinks(const std::string& path) {
  if (symlink_basename_.empty()) return;
  const std::string dir = DirectoryPart(base_filename_);
  const std::string link_name = symlink_basename_ + "." + LogSeverityNames[severity_];
  // A link beside the date directories reaches the file by a relative
  // path when the directory itself is relative, so it works from anywhere.
  std::string target = path;
  if (path[0] != '/') target = path.substr(dir.size());
  ReplaceLink(target, dir + link_name);

  if (!FLAGS_log_link.empty()) {
    std::string absolute = path;
    if (path[0] != '/') {
      char cwd[4096];
      if (getcwd(cwd, sizeof(cwd)) != nullptr) absolute = std::string(cwd) + "/" + path;
    }
    ReplaceLink(absolute, FLAGS_log_link + "/" + link_name);
  }
}

bool LogFileObject::OpenDatedLogFile(const std::string& time_part) {
  std::string name = base_filename_ + filename_extension_;
  if (FLAGS_timestamp_in_logfile_name) {
    name += time_part;
  } else {
    printf("timestamp in logfile name is null\n");
  }
  const std::string dir = DirectoryPart(base_filename_);
  const std::string date_dir = dir + time_part.substr(0, 8);
  const std::string stem = date_dir + "/" + name.substr(dir.size());
  if (!IsDirectory(date_dir)) platform::Mkdir(date_dir.c_str(), 0775);

  std::string path = stem + ".log";
  bool opened = OpenLogFileAt(path);
  // The date directory can vanish between the mkdir and the open (another
  // process's cleaner removes it while it is still empty, or the mkdir
  // itself failed for a moment): make it again rather than drop the next
  // 31 lines.
  for (int attempt = 0; !opened && errno == ENOENT && attempt < kDateDirAttempts; ++attempt) {
    platform::Mkdir(date_dir.c_str(), 0775);
    opened = OpenLogFileAt(path);
  }
  // With the time in the name, the name of a second that already had a
  // file is taken: number the extra files instead of dropping lines.
  for (int sequence = 1; !opened && errno == EEXIST && FLAGS_timestamp_in_logfile_name &&
                         sequence <= kMaxSequenceInOneSecond;
       ++sequence) {
    path = stem + "-" + std::to_string(sequence) + ".log";
    opened = OpenLogFileAt(path);
  }
  if (!opened) return false;
  file_pid_ = GetMainThreadPid();
  RefreshLinks(path);
  return true;
}

bool LogFileObject::ShouldRotate(double now) {
  const uint32_t limit = FLAGS_max_log_size >= 2 ? static_cast<uint32_t>(FLAGS_max_log_size) : 1;
  if ((file_length_ >> 20) >= limit) return true;
  // Every object starts its own file in a forked child, not only the first
  // one to notice the new pid.
  if (PidHasChanged() || (file_.is_open() && file_pid_ != GetMainThreadPid())) return true;

  // The date of this second comes formatted with its breakdown, shared
  // with the line prefix: no localtime_r or formatting per line.
  const char* current =
      internal::BreakDownSecond(static_cast<time_t>(now)).date_dir;
  if (last_date_dir_name_[0] == '\0') {
    snprintf(last_date_dir_name_, sizeof(last_date_dir_name_), "%s", current);
    printf("gLastDateDirName is empty currentDateDirName:%s\n", current);
    return false;
  }
  if (strcmp(last_date_dir_name_, current) == 0) return false;
  printf("date changed. gLastDateDirName:%s currentDateDirName:%s\n", last_date_dir_name_,
         current);
  snprintf(last_date_dir_name_, sizeof(last_date_dir_name_), "%s", current);
  return true;
}

void LogFileObject::Rotate() {
  CloseFile();
  // Files of default naming live in shared directories and are never
  // named with this program's type prefixes: nothing there to re-arrange.
  if (base_filename_selected_) {
    re_arrange_log_file(DirectoryPart(base_filename_),
                        base_filename_.find("trace") != std::string::npos ? trace : common);
  }
  // After re-arrangement, so files just moved into date directories are
  // judged too, and before the next open, so the new file is never a
  // candidate.
  if (IsLogCleanerEnabled()) RunLogCleaner(base_filename_selected_, base_filename_);

  bytes_since_flush_ = 0;
  file_length_ = 0;
  rollover_attempt_ = kRolloverAttemptFrequency - 1;
}

bool LogFileObject::WriteHeader(const struct ::tm& tm_time) {
  char buf[512];
  std::string header;
  snprintf(buf, sizeof(buf), "Log file created at: %d/%02d/%02d %02d:%02d:%02d%s\n",
           tm_time.tm_year + 1900, tm_time.tm_mon + 1, tm_time.tm_mday, tm_time.tm_hour,
           tm_time.tm_min, tm_time.tm_sec, FLAGS_log_utc_time ? " UTC" : "");
  header += buf;
  header += "Running on machine: " + LogDestination::hostname() + "\n";
  header += "Client version: " LIBLOG_CLIENT_VERSION "\n";
  snprintf(buf, sizeof(buf), "Limit total size: %d\n",
           FLAGS_total_log_limit < 0 ? 0 : FLAGS_total_log_limit);
  header += buf;
  snprintf(buf, sizeof(buf), "Limit overdue days: %d\n", GetLogCleanerOverdueDays());
  header += buf;
  snprintf(buf, sizeof(buf), "Limit single file size: %d\n",
           FLAGS_max_log_size < 2 ? 1 : FLAGS_max_log_size);
  header += buf;
  if (!gApplicationFingerprint.empty()) {
    header += "Application fingerprint: " + gApplicationFingerprint + "\n";
  }
  const int64_t running = static_cast<int64_t>(WallTime_Now() - start_time_);
  snprintf(buf, sizeof(buf), "Running duration (h:mm:ss): %d:%02d:%02d\n",
           static_cast<int>(running / 3600), static_cast<int>(running / 60 % 60),
           static_cast<int>(running % 60));
  header += buf;
  header += "Log line format: mm-dd hh:mm:ss.uuuuuu pid threadid [IWEF] file:line] msg\n";

  if (platform::WriteStream(header.data(), header.size(), &file_) < header.size()) {
    AbandonFile();
    return false;
  }
  file_length_ += static_cast<uint32_t>(header.size());
  bytes_since_flush_ += static_cast<uint32_t>(header.size());
  return true;
}

void LogFileObject::AbandonFile() {
  // What the stream took of the last write stays as the file's last
  // bytes; the next line starts a new file at once instead of following a
  // torn line.
  CloseFile();
  file_length_ = 0;
  bytes_since_flush_ = 0;
  rollover_attempt_ = kRolloverAttemptFrequency - 1;
}

void LogFileObject::Write(bool force_flush, time_t timestamp, const char* message,
                          int message_len) {
  platform::FutexLockGuard l(&lock_);
  WriteLocked(force_flush, timestamp, message, message_len, CycleClock_Now());
}

int64_t LogFileObject::WriteLineThenFlush(bool force_flush, time_t timestamp, const char* message,
                                          int message_len, int64_t now_usec,
                                          int preserved_errno) {
  platform::FutexLockGuard l(&lock_);
  now_usec = WriteLocked(force_flush, timestamp, message, message_len, now_usec);
  if (preserved_errno != 0) errno = preserved_errno;
  FlushAt(now_usec);
  return now_usec;
}

// The clock read once serves the rotation test, the disk-full retry and
// the flush test; an open (with its re-arrangement and cleaner work) takes
// long enough to read it again after it.
int64_t LogFileObject::WriteLocked(bool force_flush, time_t timestamp, const char* message,
                                   int message_len, int64_t now_usec) {
  // A chosen but empty name: this destination writes nothing.
  if (base_filename_selected_ && base_filename_.empty()) return now_usec;

  if (ShouldRotate(static_cast<double>(now_usec) * 0.000001)) Rotate();

  if (!file_.is_open()) {
    if (++rollover_attempt_ != kRolloverAttemptFrequency) return now_usec;
    rollover_attempt_ = 0;

    struct tm tm_time;
    BreakDownTime(timestamp, &tm_time);
    char time_pid[64];
    snprintf(time_pid, sizeof(time_pid), "%04d%02d%02d-%02d%02d%02d.%d", tm_time.tm_year + 1900,
             tm_time.tm_mon + 1, tm_time.tm_mday, tm_time.tm_hour, tm_time.tm_min,
             tm_time.tm_sec, GetMainThreadPid());
    const std::string time_pid_string = time_pid;

    if (base_filename_selected_) {
      if (!OpenDatedLogFile(time_pid_string)) {
        perror("Could not create log file");
        fprintf(stderr, "COULD NOT CREATE LOGFILE '%s'!\n", time_pid_string.c_str());
        return now_usec;
      }
    } else {
      const std::string& user = MyUserName();
      const std::string stem = std::string(ProgramInvocationShortName()) + "." + NodeName() +
                               "." + (user.empty() ? "invalid-user" : user) + ".log." +
                               LogSeverityNames[severity_] + ".";
      bool success = false;
      for (const std::string& dir : GetLoggingDirectories()) {
        base_filename_ = dir;
        if (base_filename_.empty() || base_filename_.back() != '/') base_filename_ += "/";
        base_filename_ += stem;
        if (OpenDatedLogFile(time_pid_string)) {
          success = true;
          break;
        }
      }
      if (!success) {
        perror("Could not create logging file");
        fprintf(stderr, "COULD NOT CREATE A LOGGINGFILE %s!", time_pid_string.c_str());
        return now_usec;
      }
    }
    now_usec = CycleClock_Now();
    if (!WriteHeader(tm_time)) return now_usec;
  }

  const int64_t next_flush = next_flush_time_.load(std::memory_order_relaxed);
  if (gStopWritingForFullDisk) {
    // Try again once the flush interval has passed: space may be back.
    if (now_usec >= next_flush) gStopWritingForFullDisk = false;
    return now_usec;
  }
  errno = 0;
  const size_t written =
      platform::WriteStream(message, static_cast<size_t>(message_len), &file_);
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

}  // namespace logcore
