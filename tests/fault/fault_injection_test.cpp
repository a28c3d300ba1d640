// Failures injected at the platform layer: the Nth write, rename, fsync,
// mkdir, unlink or zip step fails, for N stepped upward through a
// rotation (with its re-arrangement and cleaner pass) and through a
// compression pass. After each case the log root is checked: at most one
// torn line and only at a file's end, no line lost but the failed one, the
// cleaner's limits kept, no unfinished archive under a finished one's
// name, and nothing outside the log root touched.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unzip.h>

#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "housekeeping/compress_thread.h"
#include "logcore/flags.h"
#include "logcore/log_cleaner.h"
#include "housekeeping/housekeeping_thread.h"
#include "logcore/utilities.h"
#include "testing/fault_injection.h"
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

using platform::FileOp;
using testsupport::ExitedCleanly;
using testsupport::ListDir;
using testsupport::ListFilesRecursive;
using testsupport::ReadFile;
using testsupport::RunInChild;
using testsupport::TempDir;
using testsupport::WriteFile;

const char* OpName(FileOp op) {
  switch (op) {
    case FileOp::kWrite: return "write";
    case FileOp::kRename: return "rename";
    case FileOp::kFsync: return "fsync";
    case FileOp::kMkdir: return "mkdir";
    case FileOp::kUnlink: return "unlink";
    case FileOp::kZipStep: return "zip step";
    default: return "?";
  }
}

std::string ProcessName() {
  std::string name = ReadFile("/proc/self/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// A pid that no running process has: one of a child that has ended.
int DeadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// Disarms every kind, keeping the count of failures made.
void DisarmAll() {
  for (int op = 0; op < static_cast<int>(FileOp::kCount); ++op) {
    platform::InjectFault(static_cast<FileOp>(op), 0, 0);
  }
}

// Runs one case in a fresh process with op's nth call failing; returns
// whether that failure happened (false: N is past the calls the case makes).
bool RunCase(FileOp op, int nth, const std::function<void()>& body) {
  TempDir flag_dir;
  const std::string taken = flag_dir / "taken";
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    platform::InjectFault(op, nth, op == FileOp::kWrite ? ENOSPC : EIO);
    body();
    if (platform::InjectedFaultsTaken() > 0) WriteFile(taken, "1");
    platform::ClearInjectedFaults();
  })));
  return ListDir(flag_dir.path()).size() == 1;
}

// -- A rotation: re-arrangement of files left by ended processes, the
// cleaner over an overdue day, a new file.

constexpr long kLines = 11000;  // about 1.2 MB: one rotation at 1 MB

struct RotationRoot {
  std::string root;
  std::string leftover_at_init;      // moved by the set-up's re-arrangement
  std::string leftover_at_rotation;  // moved by the rotation's
  std::string overdue_dir;
};

RotationRoot MakeRotationRoot(const TempDir& tmp) {
  RotationRoot r;
  r.root = tmp / "logs";
  mkdir(r.root.c_str(), 0755);
  WriteFile(tmp / "outside.txt", "not ours\n");
  const std::string stem = "common-" + ProcessName() + "-";
  r.leftover_at_init = stem + "20250101-000000." + std::to_string(DeadPid());
  r.leftover_at_rotation = stem + "20250102-000000." + std::to_string(DeadPid());
  WriteFile(r.root + "/" + r.leftover_at_init, "left by an ended process\n");
  r.overdue_dir = r.root + "/" + DateDaysAgo(10);
  mkdir(r.overdue_dir.c_str(), 0755);
  WriteFile(r.overdue_dir + "/common-old.log", "old\n");
  testsupport::SetAgeInDays(r.overdue_dir + "/common-old.log", 10);
  return r;
}

void WriteThroughRotation(const RotationRoot& r) {
  logcore::PidHasChanged();
  ASSERT_EQ(0, vostelLogInit(r.root.c_str(), false));
  FLAGS_max_log_size = 1;
  WriteFile(r.root + "/" + r.leftover_at_rotation, "left by another ended process\n");
  char text[256];
  for (long seq = 0; seq < kLines; ++seq) {
    stress::FormatLine(text, sizeof(text), "r", seq);
    ASSERT_EQ(0, vostelLogWrite(0, 5, "st", text));
  }
  // The rotation's walk and cleaner pass run on the housekeeping thread.
  ASSERT_TRUE(testsupport::WaitFor(logcore::housekeeping::Idle));
  // A pass without faults afterwards: what a failure left, it finishes.
  DisarmAll();
  logcore::RunLogCleaner(true, r.root + "/common-x-");
  vostelLogClose();
}

void CheckRotationRoot(const TempDir& tmp, const RotationRoot& r, FileOp op) {
  const stress::ScanResult scan = stress::Scan(r.root);
  ASSERT_LE(scan.torn.size(), 1u);
  for (const stress::Torn& torn : scan.torn) {
    EXPECT_TRUE(torn.at_end) << "torn line inside " << torn.file << ": " << torn.text;
  }
  ASSERT_EQ(1u, scan.seqs.count("r"));
  const std::vector<long>& seqs = scan.seqs.at("r");
  for (size_t i = 1; i < seqs.size(); ++i) ASSERT_LT(seqs[i - 1], seqs[i]);
  // A failed write loses its own line; a failed mkdir of the date
  // directory makes the open fail, and the next try comes 32 lines later.
  const size_t may_lose = op == FileOp::kWrite ? 1 : op == FileOp::kMkdir ? 32 : 0;
  EXPECT_GE(seqs.size() + may_lose, static_cast<size_t>(kLines));

  // Files of ended processes are moved or stay, never lost.
  for (const auto& [name, date] : {std::make_pair(r.leftover_at_init, std::string("20250101")),
                                   std::make_pair(r.leftover_at_rotation, std::string("20250102"))}) {
    struct stat st;
    const bool in_root = stat((r.root + "/" + name).c_str(), &st) == 0;
    const bool moved = stat((r.root + "/" + date + "/" + name).c_str(), &st) == 0;
    EXPECT_TRUE(in_root != moved) << name;
  }
  // The cleaner's limits: the overdue day goes, nothing recent does.
  struct stat st;
  EXPECT_NE(0, stat(r.overdue_dir.c_str(), &st)) << "overdue directory still there";
  EXPECT_EQ("not ours\n", ReadFile(tmp / "outside.txt"));
  EXPECT_EQ((std::vector<std::string>{"logs", "outside.txt"}), ListDir(tmp.path()));
}

TEST(FaultInjection, NthCallFailsThroughARotation) {
  int cases = 0;
  for (FileOp op : {FileOp::kRename, FileOp::kMkdir, FileOp::kUnlink}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(OpName(op)) + " #" + std::to_string(nth));
      TempDir tmp;
      const RotationRoot r = MakeRotationRoot(tmp);
      if (!RunCase(op, nth, [&] { WriteThroughRotation(r); })) break;
      CheckRotationRoot(tmp, r, op);
      ++cases;
      ASSERT_LT(nth, 200) << "more calls than a rotation should make";
    }
  }
  // Writes: every line is one; step through the first lines, then across
  // the rotation (after about 9,500 lines) to the end.
  std::vector<int> nths = {1, 2, 3, 10, 100, 1000, 5000};
  for (int nth = 9000; nth <= kLines + 10; nth += 250) nths.push_back(nth);
  for (int nth : nths) {
    SCOPED_TRACE(std::string("write #") + std::to_string(nth));
    TempDir tmp;
    const RotationRoot r = MakeRotationRoot(tmp);
    if (!RunCase(FileOp::kWrite, nth, [&] { WriteThroughRotation(r); })) break;
    CheckRotationRoot(tmp, r, FileOp::kWrite);
    ++cases;
  }
  printf("fault injection: %d rotation cases survived\n", cases);
  EXPECT_GT(cases, 20);
}

// -- A compression pass over two past days.

struct PastDay {
  std::string date;
  std::set<std::string> files;  // as archive entries: date/name
};

std::vector<PastDay> MakeArchiveRoot(const std::string& root) {
  mkdir(root.c_str(), 0755);
  std::vector<PastDay> days;
  for (int age : {2, 1}) {
    PastDay day{DateDaysAgo(age), {}};
    const std::string dir = root + "/" + day.date;
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/sub").c_str(), 0755);
    for (const char* name : {"common-a.log", "crash-b.log", "sub/trace-c.log"}) {
      WriteFile(dir + "/" + name, std::string(5000, 'q') + name + "\n");
      day.files.insert(day.date + "/" + name);
    }
    days.push_back(day);
  }
  return days;
}

using testsupport::ArchiveEntries;

// Each past day is archived completely under its name, or still there whole
// (a failed removal after a finished archive may leave part of it, which
// the archive holds).
void CheckArchiveRoot(const std::string& root, const std::vector<PastDay>& days, FileOp op) {
  for (const PastDay& day : days) {
    SCOPED_TRACE(day.date);
    const std::string zip = root + "/" + day.date + ".zip";
    struct stat st;
    if (stat(zip.c_str(), &st) == 0) {
      EXPECT_EQ(day.files, ArchiveEntries(zip)) << "unfinished archive under the finished name";
    } else {
      std::set<std::string> there;
      for (const std::string& file : ListFilesRecursive(root + "/" + day.date)) {
        there.insert(day.date + "/" + file);
      }
      EXPECT_EQ(day.files, there) << "files gone without an archive";
    }
  }
  for (const std::string& name : ListDir(root)) {
    // Date directories, archives, and the lock file that keeps passes
    // of several processes apart.
    const bool known = name.size() == 8 || (name.size() == 12 && name.substr(8) == ".zip") ||
                       name == ".compress.lock";
    // An unfinished archive keeps a temporary name; it stays behind only
    // when removing it was the call that failed.
    if (!known) {
      EXPECT_EQ(FileOp::kUnlink, op) << "unexpected " << name;
    }
  }
}

TEST(FaultInjection, NthCallFailsThroughACompressionPass) {
  int cases = 0;
  for (FileOp op : {FileOp::kZipStep, FileOp::kFsync, FileOp::kRename, FileOp::kUnlink}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(std::string(OpName(op)) + " #" + std::to_string(nth));
      TempDir tmp;
      const std::string root = tmp / "logs";
      const std::vector<PastDay> days = MakeArchiveRoot(root);
      WriteFile(tmp / "outside.txt", "not ours\n");
      const bool taken = RunCase(op, nth, [&] { archive::RunCompressionPass(root, NoonClock); });
      CheckArchiveRoot(root, days, op);
      if (taken && op == FileOp::kFsync) {
        // An archive that could not be made durable does not replace its
        // directory: that day's files are all still there.
        int whole = 0;
        for (const PastDay& day : days) {
          whole += ListFilesRecursive(root + "/" + day.date).size() == day.files.size();
        }
        EXPECT_GE(whole, 1);
      }
      EXPECT_EQ((std::vector<std::string>{"logs", "outside.txt"}), ListDir(tmp.path()));
      if (!taken) break;
      // A later pass without faults finishes the job.
      EXPECT_TRUE(ExitedCleanly(RunInChild([&] { archive::RunCompressionPass(root, NoonClock); })));
      for (const PastDay& day : days) {
        EXPECT_EQ(day.files, ArchiveEntries(root + "/" + day.date + ".zip"));
        struct stat st;
        EXPECT_NE(0, stat((root + "/" + day.date).c_str(), &st)) << day.date << " not removed";
      }
      ++cases;
      ASSERT_LT(nth, 200) << "more calls than a pass should make";
    }
  }
  printf("fault injection: %d compression cases survived\n", cases);
  EXPECT_GT(cases, 10);
}

}  // namespace
