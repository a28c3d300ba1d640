// Helpers shared by the tests: temporary directories, captured standard
// streams, file reading, dates and matching. Scenarios in a child process
// are in child_process.h, included here since most tests need both.
#ifndef LIBLOG_TESTS_SUPPORT_TEST_SUPPORT_H
#define LIBLOG_TESTS_SUPPORT_TEST_SUPPORT_H

#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Redirects file descriptor fd (1 or 2) into a file until Stop() or the
// destructor; stdio buffers are flushed at both ends.
class CapturedFd {
 public:
  explicit CapturedFd(int fd);
  ~CapturedFd();
  std::string Stop();  // returns everything written while captured

 private:
  int fd_;
  int saved_ = -1;
  int file_fd_ = -1;
  std::string text_;
};

// Polls until condition holds; false when it still does not after
// seconds, a bound that only guards against a hang (the test's own time
// limit is ten minutes), never a measure of how long it may take.
bool WaitFor(const std::function<bool()>& condition, int seconds = 240);

// For a child about to exec a program built with a sanitizer: its
// runtime would install handlers for SIGSEGV, SIGBUS and SIGFPE at start,
// which the library then calls after its crash file, and they end the
// process with an exit status instead of the signal. Adds the options that
// leave these signals alone to ASAN_OPTIONS and TSAN_OPTIONS.
void LeaveFaultSignalsToTheLibrary();

std::string ReadFile(const std::string& path);
// Runs command through the shell; its standard output.
std::string Capture(const std::string& command);
// The number (1-based) of the first line of the file at path that holds
// marker, 0 if none: how tests name a line of a source they compiled.
int LineHolding(const std::string& path, const std::string& marker);
void WriteFile(const std::string& path, const std::string& content);
// Whether path names something, itself: a link counts whatever it points to.
bool Exists(const std::string& path);
// Makes the directory path (mode 0755); a test failure when that fails.
void MakeDir(const std::string& path);
// Names in dir (not "." or ".."), sorted; empty when dir cannot be read.
std::vector<std::string> ListDir(const std::string& dir);
// Every regular file below dir, as paths relative to dir, sorted.
std::vector<std::string> ListFilesRecursive(const std::string& dir);
std::vector<std::string> SplitLines(const std::string& text);

// Noon of today in local time, a clock that keeps date rules away from
// midnight; DateDaysAgo(n) is the YYYYMMDD name of n days before it.
long NoonToday();
std::string DateDaysAgo(int days);
// The same for a noon read once: a test whose clock is that noon keeps to
// one day however long it runs.
std::string DateDaysBefore(long noon, int days);
// Today's date as YYYYMMDD (local time).
std::string Today();
// Whether day is the date that Today() gave as before or gives now: what
// the library did in between may fall on either side of a midnight.
bool TodaySince(const std::string& before, const std::string& day);
// The local time given by its fields, as mktime reads them (the zone's
// rules decide daylight saving).
time_t LocalTime(int year, int month, int day, int hour, int minute, int second = 0);
// True from 23:40 to 00:10 local time: the compression pass on the real
// clock archives nothing from 23:50 by design, and a test that starts ten
// minutes before may get there. A test that starts outside reads today's
// date once and ends long before midnight.
bool InQuietWindowNow();
// The entry names of the zip archive at path; empty when it cannot be read.
std::set<std::string> ArchiveEntries(const std::string& path);
// Sets path's access and modification times to days days (and a minute)
// ago; false when that fails.
bool SetAgeInDays(const std::string& path, int days);

// A pid no process holds or can be given while the test runs: a writer no
// longer running.
int EndedPid();

// Whether text contains a match of the POSIX extended regular expression
// pattern; groups receives the whole match and up to seven submatches. A
// pattern that does not compile is a test failure.
bool Matches(const std::string& text, const std::string& pattern,
             std::vector<std::string>* groups = nullptr);
// Whether the whole of text matches pattern; groups receives the whole
// text and then each parenthesised group of pattern, one entry per group.
bool FullMatch(const std::string& text, const std::string& pattern,
               std::vector<std::string>* groups = nullptr);

}  // namespace testsupport

#endif  // LIBLOG_TESTS_SUPPORT_TEST_SUPPORT_H
