// A log root that cannot be written: below a plain file (ENOTDIR) and on a
// read-only file system (EROFS, root only). Set-up reports the failed
// mkdir and goes on, writes return 0 and drop their lines, the process
// keeps running, and nothing is created anywhere else (not in the working
// directory either).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "logcore/utilities.h"
#include "support/test_support.h"
#include "vostel/log.h"

namespace {

using testsupport::CapturedFd;
using testsupport::ExitedCleanly;
using testsupport::ListFilesRecursive;
using testsupport::RunInChild;
using testsupport::TempDir;
using testsupport::WriteFile;

// Runs the library against root from a fresh working directory and checks
// what it said and that it wrote nothing.
void ExpectUnwritableRoot(const TempDir& tmp, const std::string& root) {
  const std::vector<std::string> before = ListFilesRecursive(tmp.path());
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    ASSERT_EQ(0, chdir((tmp / "cwd").c_str()));
    logcore::PidHasChanged();
    CapturedFd out(1);
    CapturedFd err(2);
    EXPECT_EQ(0, vostelLogInit(root.c_str(), false));
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(0, vostelLogWrite(0, 5, "t", "a line with nowhere to go"));
    }
    EXPECT_EQ(0, vostelLogPrint(0, 6, "t", "%s", "and a printed one"));
    const std::string stderr_text = err.Stop();
    const std::string stdout_text = out.Stop();
    EXPECT_NE(std::string::npos, stdout_text.find("mkdir directory failed")) << stdout_text;
    // The first write tries to open, and so does every 32nd after it.
    size_t attempts = 0;
    for (size_t at = stderr_text.find("COULD NOT CREATE LOGFILE"); at != std::string::npos;
         at = stderr_text.find("COULD NOT CREATE LOGFILE", at + 1)) {
      ++attempts;
    }
    EXPECT_EQ(4u, attempts) << stderr_text;
    vostelLogClose();
  })));
  EXPECT_EQ(before, ListFilesRecursive(tmp.path()));
}

TEST(FaultLogRoot, BelowAPlainFile) {
  TempDir tmp;
  mkdir((tmp / "cwd").c_str(), 0755);
  WriteFile(tmp / "file", "not a directory\n");
  ExpectUnwritableRoot(tmp, tmp / "file/logs");
}

TEST(FaultLogRoot, OnAReadOnlyFileSystem) {
  TempDir tmp;
  mkdir((tmp / "cwd").c_str(), 0755);
  const std::string ro = tmp / "ro";
  mkdir(ro.c_str(), 0755);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a read-only tmpfs";
  if (mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a read-only tmpfs: " << strerror(errno);
  }
  ExpectUnwritableRoot(tmp, ro + "/logs");
  umount2(ro.c_str(), MNT_DETACH);
}

}  // namespace
