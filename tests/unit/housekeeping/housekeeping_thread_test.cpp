// The housekeeping thread: a rotation's walk and cleaner pass run there in
// their order, a forked child gets its own thread, and exit finishes what
// rotations asked for without waiting on an archive pass.
#include "housekeeping/housekeeping_thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/files/log_file_object.h"
#include "housekeeping/compress_thread.h"
#include "logcore/flags.h"
#include "logcore/log_cleaner.h"
#include "logcore/utilities.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace logcore {
namespace {

using testsupport::CapturedFd;
using testsupport::EndedPid;
using testsupport::ExitedCleanly;
using testsupport::RunInChild;
using testsupport::TempDir;
using testsupport::WriteFile;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string LeftoverName(const std::string& date) {
  std::string proc;
  EXPECT_TRUE(platform::ProcessCommandName(getpid(), &proc));
  return "common-" + proc + "-" + date + "-000000." + std::to_string(EndedPid());
}

// Writes through one rotation of file (limit 1 MB) and returns at once.
void RotateOnce(LogFileObject* file) {
  const std::string big(1 << 20, 'y');
  file->Write(true, time(nullptr), big.data(), static_cast<int>(big.size()));
  file->Write(true, time(nullptr), "z\n", 2);
}

// A file an ended process left in the root, dated past the overdue days:
// the walk moves it into its date directory and the cleaner, running after
// the walk, removes it there with the directory. Had the cleaner run first
// the file would wait in the date directory for the next rotation.
TEST(HousekeepingThreadTest, RotationMovesThenCleansOnTheThread) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    PidHasChanged();
    FLAGS_max_log_size = 1;
    EnableLogCleaner(7);
    CapturedFd quiet(1);
    LogFileObject file(INFO, nullptr);
    file.SetBasename((dir.path() + "/").c_str(), "");
    file.Write(true, time(nullptr), "x\n", 2);
    ASSERT_TRUE(testsupport::WaitFor(housekeeping::Idle));

    const std::string old = LeftoverName("20200101");
    WriteFile(dir / old, "old");
    ASSERT_TRUE(testsupport::SetAgeInDays(dir / old, 30));
    RotateOnce(&file);
    ASSERT_TRUE(testsupport::WaitFor(housekeeping::Idle));
    EXPECT_FALSE(Exists(dir / old));
    EXPECT_FALSE(Exists(dir / "20200101")) << "the cleaner ran before the walk";
  })));
}

// The parent's thread does not exist in a forked child: the child's
// rotation starts the child's own, and its work is done.
TEST(HousekeepingThreadTest, ForkedChildRunsItsOwnThread) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    PidHasChanged();
    FLAGS_max_log_size = 1;
    CapturedFd quiet(1);
    LogFileObject file(INFO, nullptr);
    file.SetBasename((dir.path() + "/").c_str(), "");
    file.Write(true, time(nullptr), "x\n", 2);
    RotateOnce(&file);  // the parent's thread is started and busy or idle
    const std::string left = LeftoverName("20200102");
    WriteFile(dir / left, "old");
    EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
      file.Write(true, time(nullptr), "in the child\n", 13);  // a new pid: rotates
      EXPECT_TRUE(testsupport::WaitFor([&] { return Exists(dir / ("20200102/" + left)); }));
      EXPECT_TRUE(housekeeping::Idle() || testsupport::WaitFor(housekeeping::Idle));
    })));
    ASSERT_TRUE(testsupport::WaitFor(housekeeping::Idle));
  })));
}

// exit() finishes the tidying a rotation asked for (the child exits right
// after it), and does not wait two hours for an archiving thread.
TEST(HousekeepingThreadTest, ExitFinishesTidyingAndLeavesArchiving) {
  TempDir dir;
  const std::string left = LeftoverName("20200103");
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    PidHasChanged();
    FLAGS_max_log_size = 1;
    CapturedFd quiet(1);
    ASSERT_TRUE(archive::StartCompressionThread(dir.path().c_str()));
    EXPECT_FALSE(archive::StartCompressionThread(dir.path().c_str())) << "one per directory";
    ASSERT_TRUE(testsupport::WaitFor(housekeeping::Idle));  // the first archive pass is done
    LogFileObject file(INFO, nullptr);
    file.SetBasename((dir.path() + "/").c_str(), "");
    file.Write(true, time(nullptr), "x\n", 2);
    ASSERT_TRUE(testsupport::WaitFor(housekeeping::Idle));
    WriteFile(dir / left, "old");
    RotateOnce(&file);
    quiet.Stop();
    exit(testing::Test::HasFailure() ? 1 : 0);
  })));
  EXPECT_TRUE(Exists(dir / ("20200103/" + left)));
}

}  // namespace
}  // namespace logcore
