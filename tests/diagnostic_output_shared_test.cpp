// The library's own notes and the quiet setting, seen from a real host
// process (the setting is read once per process).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

#ifndef QUIET_HOST_PATH
#error "the build defines QUIET_HOST_PATH"
#endif

namespace {

using testsupport::ListFilesRecursive;
using testsupport::ReadFile;
using testsupport::TempDir;

// Runs a separate host program under different VOSTEL_LOG_QUIET values and compares what lands on
// its standard output, standard error and in its log files. RunHost forks, redirects both streams
// to files, executes the host with two log roots and gathers the results into a HostRun. The tests
// check the exit status first, since the captured text means little if the host failed.
struct HostRun {
  int status = -1;
  std::string out, err;
  std::string logs_a, logs_b;  // every log file under each root, concatenated
};

HostRun RunHost(const char* quiet) {
  // The directory lasts only as long as this call, so everything is read into the result before
  // returning.
  TempDir dir;
  const std::string a = dir / "a", b = dir / "b";
  HostRun run;
  pid_t pid = fork();
  if (pid == 0) {
    // Set after the fork, so the test process keeps its own environment and each host starts with
    // just the value under test.
    if (quiet != nullptr) setenv("VOSTEL_LOG_QUIET", quiet, 1);
    else unsetenv("VOSTEL_LOG_QUIET");
    // Files of destinations without a directory of their own stay in here too.
    setenv("LOGCORE_log_dir", dir.path().c_str(), 1);
    int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    execl(QUIET_HOST_PATH, "quiet_host", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; 127 then shows up as an unclean exit, and the child never runs
    // on into the test code.
    _exit(127);
  }
  // The host must have ended before its files are read, or the output could be incomplete.
  waitpid(pid, &run.status, 0);
  run.out = ReadFile(dir / "out");
  run.err = ReadFile(dir / "err");
  for (const std::string& f : ListFilesRecursive(a)) run.logs_a += ReadFile(a + "/" + f);
  for (const std::string& f : ListFilesRecursive(b)) run.logs_b += ReadFile(b + "/" + f);
  return run;
}

// What the host prints by itself; an exact match proves the library added nothing.
const char kHostOwn[] = "record 1\nrecord 2\nrecord 3\nrecord 4\n";

TEST(QuietSetting, LeavesTheHostsStandardOutputToTheHost) {
  for (const char* value : {"1", "yes", "", "T"}) {
    SCOPED_TRACE(std::string("VOSTEL_LOG_QUIET=") + value);
    const HostRun run = RunHost(value);
    ASSERT_TRUE(testsupport::ExitedCleanly(run.status)) << run.status << run.err;
    EXPECT_EQ(run.out, kHostOwn);
    // Failure notes move to standard error; progress lines are dropped.
    EXPECT_NE(run.err.find("snprintf failed\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Error, track key is invalid.\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("set common file:"), std::string::npos) << run.err;
    // Logging itself is unchanged.
    EXPECT_NE(run.logs_a.find("[host] line one\n"), std::string::npos);
    EXPECT_NE(run.logs_a.find("[host] from the child\n"), std::string::npos);
    EXPECT_NE(run.logs_b.find("[host] line two\n"), std::string::npos);
  }
}

TEST(QuietSetting, OffTheLibraryTalksOnStandardOutputAsBefore) {
  // The cast gives the list a single element type; a null value makes RunHost unset the variable.
  for (const char* value : {static_cast<const char*>(nullptr), "0", "no"}) {
    SCOPED_TRACE(value != nullptr ? value : "(unset)");
    const HostRun run = RunHost(value);
    ASSERT_TRUE(testsupport::ExitedCleanly(run.status)) << run.status << run.err;
    EXPECT_NE(run.out, kHostOwn);
    // The pattern fixes order too: the note for root a falls between records 1 and 2, and the
    // close note precedes the one for root b. The gaps allow other lines in between.
    EXPECT_TRUE(testsupport::Matches(
        run.out,
        "^record 1\n(.|\n)*set common file:[^\n]*/a/\n(.|\n)*record 2\n(.|\n)*snprintf failed\n"
        "(.|\n)*Error, track key is invalid\\.\nrecord 3\n(.|\n)*close filelog\\.\n"
        "(.|\n)*set common file:[^\n]*/b/\n(.|\n)*record 4\n$"))
        << run.out;
    EXPECT_EQ(run.err.find("snprintf failed"), std::string::npos) << run.err;
  }
}

}  // namespace
