#include "crash/crash_monitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "backends/FileLogBackend.h"
#include "support/crash_child.h"
#include "logcore/logging.h"
#include "logcore/signal_handler.h"
#include "support/test_support.h"

namespace {

using testsupport::ListDir;
using testsupport::ListFilesRecursive;
using testsupport::ReadFile;
using testsupport::SplitLines;
using testsupport::TempDir;

// The child's time zone: half an hour off a whole hour, so a wrong offset
// shows in the minutes too.
constexpr char kZone[] = "IST-5:30";
constexpr long kZoneOffset = 5 * 3600 + 30 * 60;

std::string UtcText(time_t seconds) {
  struct tm tm;
  gmtime_r(&seconds, &tm);
  char text[32];
  strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &tm);
  return text;
}

void StartMonitorInZone(const std::string& prefix) {
  setenv("TZ", kZone, 1);
  tzset();
  umask(0);
  startCrashMonitor(prefix.c_str());
}

// The one crash file in dir whose name starts with name_prefix, checked against its name and header; returns the
// dump lines after the header.
struct CrashFile {
  std::string time_text;
  long pid = 0;
  long tid = 0;
  std::vector<std::string> dump;
};

CrashFile ReadOnlyCrashFile(const std::string& dir, const std::string& name_prefix) {
  CrashFile crash;
  std::vector<std::string> files;
  for (const std::string& file : ListDir(dir)) {
    if (file.rfind(name_prefix, 0) == 0) files.push_back(file);
  }
  EXPECT_EQ(files.size(), 1u) << ::testing::PrintToString(ListDir(dir));
  if (files.size() != 1) return crash;
  std::vector<std::string> m;
  const std::string name = name_prefix + R"re(([0-9]{8}-[0-9]{6})\.([0-9]+)\.(-?[0-9]+)\.log)re";
  EXPECT_TRUE(crashtest::FullMatch(files[0], name, &m)) << files[0];
  if (m.size() != 4) return crash;
  crash.time_text = m[1];
  crash.pid = std::stol(m[2]);
  crash.tid = std::stol(m[3]);

  struct stat st;
  EXPECT_EQ(stat((dir + "/" + files[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  std::vector<std::string> lines = SplitLines(ReadFile(dir + "/" + files[0]));
  EXPECT_GE(lines.size(), 2u);
  if (lines.size() < 2) return crash;
  const std::string header =
      R"re(Crash occurred at ([^ ]+) !! pid: ([0-9]+), tid: ([0-9]+), size:([0-9]+))re";
  m.clear();
  EXPECT_TRUE(crashtest::FullMatch(lines[0], header, &m)) << lines[0];
  if (m.size() == 5) {
    EXPECT_EQ(m[1], crash.time_text);
    EXPECT_EQ(std::stol(m[2]), crash.pid);
    EXPECT_EQ(std::stol(m[3]), crash.tid);
    // The size of the first piece: the time line with its newline.
    EXPECT_EQ(std::stoul(m[4]), lines[1].size() + 1);
  }
  crash.dump.assign(lines.begin() + 1, lines.end());
  return crash;
}

enum class AddressIs { kExact, kInCrashingFunction, kKillSender };

struct SignalCase {
  const char* label;
  int signal;
  const char* name;
  void (*crash)();
  const char* function;
  AddressIs address_is;
  uint64_t address;  // for kExact
  bool terminate_from_parent;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class CrashMonitorSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CrashMonitorSignalTest, WritesCrashFileAndDiesBySignal) {
  SignalCase c = GetParam();
  TempDir dir;
  const std::string prefix = dir.path() + "/crash-app-";

  // The unbacked page of SIGBUS is mapped before the fork so the parent
  // knows its address.
  void* page = MAP_FAILED;
  if (c.signal == SIGBUS) {
    const int fd = open((dir / "empty").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    unlink((dir / "empty").c_str());
    ASSERT_NE(page, MAP_FAILED);
    crashtest::g_bus_address = page;
    c.address = reinterpret_cast<uintptr_t>(page);
  }

  const ChildDeath death =
      RunCrashingChild([&] { StartMonitorInZone(prefix); }, c.crash, c.terminate_from_parent);
  if (page != MAP_FAILED) munmap(page, 4096);

  ASSERT_TRUE(WIFSIGNALED(death.status) && WTERMSIG(death.status) == c.signal)
      << DescribeStatus(death.status);

  const CrashFile crash = ReadOnlyCrashFile(dir.path(), "crash-app-");
  EXPECT_EQ(crash.pid, death.pid);
  EXPECT_EQ(crash.tid, death.pid);  // the main thread crashed

  const ParsedDump dump = ParseDump(crash.dump);
  EXPECT_EQ(dump.signal_name, c.name);
  EXPECT_EQ(dump.pid, death.pid);
  switch (c.address_is) {
    case AddressIs::kExact:
      EXPECT_EQ(dump.address, c.address);
      break;
    case AddressIs::kInCrashingFunction:
      EXPECT_NE(SymbolAt(dump.address).find(c.function), std::string::npos)
          << std::hex << dump.address;
      break;
    case AddressIs::kKillSender:
      EXPECT_EQ(dump.address,
                KillSenderAddress(c.terminate_from_parent ? getpid() : death.pid));
      break;
  }
  EXPECT_TRUE(FramesName(dump, c.function)) << ::testing::PrintToString(dump.frames);

  // A fault stops at its own instruction, so the program counter lies in
  // the crashing function; a sent signal finds the thread anywhere.
  if (c.address_is != AddressIs::kKillSender) {
    EXPECT_NE(SymbolAt(dump.pc).find(c.function), std::string::npos) << std::hex << dump.pc;
    EXPECT_NE(dump.pc_symbol.find(c.function), std::string::npos) << dump.pc_symbol;
    const DumpModule* module = dump.ModuleOf(dump.pc);
    ASSERT_NE(module, nullptr);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(module->path, std::string(self, static_cast<size_t>(n)));
    EXPECT_NE(module->build_id, "-");
  }
  EXPECT_NE(dump.pc, 0u);
  for (uint64_t address : dump.frame_addresses)
    EXPECT_NE(dump.ModuleOf(address), nullptr) << std::hex << address;
  // One crash, one instant: the time lines and the name show the same second.
  EXPECT_EQ(dump.crash_unix_seconds, dump.seconds);
  EXPECT_EQ(dump.crash_offset, "+0530");
  EXPECT_EQ(crash.time_text, UtcText(static_cast<time_t>(dump.seconds) + kZoneOffset));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CrashMonitorSignalTest,
    ::testing::Values(
        SignalCase{"SegvNull", SIGSEGV, "SIGSEGV", &crashtest::WriteToNull, "WriteToNull",
                   AddressIs::kExact, 0, false},
        SignalCase{"SegvLow", SIGSEGV, "SIGSEGV", &crashtest::WriteToLowAddress,
                   "WriteToLowAddress", AddressIs::kExact, 0x28, false},
        SignalCase{"Abort", SIGABRT, "SIGABRT", &crashtest::CallAbort, "CallAbort",
                   AddressIs::kKillSender, 0, false},
        SignalCase{"Fpe", SIGFPE, "SIGFPE", &crashtest::DivideByZero, "DivideByZero",
                   AddressIs::kInCrashingFunction, 0, false},
        SignalCase{"Ill", SIGILL, "SIGILL", &crashtest::ExecuteTrap, "ExecuteTrap",
                   AddressIs::kInCrashingFunction, 0, false},
        SignalCase{"Bus", SIGBUS, "SIGBUS", &crashtest::TouchUnbackedPage, "TouchUnbackedPage",
                   AddressIs::kExact, 0, false},
        SignalCase{"Term", SIGTERM, "SIGTERM", &crashtest::WaitForTermination,
                   "WaitForTermination", AddressIs::kKillSender, 0, true}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.label; });

TEST(CrashMonitorTest, InstallsTheFailureSignalHandler) {
  EXPECT_TRUE(testsupport::ExitedCleanly(testsupport::RunInChild([] {
    EXPECT_FALSE(logcore::internal::IsFailureSignalHandlerInstalled());
    startCrashMonitor("unused-");
    EXPECT_TRUE(logcore::internal::IsFailureSignalHandlerInstalled());
  })));
}

TEST(CrashMonitorTest, LaterPrefixNamesTheFileWholly) {
  TempDir dir;
  const std::string first = dir.path() + "/a-much-longer-first-prefix-";
  const std::string second = dir.path() + "/b-";
  const ChildDeath death = RunCrashingChild(
      [&] {
        startCrashMonitor(first.c_str());
        startCrashMonitor(second.c_str());
      },
      &crashtest::WriteToNull);
  ASSERT_TRUE(WIFSIGNALED(death.status) && WTERMSIG(death.status) == SIGSEGV)
      << DescribeStatus(death.status);
  // The name pattern is anchored, so any leftover of the first prefix fails.
  const CrashFile crash = ReadOnlyCrashFile(dir.path(), "b-");
  EXPECT_EQ(crash.pid, death.pid);
}

// The dump must go nowhere else when the crash file cannot be made, and the
// process must still die by its signal.
TEST(CrashMonitorTest, NoUsableDirectoryLeavesNoFileAndStillDies) {
  struct Case {
    const char* label;
    std::string suffix;
  };
  const Case cases[] = {
      {"removed log root", "/gone/20250305/crash-app-"},
      {"prefix longer than any path", "/" + std::string(5000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    TempDir out;
    const std::string prefix = dir.path() + c.suffix;
    const std::string stderr_path = out / "stderr";
    const ChildDeath death = RunCrashingChild(
        [&] {
          const int fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          dup2(fd, 2);
          startCrashMonitor(prefix.c_str());
        },
        &crashtest::WriteToNull);
    EXPECT_TRUE(WIFSIGNALED(death.status) && WTERMSIG(death.status) == SIGSEGV)
        << DescribeStatus(death.status);
    EXPECT_TRUE(ListFilesRecursive(dir.path()).empty());
    EXPECT_EQ(ReadFile(stderr_path), "");
  }
}

// A dated prefix names the day the monitor started; the crash goes to the
// day of the crash, made when missing, else to the log root itself.
TEST(CrashMonitorTest, CrashFileGoesToTheCrashDayUnderTheRoot) {
  struct Case {
    const char* label;
    bool block_today;   // a plain file where today's directory would go
    bool expect_today;  // else the root
  };
  const Case cases[] = {
      {"start day's directory gone", false, true},
      {"today's directory cannot be made", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A crash after midnight goes to another day than the one blocked:
    // such a run is made again.
    for (int attempt = 0;; ++attempt) {
      TempDir dir;
      const std::string today = testsupport::Today();
      if (c.block_today) testsupport::WriteFile(dir / today, "in the way");
      const std::string prefix = dir.path() + "/20250305/crash-app-";
      const ChildDeath death =
          RunCrashingChild([&] { startCrashMonitor(prefix.c_str()); }, &crashtest::WriteToNull);
      if (testsupport::Today() != today && attempt < 2) continue;
      ASSERT_TRUE(WIFSIGNALED(death.status) && WTERMSIG(death.status) == SIGSEGV)
          << DescribeStatus(death.status);
      const CrashFile crash =
          ReadOnlyCrashFile(c.expect_today ? dir / today : dir.path(), "crash-app-");
      EXPECT_EQ(crash.pid, death.pid);
      EXPECT_EQ(crash.time_text.substr(0, 8), today);
      struct stat st;
      EXPECT_NE(stat((dir / "20250305").c_str(), &st), 0);
      break;
    }
  }
}

// The offset from UTC follows the local time the lines are stamped with,
// so a change (daylight saving time) after the start shows in the crash.
TEST(CrashMonitorTest, CrashTimeFollowsTheOffsetOfTheLatestLines) {
  TempDir dir;
  const std::string prefix = dir.path() + "/crash-app-";
  const ChildDeath death = RunCrashingChild(
      [&] {
        StartMonitorInZone(prefix);
        LOG(INFO) << "stamped in the first zone";
        setenv("TZ", "WEST+3", 1);
        tzset();
        // Lines are broken down into local time once a second.
        usleep(1100 * 1000);
        LOG(INFO) << "stamped in the new zone";
      },
      &crashtest::WriteToNull);
  ASSERT_TRUE(WIFSIGNALED(death.status) && WTERMSIG(death.status) == SIGSEGV)
      << DescribeStatus(death.status);
  const CrashFile crash = ReadOnlyCrashFile(dir.path(), "crash-app-");
  const ParsedDump dump = ParseDump(crash.dump);
  EXPECT_EQ(dump.crash_offset, "-0300");
  EXPECT_EQ(crash.time_text, UtcText(static_cast<time_t>(dump.crash_unix_seconds) - 3 * 3600));
}

// Faults just after a second's boundary, where a coarse clock (time()) still
// shows the second before while the realtime clock has moved on: the name,
// the header and both time lines must still agree. A few crashes, since a
// clock tick can land inside the window by chance.
TEST(CrashMonitorTest, NameAndDumpAgreeOnTheSecondAtItsBoundary) {
  for (int attempt = 0; attempt < 6; ++attempt) {
    SCOPED_TRACE(attempt);
    TempDir dir;
    const std::string prefix = dir.path() + "/crash-app-";
    const ChildDeath death = RunCrashingChild(
        [&] {
          StartMonitorInZone(prefix);
          struct timespec now;
          clock_gettime(CLOCK_REALTIME, &now);
          const time_t second = now.tv_sec;
          do {
            clock_gettime(CLOCK_REALTIME, &now);
          } while (now.tv_sec == second);
        },
        &crashtest::WriteToNull);
    ASSERT_TRUE(WIFSIGNALED(death.status) && WTERMSIG(death.status) == SIGSEGV)
        << DescribeStatus(death.status);
    const CrashFile crash = ReadOnlyCrashFile(dir.path(), "crash-app-");
    const ParsedDump dump = ParseDump(crash.dump);
    EXPECT_EQ(dump.seconds, dump.crash_unix_seconds);
    EXPECT_EQ(crash.time_text, UtcText(static_cast<time_t>(dump.crash_unix_seconds) + kZoneOffset));
  }
}

TEST(CrashMonitorTest, CrashWriterRetriesOpenWithFreshName) {
  TempDir dir;
  const std::string date_dir = dir / "missing";
  EXPECT_TRUE(testsupport::ExitedCleanly(testsupport::RunInChild([&] {
    startCrashMonitor((date_dir + "/c-").c_str());
    crashmonitor::CrashWriter("lost\n", 5);
    EXPECT_TRUE(ListFilesRecursive(dir.path()).empty());
    ASSERT_EQ(mkdir(date_dir.c_str(), 0755), 0);
    crashmonitor::CrashWriter("first\n", 6);
    crashmonitor::CrashWriter("second\n", 7);
    const std::vector<std::string> files = ListDir(date_dir);
    ASSERT_EQ(files.size(), 1u);
    const std::vector<std::string> lines = SplitLines(ReadFile(date_dir + "/" + files[0]));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(crashtest::FullMatch(lines[0], R"re(Crash occurred at .* size:6)re"))
        << lines[0];
    EXPECT_EQ(lines[1], "first");
    EXPECT_EQ(lines[2], "second");
  })));
}

// The dump of the first thread in owns the file; a second thread that
// crashes meanwhile waits, and the process dies by the first signal.
std::atomic<bool> g_second_may_crash{false};
std::atomic<bool> g_second_crashing{false};

void SecondThreadTriggeringWriter(const char* data, int size) {
  if (!g_second_may_crash.exchange(true)) {
    while (!g_second_crashing.load()) {
    }
    // Give the second thread time to enter the handler.
    struct timespec pause = {0, 300 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  crashmonitor::CrashWriter(data, size);
}

TEST(CrashMonitorTest, SecondCrashingThreadLeavesOnlyTheFirstDump) {
  TempDir dir;
  const std::string prefix = dir.path() + "/crash-app-";
  const ChildDeath death = RunCrashingChild(
      [&] {
        startCrashMonitor(prefix.c_str());
        logcore::InstallFailureWriter(&SecondThreadTriggeringWriter);
        std::thread([] {
          while (!g_second_may_crash.load()) {
          }
          g_second_crashing.store(true);
          crashtest::DivideByZero();
        }).detach();
      },
      &crashtest::WriteToNull);
  ASSERT_TRUE(WIFSIGNALED(death.status) && WTERMSIG(death.status) == SIGSEGV)
      << DescribeStatus(death.status);
  const CrashFile crash = ReadOnlyCrashFile(dir.path(), "crash-app-");
  EXPECT_EQ(crash.tid, death.pid);
  const ParsedDump dump = ParseDump(crash.dump);
  EXPECT_EQ(dump.signal_name, "SIGSEGV");
  EXPECT_TRUE(FramesName(dump, "WriteToNull"));
  EXPECT_FALSE(FramesName(dump, "DivideByZero"));
}

// Every file below root whose name starts with start, as paths below root.
std::vector<std::string> FilesStartingWith(const std::string& root, const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& path : ListFilesRecursive(root)) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.rfind(start, 0) == 0) found.push_back(path);
  }
  return found;
}

// Through the file log backend: the crash file lands in today's date
// directory beside the log file, named after the program, and a line still
// buffered in the log file reaches the disk before the process dies.
TEST(CrashMonitorWithFileLogTest, CrashFileBesideLogsAndLogFlushed) {
  TempDir dir;
  const ChildDeath death = RunCrashingChild(
      [&] {
        setenv("TZ", kZone, 1);
        tzset();
        vostelInitFileLog(dir.path().c_str(), "");
        // The first line of a file is flushed at once; later lines of the
        // core (unlike the backend's own writes) wait for the flush period.
        LOG(INFO) << "first line";
        LOG(INFO) << "last words before the crash";
      },
      &crashtest::WriteToNull);
  ASSERT_TRUE(WIFSIGNALED(death.status) && WTERMSIG(death.status) == SIGSEGV)
      << DescribeStatus(death.status);

  const std::string crash_start = std::string("crash-") + program_invocation_short_name + "-";
  const std::vector<std::string> crashes = FilesStartingWith(dir.path(), crash_start);
  ASSERT_EQ(crashes.size(), 1u) << ::testing::PrintToString(ListFilesRecursive(dir.path()));
  const std::string date_dir = crashes[0].substr(0, crashes[0].find('/'));
  ASSERT_EQ(date_dir.size(), 8u) << crashes[0];
  const CrashFile crash = ReadOnlyCrashFile(dir / date_dir, crash_start);
  EXPECT_EQ(crash.time_text.substr(0, 8), date_dir);
  EXPECT_EQ(crash.pid, death.pid);
  const ParsedDump dump = ParseDump(crash.dump);
  EXPECT_EQ(dump.signal_name, "SIGSEGV");
  EXPECT_TRUE(FramesName(dump, "WriteToNull"));

  bool logged = false;
  for (const std::string& path : ListFilesRecursive(dir.path())) {
    if (ReadFile(dir / path).find("last words before the crash") != std::string::npos &&
        path != crashes[0]) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged) << ::testing::PrintToString(ListFilesRecursive(dir.path()));
}

// A FATAL message ends the process through abort. Its stack goes to
// standard error, and the abort through the handler into a crash file
// beside the logs.
TEST(CrashMonitorWithFileLogTest, FatalMessageLeavesItsStackInACrashFile) {
  TempDir dir;
  const ChildDeath death = RunCrashingChild(
      [&] {
        const int err = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        vostelInitFileLog(dir.path().c_str(), "");
        LOG(INFO) << "a line creates today's directory";
      },
      [] { LOG(FATAL) << "giving up"; });
  ASSERT_TRUE(WIFSIGNALED(death.status) && WTERMSIG(death.status) == SIGABRT)
      << DescribeStatus(death.status);
  bool logged = false;
  for (const std::string& path : ListFilesRecursive(dir.path())) {
    if (ReadFile(dir / path).find("giving up") != std::string::npos) logged = true;
  }
  EXPECT_TRUE(logged);
  const std::string err = ReadFile(dir / "stderr");
  EXPECT_NE(err.find("*** Check failure stack trace: ***\n"), std::string::npos) << err;
  const std::vector<std::string> crashes = FilesStartingWith(dir.path(), "crash-");
  ASSERT_EQ(crashes.size(), 1u) << ::testing::PrintToString(ListFilesRecursive(dir.path()));
  const std::vector<std::string> lines = SplitLines(ReadFile(dir / crashes[0]));
  ASSERT_GE(lines.size(), 2u);
  const ParsedDump dump = ParseDump(std::vector<std::string>(lines.begin() + 1, lines.end()));
  EXPECT_EQ(dump.signal_name, "SIGABRT");
  EXPECT_EQ(dump.pid, death.pid);
  EXPECT_TRUE(FramesName(dump, "abort")) << ::testing::PrintToString(dump.frames);
}

TEST(CrashTimeTest, MatchesCalendarWithoutTimeZoneState) {
  const time_t times[] = {
      0,           // the epoch
      951782400,   // 2000-02-29, a leap day of a century year
      1709164800,  // 2024-02-29
      1741183629,  // 2025-03-05 14:07:09
      4107542400,  // 2100-03-01, after the skipped leap day
      -86401,      // before the epoch
      2147483647 + 86400LL * 400,
  };
  const long offsets[] = {0, kZoneOffset, -8 * 3600, 14 * 3600};
  for (time_t t : times) {
    for (long offset : offsets) {
      char text[16];
      crashmonitor::FormatCrashTime(t, offset, text);
      EXPECT_EQ(text, UtcText(t + offset)) << t << " " << offset;
    }
  }
}

}  // namespace
