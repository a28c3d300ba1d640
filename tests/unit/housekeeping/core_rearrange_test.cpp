// Re-arrangement of stray log files and the file-name helpers it uses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/config/core_state.h"
#include "housekeeping/housekeeping_thread.h"
#include "logcore/flags.h"
#include "logcore/log_rearrange.h"
#include "logcore/utilities.h"
#include "support/test_support.h"

namespace logcore {
namespace {

using testsupport::EndedPid;
using testsupport::ExitedCleanly;
using testsupport::ListDir;
using testsupport::ListFilesRecursive;
using testsupport::RunInChild;
using testsupport::TempDir;
using testsupport::WriteFile;

// Sets the two process-wide prefixes that the name helpers and re_arrange_log_file match against:
// "app" gives "common-app-" and "trace-app-". The tests call it inside RunInChild, so the changed
// globals end with the child process and do not reach tests that run later.
void UsePrefixesOf(const std::string& process) {
  gCommonFilePrefix = "common-" + process + "-";
  gTraceFilePrefix = "trace-" + process + "-";
}

TEST(RearrangeHelpersTest, ParseNames) {
  EXPECT_TRUE(ExitedCleanly(RunInChild([] {
    UsePrefixesOf("app");
    struct Case {
      const char* name;
      const char* date;
      int pid;
      int type;
    };
    // The date is taken from just after the prefix and is empty when neither prefix occurs. The
    // pid is read after the last '.' whatever the prefix, so "common-other-20250307-090502.5" has
    // no date but pid 5, and a name ending in ".812.log" reads "log" as 0. Type 1 needs the trace
    // prefix; the other rows fall back to 0.
    const Case cases[] = {
        {"common-app-20250307-090502.812", "20250307", 812, 0},
        {"trace-app-20250307-090502.77", "20250307", 77, 1},
        {"common-app-20250307-090502.812.log", "20250307", 0, 0},
        {"pfxcommon-app-20250307-090502.9", "20250307", 9, 0},  // date after the prefix
        {"common-app-2025", "2025", 0, 0},  // no '.': atoi of the whole name
        {"common-app-", "", 0, 0},
        {"common-other-20250307-090502.5", "", 5, 0},
        {"20250307.zip", "", 0, 0},
        {"noextension", "", 0, 0},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(get_date_dir_by_filename(c.name), c.date) << c.name;
      EXPECT_EQ(get_pid_by_filename(c.name), c.pid) << c.name;
      EXPECT_EQ(get_logtype_by_filename(c.name), c.type) << c.name;
    }
    EXPECT_EQ(get_string_by_logtype(1), "trace");
    EXPECT_EQ(get_string_by_logtype(0), "common");
    EXPECT_EQ(get_string_by_logtype(7), "common");
  })));
}

TEST(RearrangeHelpersTest, ClassifiesPaths) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0775), 0);
  ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("sub", (dir / "dirlink").c_str()), 0);
  struct Case {
    const char* name;
    bool dir, link, file;
  };
  // is_dir follows a link while is_file does not: "dirlink" is both directory and link, and "link"
  // is not a file although its target is one. Code that must stay inside a tree therefore has to
  // ask is_link as well as is_dir.
  const Case cases[] = {
      {"file", false, false, true},   {"sub", true, false, false},
      {"link", false, true, false},   {"dirlink", true, true, false},
      {"missing", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_dir(dir / c.name), c.dir) << c.name;
    EXPECT_EQ(is_link(dir / c.name), c.link) << c.name;
    EXPECT_EQ(is_file(dir / c.name), c.file) << c.name;
  }
  EXPECT_TRUE(is_proc_activing(getpid()));
  EXPECT_FALSE(is_proc_activing(EndedPid()));
  EXPECT_TRUE(is_proc_activing(0));  // the kernel's idle task always runs
  EXPECT_FALSE(is_proc_activing(-5));
  EXPECT_EQ(remove_file(dir / "file"), 0);
  EXPECT_LT(remove_file(dir / "file"), 0);

  // Nothing has created "new" before this call, so the move must make the target directory itself.
  move_to_dir(dir / "sub", dir / "new/");  // directories move like files
  EXPECT_TRUE(is_dir(dir / "new/sub"));
}

TEST(RearrangeTest, MovesFilesOfEndedProcessesAndLeavesLiveOnes) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    PidHasChanged();  // this child is now the current process
    UsePrefixesOf("app");
    const std::string ended = std::to_string(EndedPid());
    // The parent is the test process, still running while this child works, so a log carrying its
    // pid counts as being written.
    const std::string live = std::to_string(getppid());
    // The current pid is live too, yet its file is expected to move: the walk treats this
    // process's own leftovers like those of an ended one.
    const std::string me = std::to_string(GetMainThreadPid());
    const std::vector<std::string> moved = {
        "common-app-20250307-090502." + ended,
        "common-app-20250308-101010." + me,
        "pfxcommon-app-20250309-000000." + ended,
    };
    const std::vector<std::string> stays = {
        "common-app-20250307-090502." + live,       // its writer still runs
        "trace-app-20250307-090502." + ended,       // other log type
        "common-other-20250307-090502." + ended,    // other program
        "common-app-." + ended,                     // no date
        "common-app-2025." + ended,                 // not a whole date
        "common-app-20250307-090502.812.log",        // pid field "log" reads 0: the idle task
        "20250301.zip",
        "notes.txt",
    };
    for (const std::string& name : moved) WriteFile(dir / name, name);
    for (const std::string& name : stays) WriteFile(dir / name, name);
    ASSERT_EQ(symlink((dir / moved[0]).c_str(), (dir / "common-app-20250307.INFO").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "common-app-20250306-000000.1").c_str(), 0775), 0);

    re_arrange_log_file(dir.path(), 0);  // no trailing '/'

    std::vector<std::string> expected = {
        "20250307/common-app-20250307-090502." + ended,
        "20250308/common-app-20250308-101010." + me,
        "20250309/pfxcommon-app-20250309-000000." + ended,
    };
    for (const std::string& name : stays) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListFilesRecursive(dir.path()), expected);
    // The expected list has neither the link nor the empty directory, since the listing leaves
    // them out; they need checks of their own.
    EXPECT_TRUE(is_link(dir / "common-app-20250307.INFO"));
    EXPECT_TRUE(is_dir(dir / "common-app-20250306-000000.1"));

    // The second pass asks for type 1 and moves the trace log that the type 0 pass left behind,
    // into a date directory that already exists. The root is spelled with its '/' this time.
    re_arrange_log_file(dir.path() + "/", 1);
    EXPECT_TRUE(is_file(dir / ("20250307/trace-app-20250307-090502." + ended)));
  })));
}

TEST(RearrangeTest, MovesNothingWithoutPrefixesOrDirectory) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    // Before any base name is set the prefixes are empty: a walk of a shared
    // directory must not take other programs' files for ours.
    gCommonFilePrefix.clear();
    gTraceFilePrefix.clear();
    // This name starts with a full date and ends in a dead pid. An empty prefix matches at
    // position 0, so a plain search would read 20250307 as its date and move it.
    const std::string stray = "20250307-report." + std::to_string(EndedPid());
    WriteFile(dir / stray, "x");
    re_arrange_log_file(dir.path(), 0);
    EXPECT_EQ(ListFilesRecursive(dir.path()), std::vector<std::string>{stray});

    UsePrefixesOf("app");
    // The child makes the directory current, so an empty path taken to mean "." would find the log
    // below, which has a matching prefix, a whole date and an ended pid.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const std::string log = "common-app-20250307-090502." + std::to_string(EndedPid());
    WriteFile(dir / log, "x");
    re_arrange_log_file("", 0);
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{stray, log}));
  })));
}

}  // namespace
}  // namespace logcore

#include "core/files/log_file_object.h"
#include "platform/platform.h"

namespace logcore {
namespace {

TEST(RearrangeTest, RunsWhenBaseNameIsSetAndAtRotation) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    PidHasChanged();
    std::string proc;
    ASSERT_TRUE(platform::ProcessCommandName(getpid(), &proc));
    const std::string first = "common-" + proc + "-20240101-000000." + std::to_string(EndedPid());
    WriteFile(dir / first, "old");
    testing::internal::CaptureStdout();
    LogFileObject file(INFO, nullptr);
    file.SetBasename((dir.path() + "/").c_str(), "");
    // No wait is needed here: the walk started by SetBasename has finished when it returns, unlike
    // the one at rotation.
    EXPECT_TRUE(is_file(dir / ("20240101/" + first)));

    const std::string second = "common-" + proc + "-20240102-000000." + std::to_string(EndedPid());
    WriteFile(dir / second, "old");
    FLAGS_max_log_size = 1;
    const time_t now = time(nullptr);
    file.Write(true, now, "x\n", 2);
    EXPECT_TRUE(is_file(dir / second)) << "no rotation yet";
    std::string big(1 << 20, 'y');
    // The 2 bytes already written plus 1048576 pass the 1 MB limit, but the size is tested before
    // a write, so the rotation falls to the next call.
    file.Write(true, now, big.data(), static_cast<int>(big.size()));
    file.Write(true, now, "z\n", 2);  // rotates first
    // The walk of a rotation runs on the housekeeping thread, shortly after.
    ASSERT_TRUE(testsupport::WaitFor(logcore::housekeeping::Idle));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(is_file(dir / ("20240102/" + second)));
  })));
}

}  // namespace
}  // namespace logcore
