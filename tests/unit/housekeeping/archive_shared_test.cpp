// The compression thread through the public interface: vostelLogInit with
// the flag archives past date directories of the log directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "support/test_support.h"
#include "vostel/archive.h"
#include "vostel/log.h"

namespace {

using testsupport::Exists;
using testsupport::InQuietWindowNow;
using testsupport::TempDir;

TEST(CompressionThreadSharedTest, InitWithTheFlagArchivesPastDays) {
  if (InQuietWindowNow()) GTEST_SKIP() << "too near the pass's quiet window (23:50 to 00:10)";
  TempDir root;
  ASSERT_EQ(mkdir((root / "20000101").c_str(), 0755), 0);
  testsupport::WriteFile(root / "20000101/common-app-1.log", "an old line\n");
  int status = testsupport::RunInChild([&] {
    testsupport::CapturedFd out(1);  // the library's own progress lines
    vostelLogInit(root.path().c_str(), true);
    // Wait for the thread's first pass; the test's timeout bounds this.
    while (!Exists(root / "20000101.zip") || Exists(root / "20000101")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(isZipFile(root / "20000101.zip"));
    vostelLogClose();
  });
  EXPECT_TRUE(testsupport::ExitedCleanly(status));
}

// Without a directory there is nothing to archive; the host goes on.
TEST(CompressionThreadSharedTest, NullDirectoryWithTheFlagStartsNothing) {
  int status = testsupport::RunInChild([] {
    testsupport::CapturedFd out(1);
    EXPECT_EQ(vostelLogInit(nullptr, true), -1);
    EXPECT_EQ(vostelLogInit(nullptr, true), -1);
  });
  EXPECT_TRUE(testsupport::ExitedCleanly(status));
}

}  // namespace
