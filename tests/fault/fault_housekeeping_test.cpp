// The cleaner and the compression pass running while 8 threads write and
// rotate, and while another process cleans and compresses the same log
// root. Written lines all stay, the overdue directory goes, the past days
// end up in complete archives (or stay whole), and nothing outside the
// log root, nor a plain file in it, is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <unzip.h>

#include <atomic>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "housekeeping/compress_thread.h"
#include "housekeeping/housekeeping_thread.h"
#include "logcore/flags.h"
#include "logcore/log_cleaner.h"
#include "logcore/utilities.h"
#include "support/stress_support.h"
#include "support/test_support.h"
#include "vostel/log.h"

namespace {

// The compression pass's clock: noon of the day the test started, away
// from the quiet window, and the days named after it; read once, so that a
// run across midnight keeps to one day.
const long kNoon = testsupport::NoonToday();
time_t NoonClock() { return static_cast<time_t>(kNoon); }
std::string DateDaysAgo(int days) { return testsupport::DateDaysBefore(kNoon, days); }

using testsupport::ExitedCleanly;
using testsupport::ListDir;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::ArchiveEntries;

TEST(FaultHousekeeping, CleanerAndCompressionBesideWritersAndAnotherProcess) {
  TempDir tmp;
  const std::string root = tmp / "logs";
  ASSERT_EQ(0, mkdir(root.c_str(), 0755));
  WriteFile(tmp / "outside.txt", "not ours\n");
  WriteFile(root + "/notes.txt", "a plain file in the log root\n");

  // A day past the 7-day limit, and two recent past days to archive.
  struct Day {
    int age;
    std::vector<std::string> files;
  };
  const Day days[] = {{10, {"common-old-1.log", "common-old-2.log"}},
                      {3, {"common-a.log", "common-b.log", "crash-x.log"}},
                      {1, {"common-c.log", "trace-d.log"}}};
  for (const Day& day : days) {
    const std::string dir = root + "/" + DateDaysAgo(day.age);
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    for (const std::string& file : day.files) {
      WriteFile(dir + "/" + file, std::string(1000, 'z') + "\n");
      ASSERT_TRUE(testsupport::SetAgeInDays(dir + "/" + file, day.age));
    }
  }

  constexpr int kWriters = 8;
  const long lines = stress::LinesPerWriter(20000);
  std::vector<std::function<void()>> bodies;
  // The writing process: rotations run the cleaner; one more thread runs
  // compression passes all along.
  bodies.push_back([&] {
    logcore::PidHasChanged();
    ASSERT_EQ(0, vostelLogInit(root.c_str(), false));
    FLAGS_max_log_size = 1;
    FLAGS_total_log_limit = 2000;
    std::atomic<bool> done{false};
    std::thread compressor([&] {
      while (!done.load()) archive::RunCompressionPass(root, NoonClock);
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
      writers.emplace_back([t, lines] {
        char text[256];
        const std::string writer = "h" + std::to_string(t);
        for (long seq = 0; seq < lines; ++seq) {
          stress::FormatLine(text, sizeof(text), writer, seq);
          EXPECT_EQ(0, vostelLogWrite(0, 5, "st", text));
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
    done.store(true);
    compressor.join();
    // What the rotations asked of the housekeeping thread is done.
    ASSERT_TRUE(testsupport::WaitFor(logcore::housekeeping::Idle));
    vostelLogClose();
  });
  // Another process of the program cleaning and compressing the same root.
  bodies.push_back([&] {
    logcore::EnableLogCleaner(7);
    FLAGS_total_log_limit = 2000;
    for (int pass = 0; pass < 200; ++pass) {
      logcore::RunLogCleaner(true, root + "/common-other-");
      archive::RunCompressionPass(root, NoonClock);
    }
  });
  for (int status : stress::RunChildrenAtOnce(bodies)) EXPECT_TRUE(ExitedCleanly(status));

  // Every written line is still there.
  const stress::ScanResult scan = stress::Scan(root);
  std::map<std::string, long> expected;
  for (int t = 0; t < kWriters; ++t) expected["h" + std::to_string(t)] = lines;
  stress::ExpectExactlyOnceInOrder(scan, expected);

  // The overdue day is gone; the recent past days are archived completely
  // (or, had a pass not got to one, still there whole).
  const std::vector<std::string> entries = ListDir(root);
  const std::set<std::string> names(entries.begin(), entries.end());
  EXPECT_EQ(0u, names.count(DateDaysAgo(10)));
  int archived = 0;
  for (const Day& day : {days[1], days[2]}) {
    const std::string date = DateDaysAgo(day.age);
    archived += static_cast<int>(names.count(date + ".zip"));
    std::set<std::string> want;
    for (const std::string& file : day.files) want.insert(date + "/" + file);
    if (names.count(date + ".zip")) {
      EXPECT_EQ(want, ArchiveEntries(root + "/" + date + ".zip")) << date;
      EXPECT_EQ(0u, names.count(date)) << date << " archived but not removed";
    } else {
      ASSERT_EQ(1u, names.count(date)) << date << " lost without an archive";
      EXPECT_EQ(day.files.size(), ListDir(root + "/" + date).size());
    }
  }
  printf("housekeeping: %zu lines in %zu files kept, %d of 2 past days archived\n", scan.lines,
         scan.files, archived);
  EXPECT_EQ("a plain file in the log root\n", ReadFile(root + "/notes.txt"));
  EXPECT_EQ("not ours\n", ReadFile(tmp / "outside.txt"));
  EXPECT_EQ((std::vector<std::string>{"logs", "outside.txt"}), ListDir(tmp.path()));
}

}  // namespace
