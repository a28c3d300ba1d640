// The compression pass over a log directory, and how a directory asks for it.
#include "housekeeping/compress_thread.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "housekeeping/compress_dir_internal.h"
#include "housekeeping/housekeeping_thread.h"
#include "housekeeping/retention.h"
#include "platform/diagnostic_output.h"
#include "platform/directory.h"
#include "platform/file_lock.h"
#include "platform/file_ops.h"
#include "vostel/archive.h"

namespace archive {

namespace {

// Lives in the log directory so that every process sharing the directory
// sees the same lock. flock locks belong to the open file, so two threads of
// one process exclude each other as well as two processes do.
constexpr char kLockFileName[] = ".compress.lock";

class PassLock {
 public:
  explicit PassLock(const std::string& log_dir) {
    fd_ = platform::Open((log_dir + kLockFileName).c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ >= 0 && platform::Flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      platform::Close(fd_);
      fd_ = -1;
    }
  }
  ~PassLock() {
    if (fd_ >= 0) platform::Close(fd_);  // releases the lock
  }
  PassLock(const PassLock&) = delete;
  PassLock& operator=(const PassLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

int Digits(const char* text, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// Around midnight a process may still be writing into the day that has
// just ended, so the pass keeps away from 23:50 to 00:10.
bool InQuietWindow(const struct tm& now) {
  return (now.tm_hour == 23 && now.tm_min >= 50) || (now.tm_hour == 0 && now.tm_min <= 10);
}

bool DatedBeforeToday(const char* name, const struct tm& now) {
  int year = Digits(name, 4), month = Digits(name + 4, 2), day = Digits(name + 6, 2);
  int this_year = now.tm_year + 1900, this_month = now.tm_mon + 1;
  if (year != this_year) return year < this_year;
  if (month != this_month) return month < this_month;
  return day < now.tm_mday;
}

}  // namespace

bool RunCompressionPass(std::string log_dir, Clock now) {
  // "" or "/" would be the whole file system.
  if (log_dir.empty() || log_dir.find_first_not_of('/') == std::string::npos) return false;
  if (log_dir.back() != '/') log_dir += '/';
  platform::DirectoryListing listing(log_dir.c_str());
  if (!listing.is_open()) return false;
  PassLock lock(log_dir);
  if (!lock.held()) return false;
  // One time base for the day and the quiet window: the one the file and
  // directory names are written in.
  time_t seconds = now != nullptr ? now() : time(nullptr);
  struct tm today;
  memset(&today, 0, sizeof(today));
  logcore::retention::BreakDown(seconds, &today);
  const bool quiet = InQuietWindow(today);
  while (const char* name = listing.Next()) {
    // At exit the pass ends between directories.
    if (logcore::housekeeping::ExitBegun()) break;
    std::string path = log_dir + name;
    struct stat st;
    if (platform::Lstat(path.c_str(), &st) != 0) continue;
    // A temporary of a pass whose process has ended was never finished.
    if (S_ISREG(st.st_mode) && logcore::retention::IsArchiveTemporaryName(name) &&
        !logcore::retention::ArchiveTemporaryIsLive(name)) {
      platform::Unlink(path.c_str());
      continue;
    }
    // Links are left alone: one named like a date directory could point
    // anywhere, and archiving or deleting through it would reach files
    // outside the log directory.
    if (!S_ISDIR(st.st_mode)) continue;
    // Only date directories are the library's; "backup" beside
    // "backup.zip" is the host's, whatever lies next to it.
    if (!logcore::retention::IsDateDirName(name)) {
      platform::PrintNotice("format is wrong, compress failed, d_name is %s\n", name);
      continue;
    }
    // Today, a day to come, and any day around midnight may still be
    // written: never touched.
    if (quiet || !DatedBeforeToday(name, today)) continue;
    struct stat archive;
    if (platform::Lstat((path + ".zip").c_str(), &archive) == 0) {
      // Archived before, by this library or by hand: the directory goes
      // only when that archive can be read and holds every file now in
      // it, byte for byte. Otherwise both stay for the host to look at.
      DirectoryContents contents;
      if (S_ISREG(archive.st_mode) && CollectDirectory(path, &contents) &&
          ArchiveHoldsEveryFile(path + ".zip", contents)) {
        RemoveArchived(path, contents);
      }
      continue;
    }
    compressDir(path);
  }
  return true;
}

bool StartCompressionThread(const char* log_dir) {
  if (log_dir == nullptr || log_dir[0] == '\0') return false;
  try {
    std::string dir(log_dir);
    if (dir.back() != '/') dir += '/';
    // The process's housekeeping thread runs the passes, between the
    // tidying that rotations ask for.
    return logcore::housekeeping::AddArchivedDirectory(dir);
  } catch (...) {
    // Out of memory: logging goes on without archiving, never ends the host.
    return false;
  }
}

}  // namespace archive
