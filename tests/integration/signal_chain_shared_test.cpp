// The failure signal handler as a guest of a host with signal handlers of
// its own, seen from a real host process: a crash reporter installed
// before vostelLogInit still runs (after the crash file is written) and the
// process still dies by its signal; a SIGTERM the host handles or ignores
// is the host's; a handler installed after vostelLogInit replaces the
// library's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/guest_host.h"
#include "support/test_support.h"

namespace {

using testsupport::DescribeStatus;
using guesthost::FilesNamed;
using guesthost::RunHost;
using testsupport::Matches;
using testsupport::ReadFile;
using testsupport::TempDir;

struct Case {
  const char* scenario;
  int signal;              // 0: exits with status 0
  const char* crash;       // the crash file's signal name; null: no crash file
  const char* host_lines;  // what the host's own handler printed, in order
};

const Case kCases[] = {
    {"term-handler", 0, nullptr, "^host: SIGTERM handled\nhost: clean exit\n$"},
    {"term-ignored", 0, nullptr, "^host: still running\n$"},
    {"segv-before", SIGSEGV, "SIGSEGV",
     "^host: reporter signal 0xb\nhost: reporter address 0x28\nhost: reporter pc 0x[0-9a-f]+\n$"},
    {"segv-before-plain", SIGSEGV, "SIGSEGV", "^host: reraising reporter signal 0xb\n$"},
    {"segv-after", SIGSEGV, nullptr,
     "^host: reporter signal 0xb\nhost: reporter address 0x28\nhost: reporter pc 0x[0-9a-f]+\n"
     "host: reraising reporter signal 0xb\n$"},
    {"fatal-abrt-before", SIGABRT, "SIGABRT",
     "^host: reporter signal 0x6\nhost: reporter address 0x[0-9a-f]+\nhost: reporter pc "
     "0x[0-9a-f]+\n$"},
};

TEST(SignalChain, HostHandlersRunAndTheProcessEndsAsItWould) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.scenario);
    TempDir dir;
    const std::string root = dir / "logs";
    // Quiet: the host's standard output holds only what its handlers say.
    const guesthost::Run run =
        RunHost({c.scenario, root}, {{{"VOSTEL_LOG_QUIET", "1"}}, ""});
    if (c.signal == 0) {
      EXPECT_TRUE(testsupport::ExitedCleanly(run.status)) << DescribeStatus(run.status) << run.err;
    } else {
      EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.signal)
          << DescribeStatus(run.status) << run.err;
    }
    EXPECT_TRUE(Matches(run.out, c.host_lines)) << run.out;

    const std::vector<std::string> crashes = FilesNamed(root, "crash-");
    if (c.crash == nullptr) {
      EXPECT_TRUE(crashes.empty()) << ::testing::PrintToString(crashes);
      continue;
    }
    ASSERT_EQ(1u, crashes.size()) << ::testing::PrintToString(testsupport::ListFilesRecursive(root));
    const std::string crash = ReadFile(root + "/" + crashes[0]);
    // The whole dump, the crash time last, was written before the host's
    // reporter ran.
    EXPECT_TRUE(Matches(crash, std::string("\n\\*\\*\\* ") + c.crash + " \\(@0x")) << crash;
    EXPECT_TRUE(Matches(crash, "\n\\*\\*\\* Crash time [^\n]*\\*\\*\\*\n$")) << crash;
    // The reporter saw the same context: its program counter is the
    // dump's.
    std::vector<std::string> pc;
    if (Matches(run.out, "host: reporter pc 0x([0-9a-f]+)\n", &pc) && pc[1] != "0" &&
        c.signal == SIGSEGV) {
      EXPECT_TRUE(Matches(crash, "\nPC: @ +0x" + pc[1] + " ")) << pc[1] << "\n" << crash;
    }
  }
}

// A host handler that recovers (siglongjmp) lets the process go on: the
// report of that fault is complete, and a later crash, here on another
// thread, gets a crash file of its own instead of waiting for ever for the
// thread that left the handler.
TEST(SignalChain, ACrashAfterARecoveredFaultIsReportedOnItsOwn) {
  TempDir dir;
  const std::string root = dir / "logs";
  const guesthost::Run run =
      RunHost({"segv-recovered", root}, {{{"VOSTEL_LOG_QUIET", "1"}}, ""});
  ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGSEGV)
      << DescribeStatus(run.status) << run.err;
  EXPECT_TRUE(Matches(run.out, "^host: recovered\nhost: reporter signal 0xb\n")) << run.out;
  const std::vector<std::string> crashes = FilesNamed(root, "crash-");
  ASSERT_EQ(2u, crashes.size()) << ::testing::PrintToString(testsupport::ListFilesRecursive(root));
  for (const std::string& name : crashes) {
    const std::string crash = ReadFile(root + "/" + name);
    // Each file holds one whole dump.
    EXPECT_TRUE(Matches(crash, "^Crash occurred at [^\n]*\n\\*\\*\\* Aborted at ")) << crash;
    EXPECT_EQ(crash.find("*** Aborted at "), crash.rfind("*** Aborted at ")) << crash;
    EXPECT_TRUE(Matches(crash, "\n\\*\\*\\* Crash time [^\n]*\\*\\*\\*\n$")) << crash;
  }
}

}  // namespace
