// The log cleaner: removes overdue entries of a log directory and, oldest
// first, what exceeds the total size limit, then the directories that have
// become empty.
#include "logcore/log_cleaner.h"

#include "housekeeping/log_cleaner_internal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "housekeeping/housekeeping_thread.h"
#include "housekeeping/retention.h"
#include "logcore/flags.h"
#include "logcore/logging_directories.h"
#include "logcore/utilities.h"
#include "platform/diagnostic_output.h"
#include "platform/directory.h"
#include "platform/file_lock.h"
#include "platform/file_ops.h"
#include "platform/platform.h"
#include "vostel/archive.h"

namespace logcore {

namespace {

// Constant-initialised, so they hold their defaults before any code of the
// library runs, whatever order the translation units are initialised in.
// Written at set-up and read at rotations on other threads: relaxed atomics
// keep that free of data races without adding a lock.
std::atomic<bool> gCleanerEnabled{false};
std::atomic<int> gOverdueDays{7};

constexpr int64_t kSecondsPerDay = 86400;

struct KeptEntry {
  std::string path;
  int64_t age;   // seconds since last modification
  int64_t size;  // bytes
  std::string name;
  bool may_be_live;  // a file of a date directory, not an archive
};

bool IsRegularFileNoFollow(const std::string& path) {
  struct stat st;
  return platform::Lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether a live process may still write the file: someone holds a lock on
// it (an open-file-description query sees this process's own locks too),
// or the process its name carries still runs. Removing such a file frees
// no space and loses every line its writer adds later.
bool HeldByLiveProcess(const std::string& path, const char* name) {
  int fd = platform::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd >= 0) {
    const bool locked = platform::WholeFileLocked(fd);
    platform::Close(fd);
    if (locked) return true;
  }
  const int pid = retention::WriterPidOfName(name);
  if (pid <= 0 || pid == GetMainThreadPid()) return false;
  // When the process table cannot be read the writer may still run.
  return platform::LookUpProcess(pid) != platform::ProcessListing::kNotListed;
}

// One pass over one directory. Sizes, totals and ages are 64-bit so that
// large limits and directories of several gigabytes compare as they are.
//
// A pass either owns the directory (a chosen log directory: everything in
// its date directories and every archive beside them is ours) or shares it
// (a temporary directory or the current one). A shared directory is only
// searched for files of this program, named with own_prefix, inside date
// directories; archives and other programs' files are left alone there.
class CleanerPass {
 public:
  CleanerPass(std::string dir, bool shared, std::string own_prefix)
      : dir_(std::move(dir)), shared_(shared), own_prefix_(std::move(own_prefix)) {
    if (dir_.back() != '/') dir_ += '/';
    int64_t megabytes = std::max<int64_t>(FLAGS_total_log_limit, 0);
    limit_ = megabytes << 20;
    days_ = static_cast<unsigned>(gOverdueDays.load(std::memory_order_relaxed));
    today_ = retention::DateName(time(nullptr));
  }

  void Run() {
    FirstPass();
    if (stopped_) return;
    ApplySizeLimit();
    RemoveListed();
    RemoveEmptyDirectories();
  }

 private:
  void Examine(const std::string& path, const char* name, bool may_be_live) {
    if (IsOverdue(path, name, days_) && !(may_be_live && HeldByLiveProcess(path, name))) {
      removals_.push_back(path);
    } else {
      total_ += AddKept(path, may_be_live ? name : nullptr);
    }
  }

  // name: the entry's name when it may belong to a live writer (a log or
  // crash file), null for archives.
  int64_t AddKept(const std::string& path, const char* name) {
    struct stat st;
    if (platform::Lstat(path.c_str(), &st) != 0) return 0;
    double age = difftime(time(nullptr), st.st_mtime);
    int64_t size = static_cast<int64_t>(st.st_size);
    kept_.emplace(path, KeptEntry{path, static_cast<int64_t>(age), size,
                                  name != nullptr ? std::string(name) : std::string(),
                                  name != nullptr});
    return size;
  }

  // Only what the library makes is looked at: date directories (real ones,
  // never a link, through which the cleaner would delete files that live
  // outside the log directory), archives named after a date, and the
  // archiver's temporaries. Everything else under the root is the host's.
  void FirstPass() {
    platform::DirectoryListing listing(dir_.c_str());
    while (const char* name = listing.Next()) {
      // At exit the pass stops before it removes anything: what it has not
      // judged, the next pass does.
      if (housekeeping::StopRequested()) {
        stopped_ = true;
        return;
      }
      std::string path = dir_ + name;
      if (shared_) {
        if (retention::IsDateDirName(name) && platform::IsDirectory(path.c_str())) WalkDirectory(path);
        continue;
      }
      if (retention::IsArchiveName(name) && IsRegularFileNoFollow(path) && isZipFile(path)) {
        platform::PrintProgress("sub_filepath is %s, sub_ent->d_name is %s\n", path.c_str(), name);
        Examine(path, name, false);
      } else if (retention::IsArchiveTemporaryName(name) && IsRegularFileNoFollow(path)) {
        // Left by a pass whose process ended: never finished, never counted.
        if (!retention::ArchiveTemporaryIsLive(name)) abandoned_.push_back(path);
      } else if (retention::IsDateDirName(name) && platform::IsDirectory(path.c_str())) {
        WalkDirectory(path);
      }
    }
  }

  void WalkDirectory(const std::string& path) {
    platform::DirectoryListing listing(path.c_str());
    if (!listing.is_open()) return;
    int count = 0;
    while (const char* name = listing.Next()) {
      std::string child = path + "/" + name;
      ++count;
      if (shared_ && (strncmp(name, own_prefix_.c_str(), own_prefix_.size()) != 0 ||
                      !IsRegularFileNoFollow(child))) {
        continue;
      }
      // A link is removed by nothing: what it points to is not ours, and
      // the link itself frees nothing.
      if (!IsRegularFileNoFollow(child) && !platform::IsDirectory(child.c_str())) continue;
      platform::PrintProgress("!is_dir sub_filepath is %s, sub_ent->d_name is %s\n", child.c_str(), name);
      size_t before = removals_.size();
      Examine(child, name, true);
      if (removals_.size() != before) emptied_candidates_.insert(path);
    }
    // In a shared directory an empty date directory may be another
    // program's; only those that this pass empties go. A day that has not
    // ended yet is left: a writer may be about to open its first file there.
    if (count == 0 && !shared_ && IsPastDay(path)) {
      platform::PrintProgress("%s dir is empty\n", path.c_str());
      removals_.push_back(path);
    }
  }

  bool IsPastDay(const std::string& path) const {
    const std::string name = path.substr(path.rfind('/') + 1);
    return name < today_;
  }

  void ApplySizeLimit() {
    if (limit_ == 0 || total_ <= limit_) return;
    std::vector<KeptEntry> by_age;
    by_age.reserve(kept_.size());
    for (const auto& item : kept_) by_age.push_back(item.second);
    // Oldest first; the map's path order breaks ties, so a pass is repeatable.
    std::stable_sort(by_age.begin(), by_age.end(),
                     [](const KeptEntry& a, const KeptEntry& b) { return a.age > b.age; });
    for (size_t i = 0; i < by_age.size(); ++i) {
      const KeptEntry& entry = by_age[i];
      // A file still written goes on growing wherever it is listed: it is
      // counted, but never taken.
      if (entry.may_be_live && HeldByLiveProcess(entry.path, entry.name.c_str())) continue;
      removals_.push_back(entry.path);
      total_ -= entry.size;
      if (total_ < limit_) break;
    }
  }

  void RemoveListed() {
    for (const std::string& path : abandoned_) {
      platform::PrintProgress("remove file %s\n", path.c_str());
      platform::Unlink(path.c_str());
    }
    for (const std::string& path : removals_) {
      platform::PrintProgress("remove file %s\n", path.c_str());
      int result = platform::Remove(path.c_str());
      if (result < 0) platform::PrintError("remove file %s fail. ret:%d\n", path.c_str(), result);
    }
  }

  bool IsEmptyDirectory(const std::string& path) {
    platform::DirectoryListing listing(path.c_str());
    return listing.is_open() && listing.Next() == nullptr;
  }

  void RemoveEmptyDirectories() {
    std::vector<std::string> empty;
    if (shared_) {
      for (const std::string& path : emptied_candidates_) {
        if (platform::IsDirectory(path.c_str()) && IsPastDay(path) && IsEmptyDirectory(path)) {
          platform::PrintProgress("%s dir is empty\n", path.c_str());
          empty.push_back(path);
        }
      }
    } else {
      platform::DirectoryListing listing(dir_.c_str());
      if (!listing.is_open()) return;
      while (const char* name = listing.Next()) {
        std::string path = dir_ + name;
        if (retention::IsDateDirName(name) && platform::IsDirectory(path.c_str()) && IsPastDay(path) &&
            IsEmptyDirectory(path)) {
          platform::PrintProgress("%s dir is empty\n", path.c_str());
          empty.push_back(path);
        }
      }
    }
    for (const std::string& path : empty) {
      platform::PrintProgress("remove dir %s\n", path.c_str());
      platform::Unlink(path.c_str());
      platform::Remove(path.c_str());
    }
  }

  std::string dir_;
  const bool shared_;
  const std::string own_prefix_;
  int64_t limit_ = 0;
  int64_t total_ = 0;
  unsigned days_ = 0;
  std::map<std::string, KeptEntry> kept_;
  std::vector<std::string> removals_;
  std::vector<std::string> abandoned_;  // temporaries of ended archivers
  std::set<std::string> emptied_candidates_;
  std::string today_;  // YYYYMMDD in the time base of the file names
  bool stopped_ = false;
};

}  // namespace

void EnableLogCleaner(int overdue_days) {
  gOverdueDays.store(overdue_days, std::memory_order_relaxed);
  gCleanerEnabled.store(true, std::memory_order_relaxed);
}

void DisableLogCleaner() { gCleanerEnabled.store(false, std::memory_order_relaxed); }

bool IsLogCleanerEnabled() { return gCleanerEnabled.load(std::memory_order_relaxed); }

int GetLogCleanerOverdueDays() { return gOverdueDays.load(std::memory_order_relaxed); }

bool IsOverdue(const std::string& path, const char* name, unsigned days) {
  struct stat st;
  if (platform::Stat(path.c_str(), &st) != 0) return false;
  if (name == nullptr) name = "";
  platform::PrintProgress("fileName is %s\n", name);
  struct tm parsed;
  memset(&parsed, 0, sizeof(parsed));
  const char* rest = strptime(name, "%Y%m%d", &parsed);
  // Printed explicitly: handing a null pointer to %s is undefined.
  platform::PrintProgress("parseResult is %s\n", rest != nullptr ? rest : "(null)");
  time_t then = st.st_mtime;
  if (rest != nullptr) {
    parsed.tm_isdst = 0;
    // The date in a name is read in the time base that wrote it.
    time_t named = retention::StartOfNamedDay(&parsed);
    if (named != static_cast<time_t>(-1)) then = named;
  }
  double age = difftime(time(nullptr), then);
  platform::PrintProgress("difftime(current_time, last_modified_time) is %lld\n", static_cast<long long>(age));
  return age > static_cast<double>(days) * static_cast<double>(kSecondsPerDay);
}

std::vector<CleanerTarget> CleanerTargets(bool name_chosen, const std::string& base_filename) {
  std::vector<CleanerTarget> targets;
  size_t slash = base_filename.rfind('/');
  std::string stem = slash == std::string::npos ? base_filename : base_filename.substr(slash + 1);
  if (name_chosen && slash != std::string::npos) {
    targets.push_back(CleanerTarget{base_filename.substr(0, slash + 1), false, std::string()});
  } else if (!stem.empty()) {
    // No log directory of our own (default naming, or a bare stem that
    // lands in the current directory): these directories hold other
    // programs' files, so only this object's own log files are cleaned.
    std::vector<std::string> dirs;
    if (name_chosen) {
      dirs.push_back("./");
    } else {
      dirs = GetLoggingDirectories();
    }
    for (const std::string& dir : dirs) {
      if (!dir.empty()) targets.push_back(CleanerTarget{dir, true, stem});
    }
  }
  return targets;
}

void RunCleanerOn(const std::vector<CleanerTarget>& targets) {
  platform::PrintProgress("it has been rearraged, start cleaner\n");
  try {
    for (const CleanerTarget& target : targets) {
      CleanerPass(target.dir, target.shared, target.own_prefix).Run();
    }
  } catch (...) {
    // Out of memory mid-pass: cleaning waits for the next rotation.
  }
  platform::PrintProgress("end cleaner\n");
}

void RunLogCleaner(bool name_chosen, const std::string& base_filename) {
  std::vector<CleanerTarget> targets;
  try {
    targets = CleanerTargets(name_chosen, base_filename);
  } catch (...) {
    // Out of memory: the pass below cleans nothing this time.
  }
  RunCleanerOn(targets);
}

}  // namespace logcore
