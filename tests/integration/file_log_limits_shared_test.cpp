// The file log's limits as a host or its user gives them: a setting in the
// environment wins over what set-up would assign, and vostelSetLogLimit
// sets the same limits from code before or after vostelLogInit. Seen in the
// files a real host process leaves (the environment is read at load).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/guest_host.h"
#include "support/test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

// "...-YYYYMMDD-HHMMSS.<pid>.log", then "...<pid>-1.log", "...<pid>-2.log"
// for more files in the same second: the order in which they were opened.
std::pair<std::string, int> OpenOrder(const std::string& path) {
  const size_t stamp = path.rfind('-', path.rfind('.', path.size() - 5));
  std::string rest = path.substr(stamp + 1, path.size() - 4 - stamp - 1);  // HHMMSS.pid[-n]
  const size_t dash = rest.find('-');
  const int sequence = dash == std::string::npos ? 0 : std::stoi(rest.substr(dash + 1));
  return {path.substr(0, stamp + 1) + rest.substr(0, dash), sequence};
}

bool OpenedBefore(const std::string& a, const std::string& b) { return OpenOrder(a) < OpenOrder(b); }

struct Case {
  const char* label;
  std::vector<std::pair<std::string, const char*>> env;
  const char* when;   // the host's vostelSetLogLimit calls: before or after init, or none
  int file_size;      // MiB, as the header states it and the files show it
  int total_size;
  int overdue_days;
  const char* note = nullptr;  // what standard error must say of a refused value
};

TEST(FileLogLimits, EnvironmentAndHostWinOverSetUp) {
  const Case cases[] = {
      {"set-up's own", {}, "none", 10, 200, 7},
      {"environment", {{"LOGCORE_max_log_size", "1"}, {"LOGCORE_total_log_limit", "50"}}, "none", 1,
       50, 7},
      {"call before init", {}, "call-before", 1, 50, 3},
      {"call after init", {}, "call-after", 1, 50, 3},
      {"call over environment", {{"LOGCORE_max_log_size", "7"}}, "call-before", 1, 50, 3},
      // Values that are not whole numbers the setting can hold are said and
      // left to the set-up: an empty total would otherwise read as no cap,
      // a file size past 4 GiB as no rotation.
      {"environment out of range", {{"LOGCORE_max_log_size", "5000"}}, "none", 10, 200, 7,
       "LOGCORE_max_log_size=\"5000\" ignored: not a whole number from 1 to 4095\n"},
      {"environment empty", {{"LOGCORE_total_log_limit", ""}}, "none", 10, 200, 7,
       "LOGCORE_total_log_limit=\"\" ignored: not a whole number from 0 to 2147483647\n"},
      {"environment mistyped", {{"LOGCORE_max_log_size", "1M"}}, "none", 10, 200, 7,
       "LOGCORE_max_log_size=\"1M\" ignored: not a whole number from 1 to 4095\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string root = dir / "logs";
    guesthost::Options options;
    options.env = c.env;
    options.env.push_back({"VOSTEL_LOG_QUIET", "1"});
    const guesthost::Run run = guesthost::RunHost({"limits", root, c.when}, options);
    ASSERT_TRUE(testsupport::ExitedCleanly(run.status))
        << testsupport::DescribeStatus(run.status) << run.err;
    if (c.note != nullptr) {
      EXPECT_NE(std::string::npos, run.err.find(c.note)) << run.err;
    }

    std::vector<std::string> files = guesthost::FilesNamed(root, "common-");
    ASSERT_FALSE(files.empty());
    std::sort(files.begin(), files.end(), OpenedBefore);
    const long long limit = static_cast<long long>(c.file_size) << 20;
    // 2.5 MiB of lines: each file but the last is full, none more than a
    // line over the limit.
    const size_t expected_files = c.file_size == 1 ? 3 : 1;
    EXPECT_EQ(expected_files, files.size()) << ::testing::PrintToString(files);
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string content = ReadFile(root + "/" + files[i]);
      const long long size = static_cast<long long>(content.size());
      EXPECT_LE(size, limit + 2048) << files[i];
      if (i + 1 < files.size()) {
        EXPECT_GE(size, limit) << files[i];
      }
      // A file opened before the call states the limits it was opened with.
      if (i == 0 && std::string(c.when) == "call-after") continue;
      for (const std::string& line :
           {"Limit total size: " + std::to_string(c.total_size) + "\n",
            "Limit overdue days: " + std::to_string(c.overdue_days) + "\n",
            "Limit single file size: " + std::to_string(c.file_size) + "\n"}) {
        EXPECT_NE(std::string::npos, content.find(line)) << files[i] << ": " << line;
      }
    }
  }
}

// The minimum severity, from the environment: INFO lines are dropped, a
// WARN line is not.
TEST(FileLogLimits, MinimumSeverityFromTheEnvironmentHolds) {
  TempDir dir;
  const std::string root = dir / "logs";
  guesthost::Options options;
  options.env = {{"LOGCORE_minloglevel", "1"}, {"VOSTEL_LOG_QUIET", "1"}};
  const guesthost::Run run = guesthost::RunHost({"errors", root, "-"}, options);
  ASSERT_TRUE(testsupport::ExitedCleanly(run.status))
      << testsupport::DescribeStatus(run.status) << run.err;
  std::string logged;
  for (const std::string& file : guesthost::FilesNamed(root, "common-")) {
    logged += ReadFile(root + "/" + file);
  }
  EXPECT_NE(std::string::npos, logged.find("WARN [")) << logged;
  EXPECT_EQ(std::string::npos, logged.find("INFO [")) << logged;
}

}  // namespace
