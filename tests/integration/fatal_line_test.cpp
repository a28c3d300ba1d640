// A FATAL line from a real host process, whose temporary directory, home
// and working directory are the test's: everything it leaves is under the
// log root (the line in the common file and the FATAL file, the FATAL link,
// the crash file of its abort), the stack still goes to standard error,
// and the viewer shows the line once and resolves the stack.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/guest_host.h"
#include "logview.h"
#include "output.h"
#include "support/test_support.h"

namespace {

using testsupport::ListDir;
using testsupport::ListFilesRecursive;
using testsupport::ReadFile;
using testsupport::SplitLines;
using testsupport::TempDir;

std::string View(const std::vector<std::string>& args) {
  logview::StringOutput out, err;
  const int status = logview::RunLogview(args, &out, &err, false);
  EXPECT_EQ(0, status) << err.text();
  return out.text();
}

TEST(FatalLine, LeavesNothingOutsideTheRootAndIsViewedOnceWithItsStack) {
  TempDir dir;
  for (const char* sub : {"tmp", "home", "cwd"}) mkdir((dir / sub).c_str(), 0700);
  const std::string root = dir / "root";
  const std::string tmp = dir / "tmp", home = dir / "home";
  guesthost::Options options;
  options.env = {{"TMPDIR", tmp.c_str()},       {"HOME", home.c_str()},
                 {"TMP", nullptr},              {"TEST_TMPDIR", nullptr},
                 {"LOGCORE_log_dir", nullptr},  {"VOSTEL_LOG_DIR", nullptr}};
  options.cwd = dir / "cwd";
  const guesthost::Run run = guesthost::RunHost({"fatal", root}, options);
  ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT)
      << testsupport::DescribeStatus(run.status) << run.err;

  EXPECT_EQ((std::vector<std::string>{"cwd", "home", "root", "tmp"}), ListDir(dir.path()));
  for (const char* sub : {"tmp", "home", "cwd"}) EXPECT_TRUE(ListDir(dir / sub).empty()) << sub;

  const std::vector<std::string> fatal_files = guesthost::FilesNamed(root, ".log.FATAL.");
  ASSERT_EQ(1u, fatal_files.size()) << ::testing::PrintToString(ListFilesRecursive(root));
  EXPECT_NE(std::string::npos, ReadFile(root + "/" + fatal_files[0]).find("] [host] giving up\n"));
  struct stat st;
  EXPECT_EQ(0, lstat((root + "/vostel.FATAL").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const std::vector<std::string> crashes = guesthost::FilesNamed(root, "crash-");
  ASSERT_EQ(1u, crashes.size()) << ::testing::PrintToString(ListFilesRecursive(root));
  EXPECT_EQ(crashes[0].substr(0, 9), fatal_files[0].substr(0, 9)) << "the same date directory";

  // Standard error still gets the stack.
  EXPECT_NE(std::string::npos, run.err.find("*** Check failure stack trace: ***\n    @ "))
      << run.err;

  // Once in the merged view, followed by the crash with the host's frame
  // resolved to its source line.
  const std::vector<std::string> lines = SplitLines(View({root}));
  const auto fatal_lines = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(" FATAL [") != std::string::npos && l.find("[host] giving up") != std::string::npos;
  });
  EXPECT_EQ(1, fatal_lines) << ::testing::PrintToString(lines);
  const std::string resolved = std::string("main at ") + GUEST_HOST_SOURCE + ":";
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(crashes[0]) == 0 && l.find(resolved) != std::string::npos;
  })) << ::testing::PrintToString(lines);

  // Counted once too: the line and its crash file, which every output
  // counts as a FATAL record of the process.
  const std::string summary = View({"--summary", root});
  EXPECT_NE(std::string::npos, summary.find("  FATAL                                       2\n"))
      << summary;
  EXPECT_NE(std::string::npos, summary.find("crash files: 1\n")) << summary;
}

}  // namespace
