// The crash monitor as a host sees it: through liblog.so's exported names.
#include <gtest/gtest.h>

#include <string>

#include "crash/crash_monitor.h"
#include "support/crash_child.h"
#include "logcore/signal_handler.h"
#include "support/test_support.h"

namespace {

TEST(CrashMonitorSharedTest, CrashFileFromTheSharedLibrary) {
  testsupport::TempDir dir;
  const std::string prefix = dir.path() + "/crash-host-";
  const ChildDeath death = RunCrashingChild(
      [&] {
        // Either early exit ends the child with a plain status instead of a signal, so the
        // WIFSIGNALED assertion below fails; 96 means a handler was there before the start, 95
        // that the start installed none.
        if (logcore::internal::IsFailureSignalHandlerInstalled()) _exit(96);
        startCrashMonitor(prefix.c_str());
        if (!logcore::internal::IsFailureSignalHandlerInstalled()) _exit(95);
      },
      &crashtest::WriteToLowAddress);
  ASSERT_TRUE(WIFSIGNALED(death.status) && WTERMSIG(death.status) == SIGSEGV)
      << DescribeStatus(death.status);

  const std::vector<std::string> files = testsupport::ListDir(dir.path());
  ASSERT_EQ(files.size(), 1u);
  // The pid stands twice because the child crashes on its main thread, whose thread id on Linux
  // equals the process id.
  EXPECT_TRUE(crashtest::FullMatch(
      files[0], "crash-host-[0-9]{8}-[0-9]{6}\\." + std::to_string(death.pid) + "\\." +
                    std::to_string(death.pid) + "\\.log"))
      << files[0];
  std::vector<std::string> lines =
      testsupport::SplitLines(testsupport::ReadFile(dir / files[0]));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("Crash occurred at ", 0), 0u) << lines[0];
  // ParseDump takes the dump without the crash file's own header line.
  lines.erase(lines.begin());
  const ParsedDump dump = ParseDump(lines);
  EXPECT_EQ(dump.signal_name, logcore::kFailureSignals[0].name);
  // The faulting address is not zero, so a dump that lost it and printed 0 would fail here.
  EXPECT_EQ(dump.address, 0x28u);
  EXPECT_TRUE(FramesName(dump, "WriteToLowAddress")) << ::testing::PrintToString(dump.frames);
}

}  // namespace
