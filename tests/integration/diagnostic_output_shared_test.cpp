// The library's own notes and the quiet setting, seen from a real host
// process (the setting is read once per process).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/guest_host.h"
#include "support/test_support.h"

#ifndef QUIET_HOST_PATH
#error "the build defines QUIET_HOST_PATH"
#endif

namespace {

using testsupport::ListFilesRecursive;
using testsupport::ReadFile;
using testsupport::TempDir;

struct HostRun {
  int status = -1;
  std::string out, err;
  std::string logs_a, logs_b;  // every log file under each root, concatenated
};

HostRun RunHost(const char* quiet) {
  TempDir dir;
  const std::string a = dir / "a", b = dir / "b";
  testsupport::ChildOptions options;
  // With a null value the variable is removed. Files of destinations
  // without a directory of their own stay in here too.
  options.env = {{"VOSTEL_LOG_QUIET", quiet}, {"LOGCORE_log_dir", dir.path().c_str()}};
  options.capture = true;
  const testsupport::ChildResult host =
      testsupport::RunProgram(QUIET_HOST_PATH, {"quiet_host", a, b}, options);
  HostRun run;
  run.status = host.status;
  run.out = host.out;
  run.err = host.err;
  for (const std::string& f : ListFilesRecursive(a)) run.logs_a += ReadFile(a + "/" + f);
  for (const std::string& f : ListFilesRecursive(b)) run.logs_b += ReadFile(b + "/" + f);
  return run;
}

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
  for (const char* value : {static_cast<const char*>(nullptr), "0", "no"}) {
    SCOPED_TRACE(value != nullptr ? value : "(unset)");
    const HostRun run = RunHost(value);
    ASSERT_TRUE(testsupport::ExitedCleanly(run.status)) << run.status << run.err;
    EXPECT_NE(run.out, kHostOwn);
    EXPECT_TRUE(testsupport::Matches(
        run.out,
        "^record 1\n(.|\n)*set common file:[^\n]*/a/\n(.|\n)*record 2\n(.|\n)*snprintf failed\n"
        "(.|\n)*Error, track key is invalid\\.\nrecord 3\n(.|\n)*close filelog\\.\n"
        "(.|\n)*set common file:[^\n]*/b/\n(.|\n)*record 4\n$"))
        << run.out;
    EXPECT_EQ(run.err.find("snprintf failed"), std::string::npos) << run.err;
  }
}

// Every error path of the C interface (refused set-ups, a write before
// set-up, empty, null and oversized texts and tags, invalid tracking keys,
// a full disk under the log root), driven by a C host whose standard output
// is its own: with the setting on, it stays byte for byte the host's, and
// the notes are on standard error; off, they are on standard output.
TEST(QuietSetting, HoldsOnEveryErrorPath) {
  TempDir dir;
  const std::string disk = dir / "disk";
  mkdir(disk.c_str(), 0755);
  // A small file system to fill up (root only; without it the other paths
  // are still driven).
  const bool mounted = geteuid() == 0 && mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") == 0;
  const std::string full = mounted ? disk + "/logs" : "-";
  for (const char* quiet : {"1", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(quiet != nullptr ? "quiet" : "not quiet");
    guesthost::Options options;
    options.env = {{"VOSTEL_LOG_QUIET", quiet}};
    const guesthost::Run run =
        guesthost::RunHost({"errors", dir / "logs", full}, options);
    ASSERT_TRUE(testsupport::ExitedCleanly(run.status))
        << testsupport::DescribeStatus(run.status) << run.err;
    const std::string& notes = quiet != nullptr ? run.err : run.out;
    EXPECT_TRUE(testsupport::Matches(notes, "snprintf failed\n(.|\n)*snprintf failed\n")) << notes;
    EXPECT_NE(notes.find("mkdir directory failed\n"), std::string::npos) << notes;
    EXPECT_NE(notes.find("Error, track key is invalid.\n"), std::string::npos) << notes;
    if (quiet != nullptr) {
      EXPECT_EQ(run.out, kHostOwn);
    }
    if (mounted) {
      // The host filled the disk before its last writes and rotations.
      struct statvfs space;
      ASSERT_EQ(0, statvfs(disk.c_str(), &space));
      EXPECT_EQ(0u, space.f_bavail);
    }
  }
  if (mounted) umount2(disk.c_str(), MNT_DETACH);
}

}  // namespace
