// A link named like a date directory is never taken for one: archiving
// or moving files through it would reach a directory outside the log root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/config/core_state.h"
#include "logcore/log_rearrange.h"
#include "support/test_support.h"
#include "vostel/archive.h"

namespace {

using testsupport::CapturedFd;
using testsupport::EndedPid;
using testsupport::ExitedCleanly;
using testsupport::ListDir;
using testsupport::ListFilesRecursive;
using testsupport::RunInChild;
using testsupport::TempDir;
using testsupport::WriteFile;

// root/20250304 -> outside/20250304, which holds one log file.
struct LinkedDay {
  TempDir root;
  TempDir outside;
  // Checks here use EXPECT because a gtest ASSERT returns from its function in a way a constructor
  // does not allow.
  LinkedDay() {
    EXPECT_EQ(mkdir((outside / "20250304").c_str(), 0755), 0);
    WriteFile(outside / "20250304/common-app.log", "theirs\n");
    EXPECT_EQ(symlink((outside / "20250304").c_str(), (root / "20250304").c_str()), 0);
  }
};

TEST(DateDirectoryLinkTest, CompressDirRefusesALinkToADirectory) {
  LinkedDay day;
  // A trailing '/' makes path lookup follow the link, so a check on the path as given would see a
  // real directory. Both spellings must be refused, and the message shows the path without the
  // slash.
  for (const std::string& given : {day.root / "20250304", day.root / "20250304/"}) {
    std::string dir = given;
    CapturedFd err(2);
    EXPECT_EQ(compressDir(dir), -1) << given;
    EXPECT_EQ(err.Stop(), day.root / "20250304 not dir.\n");
  }
  // Nothing was archived: no zip appeared beside the link, and the file behind it is still there.
  EXPECT_EQ(ListDir(day.root.path()), std::vector<std::string>{"20250304"});
  EXPECT_EQ(ListFilesRecursive(day.outside.path()),
            std::vector<std::string>{"20250304/common-app.log"});
}

TEST(DateDirectoryLinkTest, RearrangementMovesNothingThroughALink) {
  LinkedDay day;
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    logcore::gCommonFilePrefix = "common-app-";
    logcore::gTraceFilePrefix = "trace-app-";
    // Its prefix, date and ended pid make this file due to move into root/20250304, which is the
    // link. Following it would put the file in outside, so it has to stay where it is.
    const std::string stray = "common-app-20250304-101010." + std::to_string(EndedPid());
    WriteFile(day.root / stray, "left over\n");
    logcore::re_arrange_log_file(day.root.path(), 0);
    EXPECT_EQ(ListFilesRecursive(day.root.path()), std::vector<std::string>{stray});
    EXPECT_EQ(ListFilesRecursive(day.outside.path()),
              std::vector<std::string>{"20250304/common-app.log"});
  })));
}

}  // namespace
