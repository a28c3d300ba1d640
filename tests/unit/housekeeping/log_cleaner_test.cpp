// The log cleaner on real directory trees: overdue entries by modification
// time and by the date in their names, the size limit, what it must leave
// alone, its standard output, and directories it does not own.
#include "logcore/log_cleaner.h"
#include "housekeeping/log_cleaner_internal.h"
#include "housekeeping/housekeeping_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "logcore/flags.h"
#include "core/files/log_file_object.h"
#include "logcore/log_destination.h"
#include "support/test_support.h"
#include "vostel/archive.h"

namespace {

using logcore::EnableLogCleaner;
using logcore::IsOverdue;
using logcore::RunLogCleaner;
using testsupport::CapturedFd;
using testsupport::Exists;
using testsupport::ListDir;
using testsupport::ListFilesRecursive;
using testsupport::MakeDir;
using testsupport::ReadFile;
using testsupport::SplitLines;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr time_t kDay = 86400;

void SetAge(const std::string& path, time_t age) {
  time_t when = time(nullptr) - age;
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(lutimes(path.c_str(), times), 0) << path;
}

void MakeFile(const std::string& path, time_t age, const std::string& content = "log line\n") {
  WriteFile(path, content);
  SetAge(path, age);
}

// A file of the given size that takes no disk space.
void MakeSparseFile(const std::string& path, int64_t size, time_t age) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  close(fd);
  SetAge(path, age);
}

std::string DateName(time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  char name[16];
  strftime(name, sizeof(name), "%Y%m%d", &local);
  return name;
}

// A zip archive (the smallest there is) under the given name.
void MakeArchive(const std::string& path, time_t age) {
  MakeFile(path, age, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  ASSERT_TRUE(isZipFile(path));
}

// The cleaner reads these process-wide values; each test sets what it needs.
class LogCleanerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_limit_ = FLAGS_total_log_limit;
    FLAGS_total_log_limit = 0;
    EnableLogCleaner(7);
  }
  void TearDown() override {
    FLAGS_total_log_limit = saved_limit_;
    logcore::DisableLogCleaner();
  }

  // One pass over root as a file object with a chosen name would run it;
  // returns standard output.
  std::string Clean(const TempDir& root, std::string* err = nullptr) {
    CapturedFd out(1);
    CapturedFd error(2);
    RunLogCleaner(true, root.path() + "/common-app-");
    std::string text = error.Stop();
    if (err != nullptr) *err = text;
    return out.Stop();
  }

  int32_t saved_limit_ = 0;
};

TEST_F(LogCleanerTest, SwitchesAndOverdueDays) {
  EXPECT_TRUE(logcore::IsLogCleanerEnabled());
  EXPECT_EQ(logcore::GetLogCleanerOverdueDays(), 7);
  logcore::DisableLogCleaner();
  EXPECT_FALSE(logcore::IsLogCleanerEnabled());
  EXPECT_EQ(logcore::GetLogCleanerOverdueDays(), 7);
  EnableLogCleaner(3);
  EXPECT_TRUE(logcore::IsLogCleanerEnabled());
  EXPECT_EQ(logcore::GetLogCleanerOverdueDays(), 3);
}

TEST_F(LogCleanerTest, RemovesOverdueFilesThenTheirEmptiedDirectories) {
  TempDir root;
  const time_t started = time(nullptr);
  std::string old_dir = root / "20200101";
  MakeDir(old_dir);
  MakeFile(old_dir + "/common-app-1.log", 8 * kDay);
  MakeFile(old_dir + "/crash-1.txt", 9 * kDay);
  std::string live_dir = root / "20200102";
  MakeDir(live_dir);
  MakeFile(live_dir + "/common-app-2.log", 8 * kDay);
  MakeFile(live_dir + "/common-app-3.log", 6 * kDay);
  MakeDir(root / "20200103");  // empty when the pass reaches it
  // An overdue directory inside a date directory is examined like a file;
  // it still holds a file, so removing it fails and is reported.
  MakeDir(live_dir + "/sub");
  MakeFile(live_dir + "/sub/kept.log", 0);
  SetAge(live_dir + "/sub", 10 * kDay);

  std::string err;
  std::string out = Clean(root, &err);
  const time_t ended = time(nullptr);

  EXPECT_EQ(ListFilesRecursive(root.path()),
            (std::vector<std::string>{"20200102/common-app-3.log", "20200102/sub/kept.log"}));
  EXPECT_FALSE(Exists(old_dir));
  EXPECT_FALSE(Exists(root / "20200103"));

  std::vector<std::string> lines = SplitLines(out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "it has been rearraged, start cleaner");
  EXPECT_EQ(lines.back(), "end cleaner");
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("remove file " + old_dir + "/common-app-1.log"));
  EXPECT_TRUE(has("remove file " + old_dir + "/crash-1.txt"));
  EXPECT_TRUE(has("remove file " + live_dir + "/common-app-2.log"));
  EXPECT_TRUE(has(root / "20200103 dir is empty"));
  EXPECT_TRUE(has("remove file " + root / "20200103"));
  EXPECT_TRUE(has(old_dir + " dir is empty"));
  EXPECT_TRUE(has("remove dir " + old_dir));
  EXPECT_FALSE(has("remove dir " + live_dir));
  EXPECT_TRUE(has("remove file " + live_dir + "/sub"));
  EXPECT_EQ(err, "remove file " + live_dir + "/sub fail. ret:-1\n");

  // The walk line of one entry, then the lines of its age test.
  std::string examined = "!is_dir sub_filepath is " + live_dir +
                         "/common-app-3.log, sub_ent->d_name is common-app-3.log\n"
                         "fileName is common-app-3.log\nparseResult is (null)\n"
                         "difftime(current_time, last_modified_time) is ";
  // The age is the set-up's plus the seconds the clock ticked since.
  const size_t at = out.find(examined);
  ASSERT_NE(at, std::string::npos) << out;
  const long long age = std::atoll(out.c_str() + at + examined.size());
  EXPECT_GE(age, 6 * kDay) << out;
  EXPECT_LE(age, 6 * kDay + (ended - started)) << out;
}

TEST_F(LogCleanerTest, ArchivesAreAgedByTheDateInTheirName) {
  TempDir root;
  time_t now = time(nullptr);
  std::string old_name = DateName(now - 10 * kDay) + ".zip";
  std::string recent_name = DateName(now - 1 * kDay) + ".zip";
  MakeArchive(root / old_name, 0);              // recently written, named long ago
  MakeArchive(root / recent_name, 30 * kDay);  // written long ago, named recently
  MakeFile(root / "notes.zip", 30 * kDay, "PK not really");  // too short to be an archive

  std::string out = Clean(root);

  EXPECT_EQ(ListDir(root.path()), (std::vector<std::string>{recent_name, "notes.zip"}));
  EXPECT_NE(out.find("remove file " + root / old_name + "\n"), std::string::npos);
  EXPECT_NE(out.find("sub_filepath is " + root / recent_name + ", sub_ent->d_name is " +
                     recent_name + "\nfileName is " + recent_name + "\nparseResult is .zip\n"),
            std::string::npos)
      << out;
}

// A second makes the difference between kept and overdue; the pass is
// repeated should the clock tick while the test sets it up.
TEST_F(LogCleanerTest, ExactlyTheLimitIsNotOverdue) {
  struct Case {
    unsigned days;
    time_t age;
    bool overdue;
  } cases[] = {
      {7, 7 * kDay, false}, {7, 7 * kDay + 1, true}, {0, 0, false}, {0, 10, true},
      {30000, 1000 * kDay, false},  // more days than 32 bits of seconds hold
  };
  TempDir root;
  for (const Case& c : cases) {
    SCOPED_TRACE("days " + std::to_string(c.days) + " age " + std::to_string(c.age));
    std::string path = root / "common-app.log";
    bool overdue;
    time_t before, after;
    do {
      before = time(nullptr);
      MakeFile(path, c.age);
      CapturedFd out(1);
      overdue = IsOverdue(path, "common-app.log", c.days);
      after = time(nullptr);
    } while (before != after);
    EXPECT_EQ(overdue, c.overdue);
  }
  EXPECT_FALSE(IsOverdue(root / "missing", "20000101", 7));
}

TEST_F(LogCleanerTest, DatePrefixDecidesTheAgeOfAnyEntry) {
  TempDir root;
  time_t now = time(nullptr);
  struct Case {
    std::string name;
    bool overdue;
  } cases[] = {
      {DateName(now - 10 * kDay) + ".zip", true},
      {DateName(now - 10 * kDay) + "-crash.txt", true},
      {DateName(now + 3 * kDay), false},
      {"2025030", false},    // seven digits: no date, so the (fresh) file time counts
      {"2025030a", false},
      {"crash.txt", false},
  };
  for (const Case& c : cases) {
    MakeFile(root / c.name, 0);
    CapturedFd out(1);
    EXPECT_EQ(IsOverdue(root / c.name, c.name.c_str(), 7), c.overdue) << c.name;
  }
}

TEST_F(LogCleanerTest, SizeLimitRemovesOldestFirstUntilBelowIt) {
  struct Case {
    int32_t limit_mb;
    std::vector<std::string> kept;
  } cases[] = {
      {1, {"20200102/c.log", "20200102/d.log", "20200102/e.log"}},
      {0, {"20200101/a.log", "20200101/b.log", "20200102/c.log", "20200102/d.log",
           "20200102/e.log"}},
      {-5, {"20200101/a.log", "20200101/b.log", "20200102/c.log", "20200102/d.log",
            "20200102/e.log"}},
      // Limits of 2 GiB and more do not fit 32 bits; they still keep everything.
      {2048, {"20200101/a.log", "20200101/b.log", "20200102/c.log", "20200102/d.log",
              "20200102/e.log"}},
      {4096, {"20200101/a.log", "20200101/b.log", "20200102/c.log", "20200102/d.log",
              "20200102/e.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit_mb));
    TempDir root;
    MakeDir(root / "20200101");
    MakeDir(root / "20200102");
    const std::string block(300000, 'x');  // five of them: about 1.4 MiB
    MakeFile(root / "20200101/a.log", 5 * 3600, block);
    MakeFile(root / "20200101/b.log", 4 * 3600, block);
    MakeFile(root / "20200102/c.log", 3 * 3600, block);
    MakeFile(root / "20200102/d.log", 2 * 3600, block);
    MakeFile(root / "20200102/e.log", 0, block);
    // Plain files directly in the directory count for nothing.
    MakeSparseFile(root / "big.dat", int64_t{5} << 30, 100 * kDay);
    FLAGS_total_log_limit = c.limit_mb;
    Clean(root);
    std::vector<std::string> files = ListFilesRecursive(root.path());
    files.erase(std::remove(files.begin(), files.end(), "big.dat"), files.end());
    EXPECT_EQ(files, c.kept);
    EXPECT_TRUE(Exists(root / "big.dat"));
    EXPECT_EQ(Exists(root / "20200101"), c.kept.size() == 5);
  }
}

// What remains must end below the limit: a total equal to it is still too much.
TEST_F(LogCleanerTest, TotalEqualToTheLimitIsStillTooMuch) {
  TempDir root;
  MakeDir(root / "20200101");
  MakeFile(root / "20200101/a.log", 5 * 3600, std::string(100, 'a'));
  for (const char* name : {"b.log", "c.log", "d.log", "e.log"}) {
    int hours = 'f' - name[0];
    MakeFile(root / "20200101/" + name, hours * 3600, std::string(262144, name[0]));
  }
  FLAGS_total_log_limit = 1;  // exactly the four quarter-megabyte files
  Clean(root);
  EXPECT_EQ(ListFilesRecursive(root.path()),
            (std::vector<std::string>{"20200101/c.log", "20200101/d.log", "20200101/e.log"}));
}

TEST_F(LogCleanerTest, TotalsBeyondTwoGigabytesStillCompareAsTheyAre) {
  TempDir root;
  MakeDir(root / "20200101");
  MakeSparseFile(root / "20200101/huge.log", int64_t{3} << 30, 3 * 3600);
  MakeFile(root / "20200101/small1.log", 2 * 3600);
  MakeFile(root / "20200101/small2.log", 3600);
  FLAGS_total_log_limit = 2048;
  Clean(root);
  EXPECT_EQ(ListFilesRecursive(root.path()),
            (std::vector<std::string>{"20200101/small1.log", "20200101/small2.log"}));
}

TEST_F(LogCleanerTest, LeavesPlainFilesAndLinksToElsewhereAlone) {
  TempDir root;
  TempDir outside;
  MakeFile(root / "old.txt", 100 * kDay);
  MakeFile(root / "20000101", 100 * kDay);  // a file named like a date directory
  MakeFile(root / "common-app.INFO", 100 * kDay);
  MakeDir(outside / "20000102");
  MakeFile(outside / "20000102/precious.log", 100 * kDay);
  ASSERT_EQ(symlink((outside / "20000102").c_str(), (root / "20000102").c_str()), 0);

  Clean(root);

  EXPECT_EQ(ListDir(root.path()),
            (std::vector<std::string>{"20000101", "20000102", "common-app.INFO", "old.txt"}));
  EXPECT_TRUE(Exists(outside / "20000102/precious.log"));
}

// Only what the library names is judged: archives named after a date, the
// archiver's temporaries, and real date directories. A temporary whose
// writer has ended goes at once and never counts against the cap; one still
// written is left and not counted either. A day that has not ended keeps
// its directory even empty.
TEST_F(LogCleanerTest, JudgesOnlyWhatTheLibraryNames) {
  // Run again should midnight end today's day between set-up and check.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string today = testsupport::Today();
    TempDir root;
    TempDir outside;
    const std::string dead = std::to_string(testsupport::EndedPid());
    const std::string live_temp = "20200103.zip.tmp" + std::to_string(getppid()) + "-0";
    MakeArchive(root / "notes.zip", 100 * kDay);        // a zip, not named as ours
    MakeArchive(root / "20200230.zip", 100 * kDay);     // no such day
    MakeFile(root / "20200102.zip.tmp" + dead + "-3", 0, "PK torn");
    MakeSparseFile(root / live_temp, int64_t{3} << 20, 0);
    MakeDir(root / "20200101");
    MakeFile(root / "20200101/a.log", 0, std::string(300000, 'a'));
    MakeDir(outside / "20200104");
    MakeFile(outside / "20200104/theirs.log", 100 * kDay);
    ASSERT_EQ(symlink((outside / "20200104/theirs.log").c_str(), (root / "20200101/link.log").c_str()), 0);
    MakeDir(root / today);                    // empty, but its day is not over
    MakeDir(root / "20200105");               // empty, and past
    FLAGS_total_log_limit = 1;                // the live temporary alone is three times that

    Clean(root);
    if (testsupport::Today() != today) continue;

    EXPECT_EQ(ListDir(root.path()),
              (std::vector<std::string>{"20200101", live_temp, "20200230.zip", today, "notes.zip"}));
    EXPECT_EQ(ListDir(root / "20200101"), (std::vector<std::string>{"a.log", "link.log"}));
    EXPECT_TRUE(Exists(outside / "20200104/theirs.log"));
    return;
  }
  ADD_FAILURE() << "the date changed on every attempt";
}

// Names, directories, rotation and every retention decision share one time
// base: with UTC names, the date in a name is a UTC date.
TEST_F(LogCleanerTest, NamedDatesAreReadInTheTimeBaseOfTheNames) {
  TempDir root;
  const int status = testsupport::RunInChild([&] {
    const time_t now = time(nullptr);
    const long into_day = static_cast<long>(now % kDay);  // UTC time of day
    if (into_day < 60) return;  // too close to a UTC midnight to tell
    // A zone 14 hours from UTC moves the local reading of a dated name by
    // 14 hours: pick the side and the day on which the two readings differ.
    const bool west = into_day < 14 * 3600 - 60;
    setenv("TZ", west ? "XST+14" : "XST-14", 1);
    tzset();
    const time_t day = now - (west ? 7 : 6) * kDay;
    struct tm utc;
    gmtime_r(&day, &utc);
    char name[32];
    strftime(name, sizeof(name), "%Y%m%d.zip", &utc);
    const std::string path = root / name;
    MakeArchive(path, 0);
    CapturedFd out(1);
    FLAGS_log_utc_time = true;
    EXPECT_EQ(IsOverdue(path, name, 7), west) << name;
    FLAGS_log_utc_time = false;
    EXPECT_EQ(IsOverdue(path, name, 7), !west) << name;
  });
  EXPECT_TRUE(testsupport::ExitedCleanly(status));
}

TEST_F(LogCleanerTest, ZeroOverdueDaysRemovesEverythingOlderThanNow) {
  TempDir root;
  MakeDir(root / "20200101");
  MakeFile(root / "20200101/a.log", 5);
  MakeFile(root / "20200101/b.log", kDay);
  EnableLogCleaner(0);
  Clean(root);
  EXPECT_TRUE(ListDir(root.path()).empty());
}

TEST_F(LogCleanerTest, MissingDirectoryOnlyPrintsStartAndEnd) {
  TempDir root;
  CapturedFd out(1);
  RunLogCleaner(true, root / "missing/common-app-");
  EXPECT_EQ(out.Stop(), "it has been rearraged, start cleaner\nend cleaner\n");
}

// Without a log directory of its own, a file object's directories are shared
// with other programs: only this object's own old log files may go.
TEST_F(LogCleanerTest, SharedDirectoriesLoseOnlyThisProgramsOwnFiles) {
  TempDir root;
  const std::string stem = "app.host.user.log.INFO.";
  // Files of a writer that has ended: a live one's would be kept.
  const std::string gone = std::to_string(testsupport::EndedPid());
  MakeDir(root / "20200101");
  MakeFile(root / "20200101/" + stem + "20200101-000000." + gone + ".log", 30 * kDay);
  MakeDir(root / "20200102");
  MakeFile(root / "20200102/" + stem + "20200102-000000." + gone + ".log", 30 * kDay);
  MakeFile(root / "20200102/other.log", 30 * kDay);
  MakeDir(root / "20200103");  // empty, and not ours to remove
  MakeDir(root / "project");
  MakeFile(root / "project/" + stem + "old.log", 30 * kDay);
  MakeArchive(root / "20000101.zip", 30 * kDay);
  MakeFile(root / stem + "20200101-000000." + gone + ".log", 30 * kDay);

  // No chosen name: the logging directories are FLAGS_log_dir alone here.
  std::string saved_dir = FLAGS_log_dir;
  FLAGS_log_dir = root.path();
  logcore::TestOnly_ClearLoggingDirectoriesList();
  {
    CapturedFd out(1);
    RunLogCleaner(false, root.path() + "/" + stem);
  }
  FLAGS_log_dir = saved_dir;
  logcore::TestOnly_ClearLoggingDirectoriesList();

  EXPECT_EQ(ListFilesRecursive(root.path()),
            (std::vector<std::string>{"20000101.zip", "20200102/other.log",
                                      stem + "20200101-000000." + gone + ".log", "project/" + stem + "old.log"}));
  EXPECT_EQ(ListDir(root.path()),
            (std::vector<std::string>{"20000101.zip", "20200102", "20200103",
                                      stem + "20200101-000000." + gone + ".log", "project"}));

  // A chosen name without a directory part lands in the current directory,
  // which is just as shared.
  MakeFile(root / "20200102/common-app-1.log", 30 * kDay);
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  ASSERT_EQ(chdir(root.path().c_str()), 0);
  {
    CapturedFd out(1);
    RunLogCleaner(true, "common-app-");
  }
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_FALSE(Exists(root / "20200102/common-app-1.log"));
  EXPECT_TRUE(Exists(root / "20200102/other.log"));
  EXPECT_TRUE(Exists(root / "project/" + stem + "old.log"));
}

// The cleaner runs when a log file rotates, and only while it is enabled.
TEST(LogCleanerAtRotationTest, RotationCleansOnlyWhenEnabled) {
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    TempDir root;
    int status = testsupport::RunInChild([&] {
      FLAGS_max_log_size = 1;
      EnableLogCleaner(7);
      if (!enabled) logcore::DisableLogCleaner();
      logcore::LogFileObject file(logcore::INFO, nullptr);
      file.SetBasename((root.path() + "/").c_str(), "");
      const std::string line(1000, 'x');
      {
        // The first line opens the file (rotating first in a forked child).
        CapturedFd quiet(1);
        file.Write(false, time(nullptr), line.data(), line.size());
        ASSERT_TRUE(testsupport::WaitFor(logcore::housekeeping::Idle));
      }
      MakeDir(root / "20200101");
      MakeFile(root / "20200101/common-old-1.log", 30 * kDay);
      while (file.LogSize() < (1u << 20)) file.Write(false, time(nullptr), line.data(), line.size());
      ASSERT_TRUE(Exists(root / "20200101/common-old-1.log"));
      CapturedFd out(1);
      file.Write(false, time(nullptr), line.data(), line.size());  // past the size: rotates
      // The pass runs on the housekeeping thread, shortly after.
      ASSERT_TRUE(testsupport::WaitFor(logcore::housekeeping::Idle));
      std::string text = out.Stop();
      EXPECT_EQ(Exists(root / "20200101/common-old-1.log"), !enabled);
      EXPECT_EQ(text.find("it has been rearraged, start cleaner\n") != std::string::npos, enabled)
          << text;
    });
    EXPECT_TRUE(testsupport::ExitedCleanly(status));
  }
}

}  // namespace
