#include "logcore/signal_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/mman.h>

#include <cstdio>
#include <string>
#include <thread>

#include "support/crash_child.h"
#include "logcore/logging.h"
#include "support/test_support.h"

namespace {

// The C library adds its restorer flag to every action it installs.
constexpr int kRestorerFlag = 0x04000000;

using testsupport::ReadFile;
using testsupport::SplitLines;
using testsupport::TempDir;

void RedirectStderrTo(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || dup2(fd, 2) < 0) _exit(98);
  close(fd);
}

TEST(FailureSignalHandlerTest, InstalledForEveryFailureSignal) {
  EXPECT_TRUE(testsupport::ExitedCleanly(testsupport::RunInChild([] {
    EXPECT_FALSE(logcore::internal::IsFailureSignalHandlerInstalled());
    logcore::InstallFailureSignalHandler();
    EXPECT_TRUE(logcore::internal::IsFailureSignalHandlerInstalled());

    struct sigaction abrt;
    sigaction(SIGABRT, nullptr, &abrt);
    const int expected[] = {SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS, SIGTERM};
    const char* names[] = {"SIGSEGV", "SIGILL", "SIGFPE", "SIGABRT", "SIGBUS", "SIGTERM"};
    for (int i = 0; i < logcore::kNumFailureSignals; ++i) {
      EXPECT_EQ(logcore::kFailureSignals[i].number, expected[i]);
      EXPECT_STREQ(logcore::kFailureSignals[i].name, names[i]);
      struct sigaction action;
      sigaction(expected[i], nullptr, &action);
      EXPECT_EQ(action.sa_sigaction, abrt.sa_sigaction);
      EXPECT_EQ(action.sa_flags & ~kRestorerFlag, SA_SIGINFO | SA_ONSTACK);
      for (int s = 1; s < NSIG; ++s) EXPECT_FALSE(sigismember(&action.sa_mask, s)) << s;
    }

    // Once SIGABRT is back to its default the abort path bypasses it.
    signal(SIGABRT, SIG_DFL);
    EXPECT_FALSE(logcore::internal::IsFailureSignalHandlerInstalled());
  })));
}

// Without the crash monitor the dump goes to standard error; after it the
// process dies by the signal it received.
TEST(FailureSignalHandlerTest, DumpsToStandardErrorByDefault) {
  TempDir dir;
  const std::string err = dir / "stderr";
  const ChildDeath death = RunCrashingChild(
      [&] {
        RedirectStderrTo(err);
        logcore::InstallFailureSignalHandler();
      },
      &crashtest::WriteToLowAddress);
  ASSERT_TRUE(WIFSIGNALED(death.status) && WTERMSIG(death.status) == SIGSEGV)
      << DescribeStatus(death.status);

  const ParsedDump dump = ParseDump(SplitLines(ReadFile(err)));
  EXPECT_EQ(dump.signal_name, "SIGSEGV");
  EXPECT_EQ(dump.address, 0x28u);
  EXPECT_EQ(dump.pid, death.pid);
  ASSERT_FALSE(dump.frames.empty());
  EXPECT_TRUE(FramesName(dump, "WriteToLowAddress")) << ::testing::PrintToString(dump.frames);
  // Innermost first: the crashing function comes before its caller.
  size_t crashed = dump.frames.size(), caller = dump.frames.size();
  for (size_t i = dump.frames.size(); i-- > 0;) {
    if (dump.frames[i].find("WriteToLowAddress") != std::string::npos) crashed = i;
    if (dump.frames[i].find("EnterCrash") != std::string::npos) caller = i;
  }
  ASSERT_LT(caller, dump.frames.size());
  EXPECT_LT(crashed, caller);
}

// A signal outside the table is named by its number.
TEST(FailureSignalHandlerTest, NamesUnlistedSignalByNumber) {
  TempDir dir;
  const std::string err = dir / "stderr";
  const ChildDeath death = RunCrashingChild(
      [&] {
        RedirectStderrTo(err);
        logcore::InstallFailureSignalHandler();
        struct sigaction action;
        sigaction(SIGSEGV, nullptr, &action);
        sigaction(SIGUSR1, &action, nullptr);
      },
      [] { raise(SIGUSR1); });
  ASSERT_TRUE(WIFSIGNALED(death.status) && WTERMSIG(death.status) == SIGUSR1)
      << DescribeStatus(death.status);
  const std::vector<std::string> lines = SplitLines(ReadFile(err));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2].rfind("*** Signal " + std::to_string(SIGUSR1) + " (@0x", 0), 0u) << lines[2];
}

// A writer that faults re-enters the handler on the same thread; a null
// writer drops the dump. Either way the process must die by a signal, not
// hang in the handler.
void FaultingWriter(const char*, int) { crashtest::WriteToNull(); }

TEST(FailureSignalHandlerTest, BrokenWriterStillEndsTheProcess) {
  struct Case {
    const char* label;
    logcore::FailureWriter writer;
    int expected_signal;
  };
  const Case cases[] = {
      {"writer faults", &FaultingWriter, SIGSEGV},
      {"null writer", nullptr, SIGABRT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ChildDeath death = RunCrashingChild(
        [&] {
          logcore::InstallFailureSignalHandler();
          logcore::InstallFailureWriter(c.writer);
        },
        &crashtest::CallAbort);
    EXPECT_TRUE(WIFSIGNALED(death.status) && WTERMSIG(death.status) == c.expected_signal)
        << DescribeStatus(death.status);
  }
}

// With the dump going to standard error, a FATAL message's abort passes
// the handler by: its stack is on standard error once, from the fatal
// path, and no dump of the abort follows.
TEST(FailureSignalHandlerTest, FatalMessageWithoutCrashFileDumpsItsStackOnce) {
  TempDir dir;
  const std::string err = dir / "stderr";
  const ChildDeath death = RunCrashingChild(
      [&] {
        RedirectStderrTo(err);
        logcore::InstallFailureSignalHandler();
        FLAGS_logtostderr = true;  // no files: the line goes to standard error too
        logcore::InitLogging("signal_handler_test");
      },
      [] { LOG(FATAL) << "giving up"; });
  ASSERT_TRUE(WIFSIGNALED(death.status) && WTERMSIG(death.status) == SIGABRT)
      << DescribeStatus(death.status);
  const std::string text = ReadFile(err);
  EXPECT_NE(text.find("giving up"), std::string::npos) << text;
  EXPECT_NE(text.find("*** Check failure stack trace: ***\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("*** SIGABRT"), std::string::npos) << text;
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
namespace {

// The permissions column of the /proc/self/maps line that holds address.
std::string MappingPermissions(uintptr_t address) {
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == nullptr) return "";
  char line[512];
  std::string found;
  while (fgets(line, sizeof(line), maps) != nullptr) {
    unsigned long start = 0, end = 0;
    char perms[8] = "";
    if (sscanf(line, "%lx-%lx %7s", &start, &end, perms) == 3 && address >= start &&
        address < end)
      found = perms;
  }
  fclose(maps);
  return found;
}

struct AltStackSeen {
  bool enabled = false;
  uintptr_t base = 0;
  size_t size = 0;
  std::string guard_permissions;
};

AltStackSeen SeeAltStack() {
  AltStackSeen seen;
  stack_t current;
  if (sigaltstack(nullptr, &current) != 0) return seen;
  seen.enabled = (current.ss_flags & SS_DISABLE) == 0;
  seen.base = reinterpret_cast<uintptr_t>(current.ss_sp);
  seen.size = current.ss_size;
  if (seen.enabled) seen.guard_permissions = MappingPermissions(seen.base - 1);
  return seen;
}

}  // namespace
#endif

// A thread gets its alternate stack, with a guard page below it, at its
// first log line, and gives it back when it ends; one that never logged
// has none.
TEST(FailureSignalHandlerTest, ThreadsThatLogGetAGuardedAltStackFreedAtExit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer gives every thread an alternate stack of its own";
#else
  EXPECT_TRUE(testsupport::ExitedCleanly(testsupport::RunInChild([] {
    logcore::InstallFailureSignalHandler();
    EXPECT_TRUE(SeeAltStack().enabled) << "the installing thread";

    AltStackSeen silent, logging;
    std::thread([&] { silent = SeeAltStack(); }).join();
    EXPECT_FALSE(silent.enabled);

    std::thread([&] {
      LOG(INFO) << "a first line";
      logging = SeeAltStack();
    }).join();
    ASSERT_TRUE(logging.enabled);
    EXPECT_GE(logging.size, 64u * 1024);
    EXPECT_EQ(logging.guard_permissions.substr(0, 3), "---");
    // Gone with its thread.
    unsigned char page_state;
    const long page = sysconf(_SC_PAGESIZE);
    EXPECT_EQ(mincore(reinterpret_cast<void*>(logging.base & ~(page - 1)), 1, &page_state), -1);
    EXPECT_EQ(errno, ENOMEM);
  })));
#endif
}
