// A log root that cannot be made or written: below a plain file (ENOTDIR),
// on a read-only file system (EROFS, root only), and one whose missing
// parents are made. A root that cannot be made fails the initialisation
// with one clear line; the process keeps running.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backends/FileLogBackend.h"
#include "logcore/utilities.h"
#include "support/test_support.h"
#include "vostel/log.h"

namespace {

using testsupport::CapturedFd;
using testsupport::ExitedCleanly;
using testsupport::ListFilesRecursive;
using testsupport::RunInChild;
using testsupport::TempDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Longer than any root the library takes.
constexpr size_t kMaxRoot = 3600;

// Runs the library against root from a fresh working directory: the
// initialisation fails with -1 and one line on standard error naming the
// directory and the reason, writes are refused, and nothing is created
// anywhere (not in the working directory either).
void ExpectUnwritableRoot(const TempDir& tmp, const std::string& root, const std::string& reason) {
  const std::vector<std::string> before = ListFilesRecursive(tmp.path());
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    ASSERT_EQ(0, chdir((tmp / "cwd").c_str()));
    logcore::PidHasChanged();
    CapturedFd out(1);
    CapturedFd err(2);
    EXPECT_EQ(-1, vostelLogInit(root.c_str(), true));
    EXPECT_EQ(-1, vostelPrefixLogInit(root.c_str(), "p-"));
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(-1, vostelLogWrite(0, 5, "t", "a line with nowhere to go"));
    }
    EXPECT_EQ(-1, vostelLogPrint(0, 6, "t", "%s", "and a printed one"));
    const std::string stderr_text = err.Stop();
    out.Stop();
    const std::string line = "liblog: cannot use log directory '" + root + "': " + reason + "\n";
    EXPECT_EQ(line + line, stderr_text);
    vostelLogClose();
  })));
  EXPECT_EQ(before, ListFilesRecursive(tmp.path()));
}

TEST(FaultLogRoot, BelowAPlainFile) {
  TempDir tmp;
  mkdir((tmp / "cwd").c_str(), 0755);
  WriteFile(tmp / "file", "not a directory\n");
  ExpectUnwritableRoot(tmp, tmp / "file/logs",
                       "cannot create " + tmp / "file/logs" + ": Not a directory");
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
  ExpectUnwritableRoot(tmp, ro + "/logs", "cannot create " + ro + "/logs: Read-only file system");
  umount2(ro.c_str(), MNT_DETACH);
}

TEST(FaultLogRoot, MissingParentsAreMadePrivate) {
  TempDir tmp;
  const std::string root = tmp / "a/b/logs";
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    CapturedFd out(1);
    CapturedFd err(2);
    EXPECT_EQ(0, vostelLogInit(root.c_str(), false));
    EXPECT_EQ(0, vostelLogWrite(0, 5, "t", "landed"));
    vostelLogClose();
    out.Stop();
    EXPECT_EQ("", err.Stop());
  })));
  for (const std::string& dir : {tmp / "a", tmp / "a/b", root}) {
    struct stat st;
    ASSERT_EQ(0, stat(dir.c_str(), &st)) << dir;
    EXPECT_EQ(0700u, st.st_mode & 07777) << dir;
  }
  bool found = false;
  for (const std::string& file : ListFilesRecursive(root)) {
    if (testsupport::ReadFile(root + "/" + file).find("[t] landed\n") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found);
}

// Every way the init calls refuse leaves nothing behind: the same process
// then initialises under a good directory and its line lands there, and
// nothing was made anywhere else (not even a parent made for the refused
// root).
// A root that cannot be used, given while logging runs under another one:
// the running set-up goes on, and its lines still land.
TEST(FaultLogRoot, AnUnusableRootLeavesTheRunningSetUpAsItWas) {
  TempDir tmp;
  WriteFile(tmp / "file", "not a directory\n");
  const std::string good = tmp / "good";
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    CapturedFd out(1);
    CapturedFd err(2);
    ASSERT_EQ(0, vostelLogInit(good.c_str(), false));
    EXPECT_EQ(-1, vostelPrefixLogInit((tmp / "file/logs").c_str(), "p-"));
    EXPECT_EQ(0, vostelLogWrite(0, 5, "t", "still here"));
    vostelLogClose();
  })));
  std::string logged;
  for (const std::string& file : ListFilesRecursive(good)) logged += ReadFile(good + "/" + file);
  EXPECT_NE(std::string::npos, logged.find("[t] still here\n")) << logged;
}

TEST(FaultLogRoot, EveryRefusalLeavesNothingSoAGoodInitLogs) {
  const std::string long_root = "/" + std::string(kMaxRoot, 'r');
  // Paths below the test's directory: "file" is a plain file, "made" is
  // missing and could be made, but the name under it is too long for one.
  struct Case {
    const char* label;
    std::function<int(const std::string& dir)> refuse;
  };
  const Case cases[] = {
      {"null root", [](const std::string&) { return vostelLogInit(nullptr, false); }},
      {"null root, compression asked",
       [](const std::string&) { return vostelLogInit(nullptr, true); }},
      {"empty root", [](const std::string&) { return vostelLogInit("", true); }},
      {"file-system root", [](const std::string&) { return vostelLogInit("/tmp/..", false); }},
      {"root too long",
       [&](const std::string&) { return vostelLogInit(long_root.c_str(), true); }},
      {"root below a file",
       [](const std::string& dir) { return vostelLogInit((dir + "/file/logs").c_str(), true); }},
      {"root name too long",
       [](const std::string& dir) {
         return vostelLogInit((dir + "/made/" + std::string(300, 'n')).c_str(), false);
       }},
      {"prefixed, null root", [](const std::string&) { return vostelPrefixLogInit(nullptr, "p-"); }},
      {"prefix with a slash",
       [](const std::string& dir) { return vostelPrefixLogInit((dir + "/good").c_str(), "a/b"); }},
      {"prefix with dots",
       [](const std::string& dir) { return vostelPrefixLogInit((dir + "/good").c_str(), "..x"); }},
      {"prefixed, root below a file",
       [](const std::string& dir) { return vostelPrefixLogInit((dir + "/file/logs").c_str(), ""); }},
      {"HOME unset",
       [](const std::string&) {
         unsetenv("HOME");
         vostelInitFileLog(nullptr, "");
         return vostelLogWrite(0, 5, "t", "nowhere to go");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    mkdir((tmp / "cwd").c_str(), 0755);
    WriteFile(tmp / "file", "not a directory\n");
    const std::string good = tmp / "good";
    EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
      ASSERT_EQ(0, chdir((tmp / "cwd").c_str()));
      logcore::PidHasChanged();
      CapturedFd out(1);
      CapturedFd err(2);
      EXPECT_EQ(-1, c.refuse(tmp.path()));
      EXPECT_EQ(0, vostelLogInit(good.c_str(), false));
      EXPECT_EQ(0, vostelLogPrint(0, 5, "t", "after: %s", c.label));
      vostelLogClose();
    })));
    std::string logged;
    for (const std::string& file : ListFilesRecursive(good)) logged += ReadFile(good + "/" + file);
    EXPECT_NE(std::string::npos, logged.find(std::string("[t] after: ") + c.label + "\n"));
    EXPECT_EQ((std::vector<std::string>{"cwd", "file", "good"}), testsupport::ListDir(tmp.path()));
    EXPECT_TRUE(testsupport::ListDir(tmp / "cwd").empty());
  }
}

}  // namespace
