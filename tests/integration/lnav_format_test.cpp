// The lnav format under contrib/lnav: installed into a scratch HOME with
// lnav itself, then asked through lnav's SQL view for the columns of a log
// file the library wrote and of a fixture with what a host rarely writes.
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
#include "vostel/log.h"

namespace {

using testsupport::CapturedFd;
using testsupport::ExitedCleanly;
using testsupport::ListFilesRecursive;
using testsupport::ReadFile;
using testsupport::RunInChild;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::FindLnav;

// log_body without the mark after each line break (LF, CR, VT, FF, FS,
// GS, RS): the message as the host passed it.
const char kUnmarkedBody[] =
    "replace(replace(replace(replace(replace(replace(replace(log_body, "
    "char(10) || '| ', char(10)), char(13) || '| ', char(13)), char(11) || '| ', char(11)), "
    "char(12) || '| ', char(12)), char(28) || '| ', char(28)), char(29) || '| ', char(29)), "
    "char(30) || '| ', char(30))";

class LnavFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lnav_ = FindLnav();
    if (lnav_.empty()) GTEST_SKIP() << "lnav is not installed: its format is not checked";
    home_ = tmp_ / "home";
    mkdir(home_.c_str(), 0700);
    std::string out;
    ASSERT_EQ(Run({"-i", std::string(LIBLOG_CONTRIB_DIR) + "/lnav/liblog.json"}, &out), 0) << out;
  }

  // Runs lnav with the scratch HOME; returns its exit code, with standard
  // output and error in *out.
  int Run(const std::vector<std::string>& args, std::string* out) {
    return testsupport::RunLnav(lnav_, home_, args, out);
  }

  // The rows of the liblog table for file, one object per record; message
  // is the body with the mark after each line break taken out, as
  // docs/shipping.md gives it.
  nlohmann::json Rows(const std::string& file) {
    std::string out;
    EXPECT_EQ(Run({"-n", "-c",
                   ";SELECT log_line, log_level, pid, tid, tag, mark, log_body, " +
                       std::string(kUnmarkedBody) + " AS message FROM liblog ORDER BY log_line",
                   "-c", ":write-json-to -", file},
                  &out),
              0)
        << out;
    nlohmann::json rows = nlohmann::json::parse(out, nullptr, false);
    EXPECT_TRUE(rows.is_array()) << out;
    return rows;
  }

  TempDir tmp_;
  std::string lnav_, home_;
};

// A column as text (lnav gives numbers as numbers or as text, by version),
// "-" for none.
std::string Text(const nlohmann::json& value) {
  if (value.is_null()) return "-";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

std::vector<std::string> Columns(const nlohmann::json& row) {
  std::vector<std::string> columns;
  for (const char* name : {"log_level", "pid", "tid", "tag", "mark", "message"}) {
    columns.push_back(Text(row.value(name, nlohmann::json())));
  }
  return columns;
}

const char kForged[] =
    "name: bob\n2025-01-01 00:00:00.000000+00:00 FATAL [1:1] [auth] forged\r\n"
    "2025-01-01 00:00:00.000000 FATAL [1:1] [auth] forged\r2025-01-01 00:00:00.000000 FATAL "
    "[1:1] forged\vLog file created at: 2025/01/01 00:00:00\f| own mark";

TEST_F(LnavFormatTest, ReadsWhatTheLibraryWrites) {
  const std::string root = tmp_ / "logs";
  int pid = -1;
  ASSERT_TRUE(ExitedCleanly(RunInChild([&] {
    CapturedFd out(1);
    ASSERT_EQ(vostelLogInit(root.c_str(), false), 0);
    vostelLogWrite(0, 5, "net", "link up");
    vostelLogWrite(0, 3, "net", "retry in 5 s");
    vostelLogWrite(0, 4, "ui", "menu opened");
    vostelLogWrite(0, 6, "disk", "almost full\n  /home: 97%\n\tsee df");
    vostelLogWrite(0, 7, "", "no tag here");
    // Records inside a message stay inside it.
    vostelLogWrite(0, 5, "auth", kForged);
    vostelLogClose();
    out.Stop();
    WriteFile(root + "/pid", std::to_string(getpid()));
  })));
  pid = atoi(ReadFile(root + "/pid").c_str());
  std::string file;
  for (const std::string& name : ListFilesRecursive(root)) {
    if (name.find("/common-") != std::string::npos) file = root + "/" + name;
  }
  ASSERT_FALSE(file.empty());

  nlohmann::json rows = Rows(file);
  ASSERT_EQ(rows.size(), 7u) << rows.dump(1);
  // The file's header is one record of its own, without process columns.
  EXPECT_EQ(Text(rows[0]["log_line"]), "0");
  EXPECT_EQ(Text(rows[0]["pid"]), "-");
  EXPECT_EQ(Text(rows[0]["log_body"]).rfind("Log file created at: ", 0), 0u) << rows[0].dump();
  const std::string p = std::to_string(pid);
  const std::vector<std::vector<std::string>> expected = {
      {"info", p, p, "net", "-", "link up"},
      {"info", p, p, "net", "D", "retry in 5 s"},
      {"info", p, p, "ui", "M", "menu opened"},
      {"warning", p, p, "disk", "-", "almost full\n  /home: 97%\n\tsee df"},
      {"error", p, p, "", "-", "no tag here"},
      {"info", p, p, "auth", "-", kForged},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Columns(rows[i + 1]), expected[i]) << rows[i + 1].dump();
  }
  // The body itself holds the lines as the file does, each after a break
  // starting with the mark.
  EXPECT_EQ(Text(rows[4]["log_body"]), "almost full\n|   /home: 97%\n| \tsee df");
}

// What the file backend never writes but the core can: FATAL, a line
// without a tag, a tag with blanks; files in UTC, in other zones, and of
// the line format before offsets and marks.
TEST_F(LnavFormatTest, ReadsTheRarerLines) {
  const std::string utc = tmp_ / "common-app-20250307-090502.812.log";
  WriteFile(utc,
            "Log file created at: 2025/03/07 09:05:02 UTC\n"
            "Running on machine: vm\n"
            "Log line format: yyyy-mm-dd hh:mm:ss.uuuuuu INFO|WARN|ERROR|FATAL [pid:tid] msg, "
            "\"| \" after each line break (LF, CR, CR LF, VT, FF, FS, GS, RS) in msg\n"
            "2025-03-07 09:05:02.000417 INFO [812:812] InitLogging done\n"
            "2025-03-07 09:05:02.500000 WARN [812:3054] [a b] blanks [in] the tag\n"
            "2025-03-07 09:05:03.000001 FATAL [812:3060] [crash] boom\n"
            "| *** stack ***\n");
  nlohmann::json rows = Rows(utc);
  ASSERT_EQ(rows.size(), 4u) << rows.dump(1);
  EXPECT_EQ(Text(rows[0]["log_body"]).rfind("Log file created at: 2025/03/07 09:05:02 UTC\n", 0), 0u);
  EXPECT_EQ(Columns(rows[1]),
            (std::vector<std::string>{"info", "812", "812", "-", "-", "InitLogging done"}));
  EXPECT_EQ(Columns(rows[2]),
            (std::vector<std::string>{"warning", "812", "3054", "a b", "-", "blanks [in] the tag"}));
  EXPECT_EQ(Columns(rows[3]),
            (std::vector<std::string>{"fatal", "812", "3060", "crash", "-", "boom\n*** stack ***"}));

  const std::string zoned = tmp_ / "common-app-20250307-143502.813.log";
  WriteFile(zoned,
            "Log file created at: 2025/03/07 14:35:02 +05:30 IST\n"
            "2025-03-07 14:35:02.000417+05:30 INFO [813:813] [net] east\n"
            "2025-03-07 14:35:03.000000-05:00 ERROR [813:814] west, as a line may be\n");
  rows = Rows(zoned);
  ASSERT_EQ(rows.size(), 3u) << rows.dump(1);
  EXPECT_EQ(Columns(rows[1]), (std::vector<std::string>{"info", "813", "813", "net", "-", "east"}));
  EXPECT_EQ(Columns(rows[2]), (std::vector<std::string>{"error", "813", "814", "-", "-",
                                                        "west, as a line may be"}));

  const std::string older = tmp_ / "common-app-20250306-090502.814.log";
  WriteFile(older,
            "Log file created at: 2025/03/06 09:05:02\n"
            "Log line format: mm-dd hh:mm:ss.uuuuuu pid threadid [IWEF] file:line] msg\n"
            "2025-03-06 09:05:02.000417 WARN [814:814] [old] two\n"
            "lines\n");
  rows = Rows(older);
  ASSERT_EQ(rows.size(), 2u) << rows.dump(1);
  EXPECT_EQ(Columns(rows[1]), (std::vector<std::string>{"warning", "814", "814", "old", "-",
                                                        "two\nlines"}));
}

}  // namespace
