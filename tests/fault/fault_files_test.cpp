// Log files changed underneath a writing process: the current file or its
// date directory removed or renamed, the file locked by another process,
// a log file that is a FIFO, and a process that may not call pwrite(2).
// The writer must go on without a crash, land its lines again as soon as
// it can, keep what it wrote in order and whole, and touch nothing outside
// its log root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <thread>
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

// The name the file log gives this process's files (the kernel's name
// for it), empty when it cannot be read.
std::string ProcessName() {
  char comm[64] = "";
  FILE* f = fopen("/proc/self/comm", "r");
  if (f == nullptr) return "";
  const bool read = fgets(comm, sizeof(comm), f) != nullptr;
  fclose(f);
  std::string name = read ? comm : "";
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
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
  const std::string process_name = ProcessName();
  ASSERT_FALSE(process_name.empty());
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

// A filter of system calls, as a sandboxed process may have, that lets
// write(2) through and refuses pwrite(2) with EPERM.
void RefusePwrite() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])),
                               filter};
  ASSERT_EQ(0, prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0));
  ASSERT_EQ(0, prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program));
}

// Lines on their lock-free way append with pwrite(2) on a regular file;
// where that call is refused, or the file cannot take it, every line still
// arrives, whole and in order.
TEST(FaultFiles, LinesArriveWhereTheirAppendCallIsRefused) {
  struct Case {
    const char* name;
    bool fifo;          // the log file's name leads to a FIFO
    bool refuse_pwrite; // a filter of system calls refuses pwrite(2)
  };
  const Case cases[] = {
      {"pwrite(2) refused by a filter of system calls", false, true},
      {"the log file is a FIFO", true, false},
  };
  const std::string process_name = ProcessName();
  ASSERT_FALSE(process_name.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string root = tmp / "logs";
    const std::string today = testsupport::DateDaysBefore(kNoon, 0);
    ASSERT_EQ(0, mkdir(root.c_str(), 0755));
    ASSERT_EQ(0, mkdir((root + "/" + today).c_str(), 0755));
    // Without the time in file names the name is known before the open.
    const std::string path = root + "/" + today + "/common-" + process_name + "-.log";
    const std::string copies = tmp / "copied";
    ASSERT_EQ(0, mkdir(copies.c_str(), 0755));
    std::thread reader;
    if (c.fifo) {
      ASSERT_EQ(0, mkfifo(path.c_str(), 0644));
      // What the FIFO carries, into a file that the scan reads.
      reader = std::thread([&] {
        const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return;
        std::string carried;
        char buffer[4096];
        for (ssize_t n; (n = read(in, buffer, sizeof(buffer))) > 0;) carried.append(buffer, n);
        close(in);
        WriteFile(copies + "/common-copied.log", carried);
      });
    }
    const int status = RunInChild([&] {
      if (c.refuse_pwrite) RefusePwrite();
      logcore::PidHasChanged();
      logcore::internal::SetClockForTesting(&NoonUsec);
      ASSERT_EQ(0, vostelLogInit(root.c_str(), false));
      FLAGS_timestamp_in_logfile_name = false;
      WriteBatch("line", 200);
      vostelLogClose();
    });
    if (reader.joinable()) reader.join();
    EXPECT_TRUE(ExitedCleanly(status)) << testsupport::DescribeStatus(status);
    const stress::ScanResult scan = stress::Scan(c.fifo ? copies : root);
    for (const stress::Torn& torn : scan.torn) ADD_FAILURE() << torn.file << ": " << torn.text;
    ASSERT_EQ(1u, scan.seqs.count("line"));
    const std::vector<long>& seqs = scan.seqs.at("line");
    ASSERT_EQ(200u, seqs.size());
    for (size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(static_cast<long>(i), seqs[i]);
  }
}

}  // namespace
