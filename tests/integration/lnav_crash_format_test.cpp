// The lnav format for crash files under contrib/lnav, beside the one for
// log files: installed into a scratch HOME with lnav itself, then asked
// through lnav's SQL view about a log directory's log file and crash file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/lnav_run.h"
#include "support/test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

class LnavCrashFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lnav_ = testsupport::FindLnav();
    if (lnav_.empty()) GTEST_SKIP() << "lnav is not installed: its format is not checked";
    home_ = tmp_ / "home";
    mkdir(home_.c_str(), 0700);
    std::string out;
    for (const char* format : {"liblog.json", "liblog_crash.json"})
      ASSERT_EQ(Run({"-i", std::string(LIBLOG_CONTRIB_DIR) + "/lnav/" + format}, &out), 0) << out;
  }

  // Runs lnav with the scratch HOME; its exit code, with its output in *out.
  int Run(const std::vector<std::string>& args, std::string* out) {
    return testsupport::RunLnav(lnav_, home_, args, out);
  }

  nlohmann::json Query(const std::string& sql, const std::vector<std::string>& files) {
    std::vector<std::string> args = {"-n", "-c", ";" + sql, "-c", ":write-json-to -"};
    args.insert(args.end(), files.begin(), files.end());
    std::string out;
    EXPECT_EQ(Run(args, &out), 0) << out;
    nlohmann::json rows = nlohmann::json::parse(out, nullptr, false);
    EXPECT_TRUE(rows.is_array()) << out;
    return rows;
  }

  TempDir tmp_;
  std::string lnav_, home_;
};

TEST_F(LnavCrashFormatTest, ACrashFileIsOneFatalRecordOfItsProcess) {
  const std::string dump =
      "*** Aborted at 1741167000 (unix time) try \"date -d @1741167000\" if you are using GNU "
      "date ***\n"
      "PC: @           0x401000 (unknown)\n"
      "*** SIGSEGV (@0x0) received by PID 812 (TID 0x32d) stack trace: ***\n"
      "    @           0x401000 (unknown)\n"
      "*** Modules (load bias, code range, GNU build id, path): ***\n"
      "    0x0 0x400000-0x500000 0123456789abcdef0123456789abcdef01234567 /opt/app\n"
      "*** Crash time 2025-03-05 10:30:00.250000 +0000 (1741170600.250000 unix time) ***";
  const std::string crash = tmp_ / "crash-app-20250305-103000.812.813.log";
  WriteFile(crash, "Crash occurred at 20250305-103000 !! pid: 812, tid: 813, size:96\n" + dump + "\n");
  const std::string log = tmp_ / "common-app-20250305-102959.812.log";
  WriteFile(log,
            "2025-03-05 10:29:59.000000 INFO [812:812] [net] up\n"
            "2025-03-05 10:30:00.000000 FATAL [812:813] [db] gave up\n");

  nlohmann::json rows = Query(
      "SELECT log_line, log_time, log_level, pid, tid, log_body FROM liblog_crash", {crash});
  ASSERT_EQ(rows.size(), 1u) << rows.dump(1);
  EXPECT_EQ(rows[0]["log_level"], "fatal");
  EXPECT_EQ(rows[0]["log_time"].get<std::string>().rfind("2025-03-05 10:30:00", 0), 0u) << rows[0];
  EXPECT_EQ(rows[0]["pid"].dump(), "812");
  EXPECT_EQ(rows[0]["tid"].dump(), "813");
  EXPECT_EQ(rows[0]["log_body"], "\n" + dump) << rows[0];

  // Read together, the log file's FATAL line and the crash are the two
  // FATAL records, as logview counts them.
  nlohmann::json fatal = Query(
      "SELECT log_format FROM all_logs WHERE log_level = 'fatal' ORDER BY log_format",
      {log, crash});
  ASSERT_EQ(fatal.size(), 2u) << fatal.dump(1);
  EXPECT_EQ(fatal[0]["log_format"], "liblog");
  EXPECT_EQ(fatal[1]["log_format"], "liblog_crash");
}

}  // namespace
