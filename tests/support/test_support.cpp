/*
 * Fixtures and helpers that tests share: scratch directories, captured descriptors, file and
 * archive listings, local dates, regular expressions and sanitizer settings. The small helpers
 * build on one another: listings go through Collect, today's date goes through NoonToday and
 * DateDaysBefore, and LineHolding searches what ReadFile and SplitLines give it. Lookups mostly
 * report trouble as an empty or zero result, while failed setup and bad patterns are recorded as
 * gtest failures. CapturedFd and LeaveFaultSignalsToTheLibrary change state of the whole process,
 * its descriptors and its environment.
 */
#include "support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {
namespace {

// Children go before their directory, since rmdir takes only an empty one. lstat looks at a
// symbolic link itself, so a link to a directory is unlinked and its target stays as it was.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* dir = opendir(path.c_str())) {
      while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        RemoveTree(path + "/" + entry->d_name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Appends regular files as paths relative to root: with rel "a", the entry "x.log" becomes
// "a/x.log". Symbolic links are neither listed nor followed, so a link back up the tree cannot
// cause a loop.
void Collect(const std::string& root, const std::string& rel, std::vector<std::string>* out) {
  DIR* dir = opendir((root + (rel.empty() ? "" : "/" + rel)).c_str());
  if (dir == nullptr) return;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    std::string child = rel.empty() ? entry->d_name : rel + "/" + entry->d_name;
    struct stat st;
    if (lstat((root + "/" + child).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Collect(root, child, out);
    } else if (S_ISREG(st.st_mode)) {
      out->push_back(child);
    }
  }
  closedir(dir);
}

}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/liblog-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed: " << strerror(errno);
  }
  path_ = buf.data();
}

TempDir::~TempDir() { RemoveTree(path_); }

// Redirects the descriptor itself, not the stdio stream, so direct write calls and children that
// inherit it are captured too. The flushes send text buffered earlier to the old destination, not
// into the capture.
CapturedFd::CapturedFd(int fd) : fd_(fd) {
  fflush(stdout);
  fflush(stderr);
  // The file is unlinked at once and read back through its descriptor, so
  // nothing is left behind even when the process ends while capturing. (Not
  // under TMPDIR: tests point that at directories that do not exist.)
  char name[] = "/tmp/liblog-capture-XXXXXX";
  file_fd_ = mkstemp(name);
  if (file_fd_ < 0) {
    ADD_FAILURE() << "mkstemp failed: " << strerror(errno);
    return;
  }
  unlink(name);
  saved_ = dup(fd_);
  dup2(file_fd_, fd_);
}

CapturedFd::~CapturedFd() { Stop(); }

// Restores the descriptor and returns what was written meanwhile. saved_ becomes -1 after that, so
// a later call, the destructor's included, returns the same text and leaves the descriptors alone.
std::string CapturedFd::Stop() {
  if (saved_ < 0) return text_;
  // Buffered text has to reach the file before fd_ points back at its old destination.
  fflush(stdout);
  fflush(stderr);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
  char buf[4096];
  ssize_t n;
  off_t at = 0;
  // Duplicated descriptors share one file offset, which the captured writes have left at the end;
  // pread with its own position starts from the beginning.
  while ((n = pread(file_fd_, buf, sizeof(buf), at)) > 0) {
    text_.append(buf, static_cast<size_t>(n));
    at += n;
  }
  close(file_fd_);
  file_fd_ = -1;
  return text_;
}

// Checks the condition before the deadline, so it is tested at least once even with 0 seconds, and
// once more after the last sleep. The steady clock keeps changes of the wall clock out of the
// wait.
bool WaitFor(const std::function<bool()>& condition, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A file that cannot be opened gives "", the same as an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// lstat makes a dangling symbolic link count as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A failed ASSERT returns from this function only; the calling test goes on.
void MakeDir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  // readdir gives no particular order; sorting makes results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ListFilesRecursive(const std::string& dir) {
  std::vector<std::string> out;
  Collect(dir, "", &out);
  std::sort(out.begin(), out.end());
  return out;
}

// A final newline adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives "a", "",
// "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Noon leaves room on both sides: stepping back whole 86400-second days across a clock change
// moves the hour by one or so, not the date.
long NoonToday() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  local.tm_hour = 12;
  local.tm_min = 0;
  local.tm_sec = 0;
  return static_cast<long>(mktime(&local));
}

std::string DateDaysAgo(int days) { return DateDaysBefore(NoonToday(), days); }

// With noon passed in, several dates can come from one reading of the clock and stay consistent
// across midnight.
std::string DateDaysBefore(long noon, int days) {
  time_t t = static_cast<time_t>(noon - days * 86400L);
  struct tm local;
  localtime_r(&t, &local);
  char date[16];
  strftime(date, sizeof(date), "%Y%m%d", &local);
  return date;
}

std::string Today() { return DateDaysAgo(0); }

// Accepts both dates when midnight passes between taking before and this check.
bool TodaySince(const std::string& before, const std::string& day) {
  return day == before || day == Today();
}

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime work out whether daylight saving time applies at that date.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// True from 23:40:00 to 00:10:59 local time.
bool InQuietWindowNow() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  return (local.tm_hour == 23 && local.tm_min >= 40) || (local.tm_hour == 0 && local.tm_min <= 10);
}

// An archive that cannot be opened gives an empty set, and an entry whose details cannot be read
// ends the listing with the names so far.
std::set<std::string> ArchiveEntries(const std::string& path) {
  std::set<std::string> names;
  unzFile zip = unzOpen(path.c_str());
  if (zip == nullptr) return names;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[512];
    unz_file_info info;
    if (unzGetCurrentFileInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) {
      break;
    }
    names.insert(name);
  }
  unzClose(zip);
  return names;
}

bool SetAgeInDays(const std::string& path, int days) {
  struct timeval times[2];
  // The extra minute puts the file clearly past the limit: days = 1 gives an age of 86460 seconds.
  times[0].tv_sec = times[1].tv_sec = time(nullptr) - days * 86400L - 60;
  times[0].tv_usec = times[1].tv_usec = 0;
  return utimes(path.c_str(), times) == 0;
}

// Starts no process: with a pid_max of 32768 the highest pid is 32767, and 32768 is returned.
int EndedPid() {
  // The kernel hands out pids below pid_max only; the pid of a child that
  // has ended would come round again once the pids wrap, and another
  // process could hold it while the test runs.
  long pid_max = 0;
  std::ifstream in("/proc/sys/kernel/pid_max");
  in >> pid_max;
  return static_cast<int>(in && pid_max > 1 ? pid_max : 4194304L);  // the kernel's own limit
}

// Searches anywhere in text unless the pattern has anchors. On a match groups gets 8 entries, the
// whole match first, with "" for groups that are absent or took no part; without a match it is
// left alone.
bool Matches(const std::string& text, const std::string& pattern,
             std::vector<std::string>* groups) {
  regex_t re;
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED) != 0) {
    ADD_FAILURE() << "bad pattern " << pattern;
    return false;
  }
  regmatch_t m[8];
  const bool matched = regexec(&re, text.c_str(), 8, m, 0) == 0;
  regfree(&re);
  if (matched && groups != nullptr) {
    groups->clear();
    for (const regmatch_t& g : m) {
      groups->push_back(g.rm_so < 0 ? std::string() : text.substr(g.rm_so, g.rm_eo - g.rm_so));
    }
  }
  return matched;
}

bool FullMatch(const std::string& text, const std::string& pattern,
               std::vector<std::string>* groups) {
  // In a group of its own, so that the anchors hold for every alternative.
  regex_t re;
  if (regcomp(&re, ("^(" + pattern + ")$").c_str(), REG_EXTENDED) != 0) {
    ADD_FAILURE() << "bad pattern " << pattern;
    return false;
  }
  // Sized from the pattern, so there is no fixed limit on groups as in Matches.
  std::vector<regmatch_t> m(re.re_nsub + 1);
  const bool matched = regexec(&re, text.c_str(), m.size(), m.data(), 0) == 0;
  regfree(&re);
  if (matched && groups != nullptr) {
    groups->assign(1, text);
    // m[1] is the added outer group, so the pattern's own groups start at m[2] and land from
    // groups[1] on. For "(a)(b)", m has 4 entries and groups 3.
    for (size_t i = 2; i < m.size(); ++i) {
      groups->push_back(m[i].rm_so < 0 ? std::string()
                                       : text.substr(m[i].rm_so, m[i].rm_eo - m[i].rm_so));
    }
  }
  return matched;
}

// Collects standard output only; the command's standard error goes where the test's goes, and its
// exit status is dropped.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Counts lines from 1, which leaves 0 to mean that no line holds the marker.
int LineHolding(const std::string& path, const std::string& marker) {
  std::vector<std::string> lines = SplitLines(ReadFile(path));
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(marker) != std::string::npos) return static_cast<int>(i) + 1;
  return 0;
}

void LeaveFaultSignalsToTheLibrary() {
  for (const char* var : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* given = getenv(var);
    // Later settings win in these option lists, so appending overrides the same flags given
    // earlier and keeps the rest. Runtimes read the variables at startup, so this reaches programs
    // started afterwards, not the current process.
    const std::string options = std::string(given != nullptr ? given : "") +
                                ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
    setenv(var, options.c_str(), 1);
  }
}

}  // namespace testsupport

// The sanitizers' runtimes install handlers for SIGSEGV, SIGBUS and SIGFPE
// when the process starts, before any test sets the library up. The
// library keeps a host's earlier handlers and calls them after its crash
// file, and the sanitizer's then ends the process with an exit status, not
// by the signal: a test process is to be a host without handlers of its
// own, so the runtime leaves these signals alone. Weak, so that a test with
// options of its own (printf_format_test) keeps them.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((weak)) const char* __asan_default_options() {
  // The runtime applies these defaults before ASAN_OPTIONS, so the environment can still override
  // them.
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
}
#endif
#if defined(__SANITIZE_THREAD__)
// The same defaults for ThreadSanitizer, which TSAN_OPTIONS can override.
extern "C" __attribute__((weak)) const char* __tsan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
}
#endif
