// The child-process fixture itself: the statuses it reports, what it
// captures and sets up, and its guard against a hang. Many tests trust it
// to tell a crash from a clean exit, so a fault here would hide theirs.
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/test_support.h"

namespace {

using testsupport::ChildOptions;
using testsupport::ChildResult;
using testsupport::RunFunction;
using testsupport::RunProgram;

TEST(ChildProcess, TellsAFailedAssertionAnExitAndASignalApart) {
  EXPECT_TRUE(testsupport::ExitedCleanly(RunFunction([] {}).status));
  // A gtest failure in the child belongs to the child alone.
  const ChildResult failed = RunFunction([] { ADD_FAILURE() << "in the child (expected)"; });
  EXPECT_TRUE(WIFEXITED(failed.status) && WEXITSTATUS(failed.status) == 1) << failed.status;
  const ChildResult exited = RunFunction([] { _exit(7); });
  EXPECT_TRUE(WIFEXITED(exited.status) && WEXITSTATUS(exited.status) == 7) << exited.status;
  const ChildResult killed = RunFunction([] { raise(SIGABRT); });
  EXPECT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGABRT) << killed.status;
  EXPECT_EQ(testsupport::DescribeStatus(exited.status), "exited with 7");
  EXPECT_EQ(testsupport::DescribeStatus(killed.status),
            std::string("killed by ") + strsignal(SIGABRT));
  EXPECT_FALSE(killed.hung);
}

TEST(ChildProcess, CapturesStreamsApartOrMergedInOrder) {
  ChildOptions options;
  options.capture = true;
  const ChildResult apart = RunFunction(
      [] {
        printf("to out\n");
        fflush(stdout);
        fprintf(stderr, "to err\n");
      },
      options);
  EXPECT_EQ(apart.out, "to out\n");
  EXPECT_EQ(apart.err, "to err\n");

  options.merge_error_into_output = true;
  const ChildResult merged = RunProgram(
      "/bin/sh", {"sh", "-c", "echo one; echo two >&2; echo three; exit 3"}, options);
  EXPECT_EQ(merged.out, "one\ntwo\nthree\n");
  EXPECT_EQ(merged.err, "");
  EXPECT_TRUE(WIFEXITED(merged.status) && WEXITSTATUS(merged.status) == 3) << merged.status;
}

TEST(ChildProcess, SetsEnvironmentDirectoryAndPreparationBeforeTheProgram) {
  testsupport::TempDir dir;
  setenv("LIBLOG_CHILD_PROCESS_TEST_GONE", "still here", 1);
  ChildOptions options;
  options.env = {{"LIBLOG_CHILD_PROCESS_TEST_SET", "given"},
                 {"LIBLOG_CHILD_PROCESS_TEST_GONE", nullptr}};
  options.cwd = dir.path();
  options.capture = true;
  options.prepare = [] { setenv("LIBLOG_CHILD_PROCESS_TEST_PREPARED", "yes", 1); };
  const ChildResult run = RunProgram(
      "/bin/sh",
      {"sh", "-c",
       "echo \"$LIBLOG_CHILD_PROCESS_TEST_SET,${LIBLOG_CHILD_PROCESS_TEST_GONE-unset},"
       "$LIBLOG_CHILD_PROCESS_TEST_PREPARED\"; pwd -P"},
      options);
  unsetenv("LIBLOG_CHILD_PROCESS_TEST_GONE");
  char* real = realpath(dir.path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(run.out, "given,unset,yes\n" + std::string(real) + "\n") << run.err;
  free(real);
  // A program that cannot be executed is an exit status, not a second test run.
  const ChildResult missing = RunProgram(dir / "no-such-program", {"no-such-program"});
  EXPECT_TRUE(WIFEXITED(missing.status) && WEXITSTATUS(missing.status) == 127) << missing.status;
}

TEST(ChildProcess, HangGuardEndsAChildThatNeverReturns) {
  ChildOptions options;
  options.hang_guard_seconds = 1;
  const ChildResult hung = RunFunction(
      [] {
        for (;;) pause();
      },
      options);
  EXPECT_TRUE(hung.hung);
  EXPECT_TRUE(WIFSIGNALED(hung.status) && WTERMSIG(hung.status) == SIGKILL) << hung.status;
}

}  // namespace
