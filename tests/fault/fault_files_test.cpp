// Log files changed underneath a writing process: the current file or its
// date directory removed or renamed, and the file locked by another
// process. The writer must go on without a crash, land its lines again as
// soon as it can, keep what it wrote in order and whole, and touch nothing
// outside its log root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/config/utilities_internal.h"
#include "testing/clock.h"
#include "logcore/flags.h"
#include "logcore/utilities.h"
#include "support/stress_support.h"
#include "support/test_support.h"
#include "vostel/log.h"

namespace {

using testsupport::CapturedFd;
using testsupport::ExitedCleanly;
using testsupport::ListDir;
using testsupport::ReadFile;
using testsupport::RunInChild;
using testsupport::TempDir;
using testsupport::WriteFile;

void WriteBatch(const std::string& writer, long count) {
  char text[256];
  for (long seq = 0; seq < count; ++seq) {
    stress::FormatLine(text, sizeof(text), writer, seq);
    EXPECT_EQ(0, vostelLogWrite(0, 5, "st", text));
  }
}

using testsupport::Today;

std::string OnlyLogFileIn(const std::string& dir) {
  std::vector<std::string> logs;
  for (const std::string& name : ListDir(dir)) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) logs.push_back(name);
  }
  EXPECT_EQ(1u, logs.size()) << dir;
  return logs.empty() ? std::string() : dir + "/" + logs[0];
}

struct Tamper {
  const char* name;
  // What happens to the current file while the process writes.
  std::function<void(const std::string& root)> act;
  bool keeps_earlier_lines;  // the lines written before it stay on disk
};

TEST(FaultFiles, CurrentFileOrDateDirectoryTakenAway) {
  const Tamper cases[] = {
      {"file renamed",
       [](const std::string& root) {
         const std::string file = OnlyLogFileIn(root + "/" + Today());
         ASSERT_EQ(0, rename(file.c_str(), (root + "/" + Today() + "/moved-common-file.log").c_str()));
       },
       true},
      {"file removed",
       [](const std::string& root) {
         ASSERT_EQ(0, unlink(OnlyLogFileIn(root + "/" + Today()).c_str()));
       },
       false},
      {"date directory renamed",
       [](const std::string& root) {
         ASSERT_EQ(0, rename((root + "/" + Today()).c_str(), (root + "/moved-common").c_str()));
       },
       true},
      {"date directory removed",
       [](const std::string& root) {
         const std::string dir = root + "/" + Today();
         ASSERT_EQ(0, unlink(OnlyLogFileIn(dir).c_str()));
         ASSERT_EQ(0, rmdir(dir.c_str()));
       },
       false},
  };
  for (const Tamper& c : cases) {
    SCOPED_TRACE(c.name);
    // The file and directory are today's; a run that midnight moved to
    // another day's is made again.
    for (int attempt = 0;; ++attempt) {
      const std::string today = Today();
      TempDir tmp;
      const std::string root = tmp / "logs";
      const int status = RunInChild([&] {
        logcore::PidHasChanged();
        ASSERT_EQ(0, vostelLogInit(root.c_str(), false));
        FLAGS_max_log_size = 1;
        WriteBatch("before", 100);
        c.act(root);
        WriteBatch("during", 100);
        WriteBatch("fill", 12000);  // past 1 MB: the file rotates
        WriteBatch("after", 100);
        vostelLogClose();
      });
      if (Today() != today && attempt < 2) continue;
      EXPECT_TRUE(ExitedCleanly(status));
      const stress::ScanResult scan = stress::Scan(root);
      EXPECT_TRUE(scan.torn.empty()) << scan.torn.size() << " bad lines";
      std::map<std::string, long> expected = {{"after", 100}};
      if (c.keeps_earlier_lines) {
        expected = {{"before", 100}, {"during", 100}, {"fill", 12000}, {"after", 100}};
      }
      for (const auto& [writer, count] : expected) {
        auto it = scan.seqs.find(writer);
        ASSERT_NE(it, scan.seqs.end()) << writer;
        ASSERT_EQ(static_cast<size_t>(count), it->second.size()) << writer;
        for (long i = 0; i < count; ++i) ASSERT_EQ(i, it->second[i]) << writer;
      }
      // Only the log root was written to.
      EXPECT_EQ(std::vector<std::string>{"logs"}, ListDir(tmp.path()));
      break;
    }
  }
}

// The writer's clock: noon of the day the test started, so that its day
// stays the one whose file the other process holds.
const long kNoon = testsupport::NoonToday();
int64_t NoonUsec() { return static_cast<int64_t>(kNoon) * 1000000; }

TEST(FaultFiles, FileLockedByAnotherProcess) {
  TempDir tmp;
  const std::string root = tmp / "logs";
  const std::string today = testsupport::DateDaysBefore(kNoon, 0);
  ASSERT_EQ(0, mkdir(root.c_str(), 0755));
  ASSERT_EQ(0, mkdir((root + "/" + today).c_str(), 0755));
  // Without the time in file names every process of the program uses one
  // name: the file is already there, held by another process.
  std::string process_name;
  {
    char comm[64] = "";
    FILE* f = fopen("/proc/self/comm", "r");
    ASSERT_NE(nullptr, f);
    ASSERT_NE(nullptr, fgets(comm, sizeof(comm), f));
    fclose(f);
    process_name = comm;
    if (!process_name.empty() && process_name.back() == '\n') process_name.pop_back();
  }
  const std::string path = root + "/" + today + "/common-" + process_name + "-.log";
  WriteFile(path, "held by another process\n");
  int release[2];
  int released[2];
  ASSERT_EQ(0, pipe(release));
  ASSERT_EQ(0, pipe(released));
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = open(path.c_str(), O_WRONLY);
    struct flock lock;
    memset(&lock, 0, sizeof(lock));
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) _exit(2);
    char byte = 0;
    if (write(released[1], &byte, 1) != 1) _exit(3);  // locked
    if (read(release[0], &byte, 1) != 1) _exit(4);
    close(fd);  // releases the lock
    if (write(released[1], &byte, 1) != 1) _exit(5);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(1, read(released[0], &byte, 1));

  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    logcore::PidHasChanged();
    logcore::internal::SetClockForTesting(&NoonUsec);
    CapturedFd err(2);
    ASSERT_EQ(0, vostelLogInit(root.c_str(), false));
    FLAGS_timestamp_in_logfile_name = false;
    WriteBatch("locked", 40);  // opens fail at lines 0 and 32
    char go = 0;
    ASSERT_EQ(1, write(release[1], &go, 1));
    ASSERT_EQ(1, read(released[0], &go, 1));
    WriteBatch("after", 64);  // the next try, at line 24, succeeds
    vostelLogClose();
    const std::string errors = err.Stop();
    EXPECT_NE(std::string::npos, errors.find("COULD NOT CREATE LOGFILE")) << errors;
  })));
  int status = 0;
  ASSERT_EQ(holder, waitpid(holder, &status, 0));
  EXPECT_TRUE(ExitedCleanly(status));

  const std::string content = ReadFile(path);
  EXPECT_EQ(0u, content.find("held by another process\n")) << "the holder's content changed";
  const stress::ScanResult scan = stress::Scan(root);
  for (const stress::Torn& torn : scan.torn) {
    EXPECT_EQ("held by another process", torn.text) << torn.file;
  }
  EXPECT_EQ(0u, scan.seqs.count("locked"));
  ASSERT_EQ(1u, scan.seqs.count("after"));
  const std::vector<long>& after = scan.seqs.at("after");
  ASSERT_EQ(40u, after.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(static_cast<long>(24 + i), after[i]);
}

}  // namespace
