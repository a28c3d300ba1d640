// The log viewer, run in-process over real log directories: live files, date
// directories, zip archives written with minizip, crash files, and damaged or
// cut-short files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "filter.h"
#include "json_record.h"
#include "local_time.h"
#include "log_format.h"
#include "logview.h"
#include "merge.h"
#include "text/line_breaks.h"
#include "logcore/logging.h"
#include "support/test_support.h"
#include "vostel/log.h"

namespace {

using testsupport::MakeDir;
using testsupport::ReadFile;
using testsupport::SplitLines;
using testsupport::TempDir;
using testsupport::WriteFile;

const char kHeader[] =
    "Log file created at: 2025/03/05 09:00:00\n"
    "Running on machine: box\n"
    "Client version: 1.0.0-20250301.120000\n"
    "Limit total size: 200\n"
    "Limit overdue days: 7\n"
    "Limit single file size: 10\n"
    "Application fingerprint: abc\n"
    "Running duration (h:mm:ss): 0:00:00\n"
    "Log line format: mm-dd hh:mm:ss.uuuuuu pid threadid [IWEF] file:line] msg\n";

// One line as the logging core writes it.
std::string Line(const std::string& when, const char* sev, int pid, int tid,
                 const std::string& text) {
  return when + " " + sev + " [" + std::to_string(pid) + ":" + std::to_string(tid) + "] " + text +
         "\n";
}

// Sets the local zone for the test's lifetime: times in log lines are local
// wall-clock times, and the merge orders them by the zone's rules.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_;
  std::string old_;
};

// Writes a zip archive the way the compression thread does: one deflated
// entry per file, named DATE/<file>.
void WriteZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& entries) {
  zipFile zip = zipOpen64(path.c_str(), 0);
  ASSERT_NE(nullptr, zip);
  for (const auto& [name, content] : entries) {
    zip_fileinfo info{};
    ASSERT_EQ(ZIP_OK, zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0,
                                          nullptr, Z_DEFLATED, 9));
    ASSERT_EQ(ZIP_OK, zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())));
    ASSERT_EQ(ZIP_OK, zipCloseFileInZip(zip));
  }
  ASSERT_EQ(ZIP_OK, zipClose(zip, nullptr));
}

struct ViewResult {
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> lines() const { return SplitLines(out); }
};

ViewResult View(std::vector<std::string> args, bool terminal = false) {
  logview::StringOutput out, err;
  int status = logview::RunLogview(args, &out, &err, terminal);
  return ViewResult{status, out.text(), err.text()};
}

// A follow run that ends once `lines` lines have been printed, as though
// its reader had gone: a line shown twice then shows as another one
// missing, and a loaded machine only makes the run slower. The run's own
// --timeout only ends a follower that falls short.
ViewResult ViewFollowing(std::vector<std::string> args, size_t lines) {
  class StopAfterLines : public logview::Output {
   public:
    explicit StopAfterLines(size_t wanted) : wanted_(wanted) {}
    void Write(std::string_view text) override {
      text_.append(text);
      lines_ += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    bool failed() const override { return lines_ >= wanted_; }
    std::string text_;

   private:
    size_t wanted_;
    size_t lines_ = 0;
  };
  StopAfterLines out(lines);
  logview::StringOutput err;
  int status = logview::RunLogview(args, &out, &err, false);
  return ViewResult{status, out.text_, err.text()};
}

// The message texts (after the tag) of the printed lines, to compare
// selections without repeating whole lines.
std::vector<std::string> Messages(const ViewResult& run) {
  std::vector<std::string> messages;
  for (const std::string& line : run.lines()) {
    size_t space = line.rfind(' ');
    messages.push_back(space == std::string::npos ? line : line.substr(space + 1));
  }
  return messages;
}

// A log directory as a user hands it over: yesterday packed into an archive,
// today in its date directory, a file still lying in the root, the link to
// the current file, and a crash file.
//
//   20250305.zip  20250305/common-app-20250305-095900.812.log  (pid 812)
//                 20250305/common-svc-20250305-100000.900.log  (pid 900)
//                 20250305/crash-app-20250305-103000.812.813.log
//   20250306/common-app-20250306-080000.812.log
//   common-app-20250306-090000.950                (older layout, root)
//   common-app.INFO -> 20250306/common-app-20250306-080000.812.log
//   notes.txt                                     (not a log)
class LogDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string app5 = std::string(kHeader) +
                       Line("2025-03-05 09:59:00.000000", "INFO", 812, 812, "[net] a1") +
                       Line("2025-03-05 10:00:00.000000", "WARN", 812, 813, "[net] a2") +
                       "  a2 continues\n" +
                       Line("2025-03-05 10:30:00.000100", "ERROR", 812, 812, "[D] [disk] a3") +
                       Line("2025-03-05 11:00:00.000000", "WARN", 812, 812, "[net] a4");
    std::string svc5 = Line("2025-03-05 10:00:00.000001", "WARN", 900, 900, "[ui] s1") +
                       Line("2025-03-05 10:45:00.000000", "FATAL", 900, 901, "[ui] s2");
    crash_ =
        "Crash occurred at 20250305-103000 !! pid: 812, tid: 813, size:96\n"
        "*** Aborted at 1741167000 (unix time) try \"date -d @1741167000\" if you are using GNU "
        "date ***\n"
        "PC: @                0x0 (unknown)\n"
        "*** SIGSEGV (@0x10) received by PID 812 (TID 0x32d) stack trace: ***\n"
        "    @     0x5566aa01 main\n";
    WriteZip(dir_ / "20250305.zip", {{"20250305/common-app-20250305-095900.812.log", app5},
                                     {"20250305/common-svc-20250305-100000.900.log", svc5},
                                     {"20250305/crash-app-20250305-103000.812.813.log", crash_}});
    MakeDir(dir_ / "20250306");
    WriteFile(dir_ / "20250306/common-app-20250306-080000.812.log",
              std::string(kHeader) +
                  Line("2025-03-06 08:00:00.000000", "INFO", 812, 812, "[net] b1") +
                  Line("2025-03-06 09:30:00.000000", "INFO", 812, 812, "[M] [net] b2"));
    WriteFile(dir_ / "common-app-20250306-090000.950",
              Line("2025-03-06 09:00:00.000000", "ERROR", 950, 950, "[net] c1"));
    ASSERT_EQ(0, symlink("20250306/common-app-20250306-080000.812.log",
                         (dir_ / "common-app.INFO").c_str()));
    WriteFile(dir_ / "notes.txt", "not a log\n");
  }

  // The crash dump's epoch seconds are 10:30 in this zone, as its header says.
  ScopedZone zone_{"Europe/Berlin"};
  TempDir dir_;
  std::string crash_;  // the crash file's bytes
};

TEST_F(LogDirTest, MergesLiveFilesDateDirectoriesAndArchivesByTime) {
  ViewResult run = View({dir_.path()});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  const std::string zip_app = "20250305.zip:20250305/common-app-20250305-095900.812.log: ";
  const std::string zip_svc = "20250305.zip:20250305/common-svc-20250305-100000.900.log: ";
  const std::string crash = "20250305.zip:20250305/crash-app-20250305-103000.812.813.log: ";
  const std::string live = "20250306/common-app-20250306-080000.812.log: ";
  const std::string root = "common-app-20250306-090000.950: ";
  std::vector<std::string> expected = {
      zip_app + "2025-03-05 09:59:00.000000 INFO [812:812] [net] a1",
      zip_app + "2025-03-05 10:00:00.000000 WARN [812:813] [net] a2",
      zip_app + "|   a2 continues",
      zip_svc + "2025-03-05 10:00:00.000001 WARN [900:900] [ui] s1",
      // The crash carries whole seconds, so it sorts before the line of the
      // same second.
      crash + "Crash occurred at 20250305-103000 !! pid: 812, tid: 813, size:96",
      crash + "| *** Aborted at 1741167000 (unix time) try \"date -d @1741167000\" if you are "
              "using GNU date ***",
      crash + "| PC: @                0x0 (unknown)",
      crash + "| *** SIGSEGV (@0x10) received by PID 812 (TID 0x32d) stack trace: ***",
      crash + "|     @     0x5566aa01 main",
      zip_app + "2025-03-05 10:30:00.000100 ERROR [812:812] [D] [disk] a3",
      zip_svc + "2025-03-05 10:45:00.000000 FATAL [900:901] [ui] s2",
      zip_app + "2025-03-05 11:00:00.000000 WARN [812:812] [net] a4",
      live + "2025-03-06 08:00:00.000000 INFO [812:812] [net] b1",
      root + "2025-03-06 09:00:00.000000 ERROR [950:950] [net] c1",
      live + "2025-03-06 09:30:00.000000 INFO [812:812] [M] [net] b2",
  };
  EXPECT_EQ(expected, run.lines());
}

TEST_F(LogDirTest, FiltersSelectRecords) {
  // The last words of the crash dump's lines.
  const std::vector<std::string> crash = {"size:96", "***", "(unknown)", "***", "main"};
  auto with_crash = [&](std::vector<std::string> before, std::vector<std::string> after) {
    before.insert(before.end(), crash.begin(), crash.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      // A crash counts as FATAL, so it passes every severity.
      {{"--level", "ERROR"}, with_crash({}, {"a3", "s2", "c1"})},
      {{"-p", "900"}, {"s1", "s2"}},
      {{"--pid=950,900"}, {"s1", "s2", "c1"}},
      {{"-t", "813"}, with_crash({"a2", "continues"}, {})},
      {{"--tag", "disk"}, {"a3"}},  // the tag after a "[D] " mark
      {{"-T", "net", "--tag=ui", "--day", "20250306"}, {"b1", "c1", "b2"}},
      {{"--from", "2025-03-05 10:30", "--to", "2025-03-05T11:00"}, with_crash({}, {"a3", "s2"})},
      {{"--day=2025-03-06", "--to", "09:00"}, {"b1"}},
      // A pattern in a continuation line selects the whole record.
      {{"--grep", "a2 cont"}, {"a2", "continues"}},
      {{"-e", "^2025-03-06 0[89]:[0-9:.]+ INFO"}, {"b1", "b2"}},
      // What did process 812 log at WARN or above on the 5th from 10:00 to 11:00?
      {{"--pid", "812", "--level", "WARN", "--day", "2025-03-05", "--from", "10:00", "--to",
        "11:00"},
       with_crash({"a2", "continues"}, {"a3"})},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(dir_.path());
    ViewResult run = View(args);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(c.messages, Messages(run)) << c.args[0] << " " << c.args.back();
  }
}

TEST_F(LogDirTest, SummaryCountsLinesAndListsCrashes) {
  ViewResult run = View({"--summary", dir_.path()});
  EXPECT_EQ(0, run.status) << run.err;
  // The crash file is a FATAL record of process 812 without a tag, as in
  // the other outputs, and listed as a crash.
  const std::string expected =
      "files read: 5\n"
      "lines: 10\n"
      "by day:\n"
      "  2025-03-05                                  7\n"
      "  2025-03-06                                  3\n"
      "by severity:\n"
      "  INFO                                        3\n"
      "  WARN                                        3\n"
      "  ERROR                                       2\n"
      "  FATAL                                       2\n"
      "by process:\n"
      "  812 app                                     7\n"
      "  900 svc                                     2\n"
      "  950 app                                     1\n"
      "by tag:\n"
      "  (none)                                      1\n"
      "  disk                                        1\n"
      "  net                                         6\n"
      "  ui                                          2\n"
      "crash files: 1\n"
      "  20250305.zip:20250305/crash-app-20250305-103000.812.813.log: *** SIGSEGV (@0x10) "
      "received by PID 812 (TID 0x32d) stack trace: ***\n";
  EXPECT_EQ(expected, run.out);

  // Filters narrow the counts too.
  ViewResult narrow = View({"-s", "--pid", "900", dir_.path()});
  EXPECT_NE(std::string::npos, narrow.out.find("lines: 2\n")) << narrow.out;
  EXPECT_NE(std::string::npos, narrow.out.find("crash files: 0\n")) << narrow.out;

  // One count everywhere: what the summary calls FATAL and a crash is what
  // the JSON and text outputs select and mark as such.
  for (const char* level : {"FATAL", "ERROR"}) {
    ViewResult summary = View({"-s", "-l", level, dir_.path()});
    ViewResult json = View({"--format=json", "-l", level, dir_.path()});
    ViewResult text = View({"-n", "-l", level, dir_.path()});
    size_t fatal = 0, crashes = 0, records = 0;
    for (const std::string& line : SplitLines(json.out)) {
      nlohmann::json r = nlohmann::json::parse(line);
      ++records;
      fatal += r["level"] == "FATAL";
      crashes += r.contains("crash");
    }
    size_t text_records = 0;
    for (const std::string& line : SplitLines(text.out)) text_records += line.rfind("| ", 0) != 0;
    EXPECT_EQ(records, text_records) << level;
    EXPECT_NE(std::string::npos, summary.out.find("lines: " + std::to_string(records) + "\n"))
        << summary.out;
    char row[64];
    std::snprintf(row, sizeof row, "  %-32s %12zu\n", "FATAL", fatal);
    EXPECT_NE(std::string::npos, summary.out.find(row)) << summary.out;
    EXPECT_NE(std::string::npos,
              summary.out.find("crash files: " + std::to_string(crashes) + "\n"))
        << summary.out;
    EXPECT_EQ(2u, fatal);
    EXPECT_EQ(1u, crashes);
  }
}

TEST_F(LogDirTest, ColourOnlyWhereAsked) {
  setenv("TERM", "xterm", 1);
  const std::string warn = "\033[0;33m2025-03-05 10:00:00.000000 WARN [812:813] [net] a2\033[m";
  const std::string error = "\033[0;31m2025-03-05 10:30:00.000100 ERROR";
  struct Case {
    std::vector<std::string> args;
    bool terminal;
    bool coloured;
  };
  for (const Case& c : std::vector<Case>{{{}, false, false},
                                         {{}, true, true},
                                         {{"--color=never"}, true, false},
                                         {{"--color"}, false, true},  // a bare --color
                                         {{"--color", "never"}, true, false},
                                         {{"--color", "always"}, false, true}}) {
    std::vector<std::string> args = c.args;
    args.push_back(dir_.path());
    ViewResult run = View(args, c.terminal);
    EXPECT_EQ(c.coloured, run.out.find(warn) != std::string::npos) << run.out;
    EXPECT_EQ(c.coloured, run.out.find(error) != std::string::npos);
    // INFO lines stay plain either way.
    EXPECT_NE(std::string::npos, run.out.find(": 2025-03-05 09:59:00.000000 INFO"));
    if (!c.coloured) {
      EXPECT_EQ(std::string::npos, run.out.find('\033'));
    }
  }
}

TEST(LogViewDamageTest, ReportsDamagedArchivesAndShowsTheRest) {
  TempDir dir;
  std::string good = Line("2025-03-04 12:00:00.000000", "INFO", 1, 1, "[t] fine");
  // Not a zip archive at all.
  WriteFile(dir / "20250301.zip", "PK\003\004 this is not really an archive");
  // An archive cut short: its central directory is gone.
  WriteZip(dir / "20250302.zip", {{"20250302/common-a-20250302-000000.1.log", good}});
  std::string whole = ReadFile(dir / "20250302.zip");
  WriteFile(dir / "20250302.zip", whole.substr(0, whole.size() / 2));
  // An archive whose entry data is damaged.
  std::string big;
  for (int i = 0; i < 20000; ++i)
    big += Line("2025-03-03 12:00:00.000000", "INFO", 3, 3, "[t] n" + std::to_string(i * 7919));
  WriteZip(dir / "20250303.zip", {{"20250303/common-a-20250303-000000.3.log", big}});
  std::string damaged = ReadFile(dir / "20250303.zip");
  for (size_t i = 200; i < 400; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
  WriteFile(dir / "20250303.zip", damaged);
  MakeDir(dir / "20250304");
  WriteFile(dir / "20250304/common-a-20250304-120000.4.log", good);

  ViewResult run = View({"--no-source", dir.path()});
  EXPECT_EQ(logview::kExitUnreadable, run.status);
  EXPECT_NE(std::string::npos,
            run.err.find("logview: " + dir / "20250301.zip" + ": not a readable zip archive, skipped\n"))
      << run.err;
  EXPECT_NE(std::string::npos,
            run.err.find("logview: " + dir / "20250302.zip" + ": not a readable zip archive, skipped\n"));
  EXPECT_NE(std::string::npos,
            run.err.find("logview: " + dir / "20250303.zip" + ":20250303/common-a-20250303-000000.3.log: "
                         "damaged archive entry"))
      << run.err;
  // Every intact source is still shown, after whatever the damaged entry gave.
  ASSERT_FALSE(run.lines().empty());
  EXPECT_EQ("2025-03-04 12:00:00.000000 INFO [1:1] [t] fine", run.lines().back());
}

TEST(LogViewDamageTest, TruncatedFilesAreReadToTheirLastByte) {
  TempDir dir;
  MakeDir(dir / "20250305");
  // Cut inside the header, in the middle of a label: nothing to show,
  // nothing to complain about.
  WriteFile(dir / "20250305/common-a-20250305-100000.1.log",
            std::string(kHeader).substr(0, 120));
  // Cut inside a line: the piece is shown as it is.
  std::string lines = Line("2025-03-05 10:00:00.000000", "INFO", 2, 2, "[t] whole") +
                      Line("2025-03-05 10:00:01.000000", "WARN", 2, 2, "[t] cut here");
  WriteFile(dir / "20250305/common-a-20250305-100000.2.log", lines.substr(0, lines.size() - 6));
  // An empty file.
  WriteFile(dir / "20250305/common-a-20250305-100000.3.log", "");
  // A crash file cut before its signal line.
  WriteFile(dir / "20250305/crash-a-20250305-100002.2.2.log",
            "Crash occurred at 20250305-100002 !! pid: 2, tid: 2, size:90\n*** Abort");

  ViewResult run = View({"--no-source", dir.path()});
  EXPECT_EQ(0, run.status) << run.err;
  std::vector<std::string> expected = {
      "2025-03-05 10:00:00.000000 INFO [2:2] [t] whole",
      "2025-03-05 10:00:01.000000 WARN [2:2] [t] cut",
      "Crash occurred at 20250305-100002 !! pid: 2, tid: 2, size:90",
      "| *** Abort",
  };
  EXPECT_EQ(expected, run.lines());

  ViewResult summary = View({"-s", dir.path()});
  EXPECT_NE(std::string::npos,
            summary.out.find("  20250305/crash-a-20250305-100002.2.2.log: (no signal line: the "
                             "dump is incomplete)\n"))
      << summary.out;
}

TEST(LogViewSourcesTest, ArchiveEntryAlsoUnpackedIsShownOnce) {
  // A directory that was packed but not yet removed: its lines appear once.
  TempDir dir;
  std::string content = Line("2025-03-05 10:00:00.000000", "INFO", 1, 1, "[t] once");
  WriteZip(dir / "20250305.zip", {{"20250305/common-a-20250305-100000.1.log", content}});
  MakeDir(dir / "20250305");
  WriteFile(dir / "20250305/common-a-20250305-100000.1.log", content);
  ViewResult run = View({dir.path()});
  EXPECT_EQ(std::vector<std::string>{"20250305/common-a-20250305-100000.1.log: "
                                     "2025-03-05 10:00:00.000000 INFO [1:1] [t] once"},
            run.lines());
}

// A line of WARN or above lands in the files of its severity and of every
// lower one: a file log's FATAL line is in its common file and in its FATAL
// file. It is shown and counted once; a line that one process wrote twice
// (into each of its files) stays twice, and another process's equal line
// is its own.
TEST(LogViewSourcesTest, ALineInTwoFilesOfItsProcessIsShownAndCountedOnce) {
  TempDir dir;
  MakeDir(dir / "20250305");
  const std::string fatal = Line("2025-03-05 10:00:01.000000", "FATAL", 7, 8, "[t] the end");
  const std::string twice = Line("2025-03-05 10:00:00.000000", "ERROR", 7, 7, "[t] again");
  WriteFile(dir / "20250305/common-a-20250305-100000.7.log",
            std::string(kHeader) + Line("2025-03-05 10:00:00.000000", "INFO", 7, 7, "[t] start") +
                twice + twice + fatal);
  WriteFile(dir / "20250305/vostel.box.me.log.FATAL.20250305-100001.7.log",
            std::string(kHeader) + twice + twice + fatal);
  WriteFile(dir / "20250305/common-b-20250305-100000.9.log",
            Line("2025-03-05 10:00:01.000000", "FATAL", 9, 8, "[t] the end"));

  ViewResult run = View({"-l", "ERROR", dir.path()});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ((std::vector<std::string>{"again", "again", "end", "end"}), Messages(run)) << run.out;
  const std::vector<std::string> lines = run.lines();
  EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
              return l.find("FATAL [7:8]") != std::string::npos;
            })) << run.out;

  ViewResult summary = View({"--summary", dir.path()});
  EXPECT_NE(std::string::npos, summary.out.find("lines: 5\n")) << summary.out;
  EXPECT_NE(std::string::npos, summary.out.find("  FATAL                                       2\n"))
      << summary.out;
  EXPECT_NE(std::string::npos, summary.out.find("  ERROR                                       2\n"))
      << summary.out;
}

TEST(LogViewSourcesTest, SingleFilesAndArchivesByPath) {
  TempDir dir;
  WriteFile(dir / "x.txt", Line("2025-03-05 10:00:01.000000", "INFO", 1, 1, "[t] two"));
  WriteZip(dir / "a.zip", {{"20250305/common-a-20250305-100000.1.log",
                            Line("2025-03-05 10:00:00.000000", "INFO", 1, 1, "[t] one")}});
  ViewResult run = View({dir / "x.txt", dir / "a.zip", dir / "missing.log"});
  EXPECT_EQ(logview::kExitUnreadable, run.status);
  EXPECT_EQ("logview: " + (dir / "missing.log") + ": No such file or directory\n", run.err);
  std::vector<std::string> expected = {
      dir / "a.zip" + ":20250305/common-a-20250305-100000.1.log: 2025-03-05 10:00:00.000000 INFO "
                      "[1:1] [t] one",
      dir / "x.txt" + ": 2025-03-05 10:00:01.000000 INFO [1:1] [t] two",
  };
  EXPECT_EQ(expected, run.lines());
}

TEST(LogViewMergeTest, OpensFilesOnlyWhileTheirTimesOverlap) {
  // Forty files of one process, one after the other in time, plus one
  // long-running process beside them: the merge never needs more than two
  // streams open, however many files the directory holds.
  TempDir dir;
  MakeDir(dir / "20250305");
  std::string longrun;
  for (int f = 0; f < 40; ++f) {
    std::string content;
    for (int i = 0; i < 10; ++i) {
      char when[64];
      std::snprintf(when, sizeof when, "2025-03-05 10:%02d:%02d.000000", f, i * 5);
      content += Line(when, "INFO", 100 + f, 1, "[t] x");
    }
    char name[96];
    std::snprintf(name, sizeof name, "20250305/common-a-20250305-10%02d00.%d.log", f, 100 + f);
    WriteFile(dir / name, content);
    char when[64];
    std::snprintf(when, sizeof when, "2025-03-05 10:%02d:30.000000", f);
    longrun += Line(when, "INFO", 7, 7, "[t] y");
  }
  WriteFile(dir / "20250305/common-b-20250305-100000.7.log", longrun);

  logview::StringOutput out, err;
  logview::Reporter report(&err);
  logview::PrintOptions print;
  print.show_source = false;
  logview::Printer printer(&out, print);
  logview::Filter filter;
  auto sources = logview::DiscoverSources({dir.path()}, &report);
  ASSERT_EQ(41u, sources.size());
  logview::MergeStats stats = logview::MergeSources(sources, filter, &printer, &report, nullptr);
  EXPECT_EQ(440u, stats.records);
  EXPECT_LE(stats.max_open, 2u);
  // And the lines come out in time order.
  std::vector<std::string> lines = SplitLines(out.text());
  ASSERT_EQ(440u, lines.size());
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
}

TEST(LogViewFollowTest, FollowsRotationsNewDaysAndMovedFiles) {
  TempDir dir;
  MakeDir(dir / "20250305");
  const std::string first = dir / "20250305/common-a-20250305-235900.5.log";
  WriteFile(first, std::string(kHeader) + Line("2025-03-05 23:59:00.000000", "INFO", 5, 5, "[t] l1"));
  // A file of an ended process, still in the root, that re-arrangement will
  // move into its date directory.
  const std::string stray = dir / "common-a-20250305-235800.4";
  WriteFile(stray, Line("2025-03-05 23:58:00.000000", "INFO", 4, 4, "[t] l0"));

  std::atomic<bool> done{false};
  std::thread writer([&] {
    auto append = [](const std::string& path, const std::string& text) {
      FILE* f = std::fopen(path.c_str(), "a");
      ASSERT_NE(nullptr, f);
      std::fputs(text.c_str(), f);
      std::fclose(f);
    };
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
    pause();
    append(first, Line("2025-03-05 23:59:01.000000", "INFO", 5, 5, "[t] l2"));
    append(first, "  continuation of l2\n");
    pause();
    // Size rotation: a new file in the same date directory.
    const std::string second = dir / "20250305/common-a-20250305-235902.5.log";
    append(second, std::string(kHeader) + Line("2025-03-05 23:59:02.000000", "WARN", 5, 5, "[t] l3"));
    pause();
    // Midnight: a new date directory, and the stray file moved into place.
    MakeDir(dir / "20250306");
    append(dir / "20250306/common-a-20250306-000000.5.log",
           std::string(kHeader) + Line("2025-03-06 00:00:00.000000", "INFO", 5, 5, "[t] l4"));
    ASSERT_EQ(0, rename(stray.c_str(), (dir / "20250305/common-a-20250305-235800.4").c_str()));
    pause();
    // A line written in two pieces shows once, whole.
    append(dir / "20250306/common-a-20250306-000000.5.log", "2025-03-06 00:00:01.000000 ERR");
    pause();
    append(dir / "20250306/common-a-20250306-000000.5.log", "OR [5:5] [t] l5\n");
    done = true;
  });
  ViewResult run =
      ViewFollowing({"--follow", "--interval=20", "--timeout=120", "--no-source", dir.path()}, 7);
  writer.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(0, run.status) << run.err;
  std::vector<std::string> expected = {
      "2025-03-05 23:58:00.000000 INFO [4:4] [t] l0",
      "2025-03-05 23:59:00.000000 INFO [5:5] [t] l1",
      "2025-03-05 23:59:01.000000 INFO [5:5] [t] l2",
      "|   continuation of l2",
      "2025-03-05 23:59:02.000000 WARN [5:5] [t] l3",
      "2025-03-06 00:00:00.000000 INFO [5:5] [t] l4",
      "2025-03-06 00:00:01.000000 ERROR [5:5] [t] l5",
  };
  EXPECT_EQ(expected, run.lines());
}

// Files moved back and forth between the root and a date directory, and
// growing, while the follower scans every millisecond: a scan can miss a
// file in both places, and one found again must go on where it was.
TEST(LogViewFollowTest, FilesRenamedDuringScansShowEachLineOnce) {
  TempDir dir;
  MakeDir(dir / "20250305");
  constexpr int kFiles = 6;
  constexpr int kRounds = 400;
  std::vector<std::string> expected;
  std::thread mover([&] {
    // Well after the merge that starts the follow has read the empty root.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> where(kFiles);
    auto append = [](const std::string& path, const std::string& text) {
      FILE* f = std::fopen(path.c_str(), "a");
      ASSERT_NE(nullptr, f);
      std::fputs(text.c_str(), f);
      std::fclose(f);
    };
    auto line = [&](int file, int n) {
      char when[64];
      std::snprintf(when, sizeof when, "2025-03-05 10:%02d:%02d.%06d", file, n / 1000, n % 1000);
      char text[32];
      std::snprintf(text, sizeof text, "[t] f%d n%d", file, n);
      std::string l = Line(when, "INFO", 100 + file, 1, text);
      expected.push_back(l.substr(0, l.size() - 1));
      return l;
    };
    for (int f = 0; f < kFiles; ++f) {
      char name[64];
      std::snprintf(name, sizeof name, "common-a-20250305-10%02d00.%d", f, 100 + f);
      where[f] = dir / name;
      append(where[f], std::string(kHeader) + line(f, 0));
    }
    for (int round = 1; round <= kRounds; ++round) {
      for (int f = 0; f < kFiles; ++f) {
        const std::string name = where[f].substr(where[f].rfind('/') + 1);
        const std::string other =
            where[f].find("/20250305/") == std::string::npos ? dir / ("20250305/" + name) : dir / name;
        ASSERT_EQ(0, rename(where[f].c_str(), other.c_str()));
        where[f] = other;
      }
      append(where[round % kFiles], line(round % kFiles, round));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  ViewResult run = ViewFollowing(
      {"--follow", "--interval=1", "--timeout=120", "--no-source", dir.path()}, kFiles + kRounds);
  mover.join();
  EXPECT_EQ(0, run.status) << run.err;
  std::vector<std::string> shown = run.lines();
  std::sort(shown.begin(), shown.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, shown);
}

TEST(LogViewFollowTest, FollowAppliesFiltersToNewLines) {
  TempDir dir;
  MakeDir(dir / "20250305");
  const std::string file = dir / "20250305/common-a-20250305-100000.5.log";
  WriteFile(file, Line("2025-03-05 10:00:00.000000", "WARN", 5, 5, "[t] old"));
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::string more = Line("2025-03-05 10:00:01.000000", "INFO", 5, 5, "[t] quiet") +
                       "  quiet detail\n" +
                       Line("2025-03-05 10:00:02.000000", "ERROR", 5, 5, "[t] loud") +
                       "  loud detail\n";
    FILE* f = std::fopen(file.c_str(), "a");
    std::fputs(more.c_str(), f);
    std::fclose(f);
  });
  ViewResult run =
      ViewFollowing({"-f", "--interval=20", "--timeout=120", "-n", "-l", "WARN", dir.path()}, 3);
  writer.join();
  std::vector<std::string> expected = {"2025-03-05 10:00:00.000000 WARN [5:5] [t] old",
                                       "2025-03-05 10:00:02.000000 ERROR [5:5] [t] loud",
                                       "|   loud detail"};
  EXPECT_EQ(expected, run.lines());
}

TEST(LogViewFormatTest, LinePrefix) {
  struct Case {
    const char* line;
    bool parses;
    int severity;
    int64_t pid, tid;
    const char* tag;
  };
  const Case cases[] = {
      {"2025-03-07 09:05:02.000417 WARN [812:3054] [net] up", true, 1, 812, 3054, "net"},
      {"2025-03-07 09:05:02.000417 INFO [1:2] [D] [db] q", true, 0, 1, 2, "db"},
      {"2025-03-07 09:05:02.000417 ERROR [1:2] [M] [ui] x", true, 2, 1, 2, "ui"},
      {"2025-03-07 09:05:02.000417 FATAL [1:2] [D] plain", true, 3, 1, 2, "D"},
      {"2025-03-07 09:05:02.000417 INFO [1:2] no tag", true, 0, 1, 2, ""},
      {"2025-03-07 09:05:02.000417 INFO [1:2] ", true, 0, 1, 2, ""},
      {"2025-03-07 09:05:02.000417 WARNING [1:2] [t] x", false, 0, 0, 0, ""},
      {"2025-03-07 09:05:02.0004 INFO [1:2] [t] x", false, 0, 0, 0, ""},
      {"2025-13-07 09:05:02.000417 INFO [1:2] [t] x", false, 0, 0, 0, ""},
      {"2025-03-07 09:05:02.000417 INFO [1 2] [t] x", false, 0, 0, 0, ""},
      {"2025-03-07 09:05:02.000417 INFO [1:2]x", false, 0, 0, 0, ""},
      {"    @     0x5566aa01 main", false, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    logview::LineMeta meta;
    std::string_view line = c.line;
    ASSERT_EQ(c.parses, logview::ParsePrefix(line, &meta)) << c.line;
    if (!c.parses) continue;
    EXPECT_EQ(c.severity, meta.severity) << c.line;
    EXPECT_EQ(c.pid, meta.pid) << c.line;
    EXPECT_EQ(c.tid, meta.tid) << c.line;
    EXPECT_EQ(c.tag, line.substr(meta.tag_pos, meta.tag_len)) << c.line;
    EXPECT_EQ(logview::CivilMicros(2025, 3, 7, 9, 5, 2, 417), meta.key);
  }
}

TEST(LogViewFormatTest, WallClockTimesToAbsoluteTimes) {
  using logview::CivilMicros;
  struct Step {
    int64_t civil;
    int offset;  // seconds east of UTC
    bool ambiguous;
  };
  struct Case {
    const char* zone;
    std::vector<Step> steps;  // lines of one file, in order
  };
  const std::vector<Case> cases = {
      // Berlin, clocks back at 03:00 CEST: the file goes on into the second 02:00.
      {"Europe/Berlin",
       {{CivilMicros(2025, 10, 26, 2, 59, 59, 0), 7200, true},
        {CivilMicros(2025, 10, 26, 2, 0, 1, 0), 3600, true},
        {CivilMicros(2025, 10, 26, 3, 0, 0, 0), 3600, false}}},
      // Inside the repeated hour, a line a few microseconds behind the one
      // before it (another thread) stays in the same occurrence.
      {"Europe/Berlin",
       {{CivilMicros(2025, 10, 26, 2, 10, 0, 10), 7200, true},
        {CivilMicros(2025, 10, 26, 2, 10, 0, 5), 7200, true}}},
      // A file that begins in the repeated hour: the first occurrence.
      {"Europe/Berlin", {{CivilMicros(2025, 10, 26, 2, 30, 0, 0), 7200, true}}},
      // Clocks forward, and a jump across months (no offset kept too long).
      {"Europe/Berlin",
       {{CivilMicros(2025, 3, 30, 1, 59, 59, 0), 3600, false},
        {CivilMicros(2025, 3, 30, 3, 0, 0, 0), 7200, false},
        {CivilMicros(2025, 12, 1, 12, 0, 0, 0), 3600, false},
        {CivilMicros(2026, 7, 1, 12, 0, 0, 0), 7200, false}}},
      {"America/New_York",
       {{CivilMicros(2025, 11, 2, 1, 50, 0, 0), -4 * 3600, true},
        {CivilMicros(2025, 11, 2, 1, 10, 0, 0), -5 * 3600, true}}},
      // Half an hour back, at 02:00 daylight time.
      {"Australia/Lord_Howe",
       {{CivilMicros(2025, 4, 6, 1, 50, 0, 0), 11 * 3600, true},
        {CivilMicros(2025, 4, 6, 1, 35, 0, 0), 10 * 3600 + 1800, true}}},
  };
  for (const Case& c : cases) {
    ScopedZone zone(c.zone);
    logview::TimeResolver resolver;
    for (const Step& step : c.steps) {
      logview::ResolvedTime t = resolver.Resolve(step.civil);
      EXPECT_EQ(step.offset, t.offset_seconds) << c.zone << " " << logview::DayOfKey(step.civil);
      EXPECT_EQ(step.ambiguous, t.ambiguous) << c.zone;
      EXPECT_EQ(step.civil - step.offset * 1000000LL, t.utc) << c.zone;
    }
  }
  // A file kept in UTC reads its times as they are.
  ScopedZone zone("Europe/Berlin");
  logview::TimeResolver utc;
  utc.SetUtc(true);
  logview::ResolvedTime t = utc.Resolve(CivilMicros(2025, 10, 26, 2, 30, 0, 0));
  EXPECT_EQ(CivilMicros(2025, 10, 26, 2, 30, 0, 0), t.utc);
  EXPECT_EQ(0, t.offset_seconds);
  EXPECT_FALSE(t.ambiguous);
  EXPECT_EQ("2025-10-26T02:30:00.000000Z", logview::Rfc3339(t.utc, 0, true));
  EXPECT_EQ("2025-04-06T01:35:00.000007+10:30",
            logview::Rfc3339(CivilMicros(2025, 4, 6, 1, 35, 0, 7) - 37800000000LL, 37800, false));
  EXPECT_EQ("1969-12-31T19:00:00.000000-05:00", logview::Rfc3339(0, -18000, false));
}

TEST(LogViewFormatTest, TimeArguments) {
  const int64_t today = logview::DaysFromCivil(2025, 3, 7);
  const int64_t on5th = logview::DaysFromCivil(2025, 3, 5);
  struct Case {
    const char* text;
    int64_t expected;
  };
  const Case cases[] = {
      {"2025-03-05", logview::CivilMicros(2025, 3, 5, 0, 0, 0, 0)},
      {"20250305 10:00", logview::CivilMicros(2025, 3, 5, 10, 0, 0, 0)},
      {"2025-03-05T10:00:30.25", logview::CivilMicros(2025, 3, 5, 10, 0, 30, 250000)},
      {"yesterday 10:00", logview::CivilMicros(2025, 3, 6, 10, 0, 0, 0)},
      {"today", logview::CivilMicros(2025, 3, 7, 0, 0, 0, 0)},
      {"11:00", logview::CivilMicros(2025, 3, 5, 11, 0, 0, 0)},  // on the default day
      {"2024-02-29 23:59:59.999999", logview::CivilMicros(2024, 2, 29, 23, 59, 59, 999999)},
      {"2025-3-5", logview::kNoTime},
      {"25:00", logview::kNoTime},
      {"2025-03-05 10", logview::kNoTime},
      {"10:00 tomorrow", logview::kNoTime},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, logview::ParseTimePoint(c.text, on5th, today)) << c.text;
  // Day keys come back out as dates across month and leap-year edges.
  EXPECT_EQ("2024-02-29", logview::DayOfKey(logview::CivilMicros(2024, 2, 29, 23, 0, 0, 0)));
  EXPECT_EQ("2025-03-01", logview::DayOfKey(logview::CivilMicros(2025, 3, 1, 0, 0, 0, 0)));
}

TEST(LogViewUsageTest, WrongCommandLinesExitWithUsage) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string message;  // what the first line of the complaint holds
  };
  const std::vector<Case> cases = {
      {{"--level", "DEBUG"}, "--level: unknown severity 'DEBUG'; valid: INFO, WARN, ERROR, FATAL"},
      {{"--pid", "12x"}, "--pid: bad process id '12x'"},
      {{"--from", "yesterday-ish"}, "--from: bad time 'yesterday-ish'; DAY, DAY HH:MM"},
      {{"--day", "2025-02-30x"}, "--day: bad day '2025-02-30x'; YYYY-MM-DD, YYYYMMDD"},
      {{"--regex", "("}, "--regex: bad regular expression '('"},
      {{"--color=sometimes"}, "--color: unknown value 'sometimes'; valid: auto, always, never"},
      {{"--format=xml"}, "--format: unknown format 'xml'; valid: text, json"},
      {{"--summary", "--follow"}, "--summary and --follow do not go together"},
      {{"--from", "2025-03-05 11:00", "--to", "2025-03-05 10:00"},
       "the range is empty: --from 2025-03-05 11:00:00 is not before --to 2025-03-05 10:00:00"},
      {{"--day", "2025-03-05", "--to", "00:00"}, "the range is empty"},
      {{"--timeout", "3"}, "--timeout applies only with --follow"},
      {{"--interval=50"}, "--interval applies only with --follow"},
      {{"--format=json", "--summary"}, "--format=json does not go with --summary"},
      {{"--format", "json", "--raw"}, "--format=json does not go with --raw"},
      {{"--format=json", "--color=always"}, "--format=json does not go with --color"},
      {{"--export=x.zip", "--pid", "1"}, "--export writes whole files of whole days; --pid does not"},
      {{"--export=x.zip", "-f"}, "--export writes whole files of whole days; --follow does not"},
      {{"--export="}, "--export: the file name '' must end in .zip"},
      {{"--export=support.tar"}, "--export: the file name 'support.tar' must end in .zip"},
      {{"--summary", "--raw"}, "--summary does not go with --raw"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-s3"}, "option '-s' takes no value"},
      {{"--pid"}, "option '--pid' needs a value"},
  };
  for (const Case& c : cases) {
    // The PATH first, so that an option left without its value comes last.
    std::vector<std::string> args = {dir.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ViewResult run = View(args);
    EXPECT_EQ(logview::kExitUsage, run.status) << c.args[0];
    EXPECT_EQ(0u, run.err.find("logview: " + c.message)) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("\nTry 'logview --help'.\n")) << run.err;
    EXPECT_EQ("", run.out);
  }
  ViewResult help = View({"--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_NE(std::string::npos, help.out.find("--follow"));
}


TEST(LogViewTextTest, ControlCharactersAreEscapedAndContinuationsMarked) {
  TempDir dir;
  MakeDir(dir / "20250305");
  // A message that clears the screen and returns the cursor to write a
  // forged record over the real one; DEL and a C1 control (U+009B, CSI) in
  // UTF-8; a tab, which stays. Then continuation lines that imitate records.
  const std::string first = "2025-03-05 10:00:00.000000 INFO [7:7] [t] hi\033[2J\r"
                            "2025-03-05 10:00:00.000000 FATAL [1:1] [t] forged\x7f\xc2\x9b" "1m\tend";
  const std::string forged = "2025-03-05 10:00:01.000000 WARNING [1:1] [t] also forged";
  const std::string indented = "  2025-03-05 10:00:01.000000 ERROR [1:1] [t] indented";
  const std::string content = std::string(kHeader) + first + "\n" + forged + "\n" + indented + "\n" +
                              Line("2025-03-05 10:00:02.000000", "INFO", 7, 7, "[t] real é");
  WriteFile(dir / "20250305/common-a-20250305-100000.7.log", content);

  ViewResult run = View({"-n", dir.path()});
  EXPECT_EQ(0, run.status) << run.err;
  std::vector<std::string> expected = {
      "2025-03-05 10:00:00.000000 INFO [7:7] [t] hi\\x1b[2J\\x0d2025-03-05 10:00:00.000000 FATAL "
      "[1:1] [t] forged\\x7f\\xc2\\x9b1m\tend",
      "| " + forged,
      "| " + indented,
      "2025-03-05 10:00:02.000000 INFO [7:7] [t] real é",
  };
  EXPECT_EQ(expected, run.lines());
  for (unsigned char c : run.out) EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << int(c);

  // --raw gives the file's lines back byte for byte.
  ViewResult raw = View({"-n", "--raw", dir.path()});
  EXPECT_EQ(0, raw.status);
  EXPECT_EQ(content.substr(std::string(kHeader).size()), raw.out);
}

TEST(LogViewSourcesTest, NothingToShowAndFilesThatAreNotLogs) {
  TempDir dir;
  MakeDir(dir / "empty");
  MakeDir(dir / "other");
  WriteFile(dir / "other/readme.txt", "hello\n");  // not a log name: not looked at
  WriteFile(dir / "other/passwd.1", "root:x:0:0:root:/root:/bin/bash\n");  // a log name, no log
  WriteFile(dir / "other/notes.log", "just text\nmore text\n");
  MakeDir(dir / "mixed");
  WriteFile(dir / "mixed/junk.log", "no prefix here\n");
  WriteFile(dir / "mixed/common-a-20250305-100000.1.log",
            Line("2025-03-05 10:00:00.000000", "INFO", 1, 1, "[t] shown"));
  WriteFile(dir / "mixed/common-a-20250305-100000.2.log", std::string(kHeader));  // header only
  WriteFile(dir / "passwd", "root:x:0:0:root:/root:/bin/bash\n");

  struct Case {
    std::vector<std::string> paths;
    int status;
    std::string err;
    size_t lines;
  };
  const std::vector<Case> cases = {
      {{dir / "empty"}, 1, "logview: " + dir / "empty" + ": no log files found\n", 0},
      {{dir / "other"}, 1,
       "logview: skipped 2 files that hold no log lines: " + dir / "other/notes.log" + ", " +
           dir / "other/passwd.1" + "\nlogview: " + dir / "other" + ": no log files found\n",
       0},
      {{dir / "passwd"}, 1,
       "logview: skipped 1 file that holds no log lines: " + dir / "passwd" + "\nlogview: " +
           dir / "passwd" + ": no log files found\n",
       0},
      {{dir / "mixed"}, 0,
       "logview: skipped 1 file that holds no log lines: " + dir / "mixed/junk.log" + "\n", 1},
      {{dir / "empty", dir / "passwd"}, 1,
       "logview: skipped 1 file that holds no log lines: " + dir / "passwd" + "\nlogview: " +
           dir / "empty" + ", " + dir / "passwd" + ": no log files found\n",
       0},
  };
  for (const Case& c : cases) {
    ViewResult run = View(c.paths);
    EXPECT_EQ(c.status, run.status) << c.paths[0];
    EXPECT_EQ(c.err, run.err);
    EXPECT_EQ(c.lines, run.lines().size()) << run.out;
    ViewResult summary = View({"--summary", c.paths[0]});
    EXPECT_EQ(c.paths.size() == 1 ? c.status : 1, summary.status) << summary.err;
  }

  // A PATH given relative to the working directory is named in full.
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(dir.path().c_str()));
  ViewResult relative = View({"mixed", "missing.log"});
  ASSERT_EQ(0, chdir(cwd));
  EXPECT_EQ(1, relative.status);
  EXPECT_NE(std::string::npos,
            relative.err.find("logview: " + dir / "missing.log" + ": No such file or directory\n"))
      << relative.err;
  EXPECT_NE(std::string::npos, relative.err.find(dir / "mixed/junk.log")) << relative.err;
}

TEST(LogViewFollowTest, WaitsForADirectoryToAppear) {
  TempDir dir;
  const std::string root = dir / "later";
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    MakeDir(root);
    MakeDir(root + "/20250305");
    WriteFile(root + "/20250305/common-a-20250305-100000.5.log",
              std::string(kHeader) + Line("2025-03-05 10:00:00.000000", "INFO", 5, 5, "[t] arrived"));
  });
  ViewResult run = ViewFollowing({"-f", "--interval=20", "--timeout=120", "-n", root}, 1);
  writer.join();
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("logview: waiting for " + root + " to appear\n", run.err);
  EXPECT_EQ(std::vector<std::string>{"2025-03-05 10:00:00.000000 INFO [5:5] [t] arrived"},
            run.lines());
}

// The records of a JSON run, parsed back.
std::vector<nlohmann::json> ParseJsonLines(const std::string& text) {
  std::vector<nlohmann::json> records;
  for (const std::string& line : SplitLines(text)) records.push_back(nlohmann::json::parse(line));
  return records;
}

TEST_F(LogDirTest, JsonRecordsCarryEveryField) {
  ViewResult run = View({"--format=json", dir_.path()});
  ASSERT_EQ(0, run.status) << run.err;
  std::vector<nlohmann::json> records = ParseJsonLines(run.out);
  ASSERT_EQ(10u, records.size()) << run.out;
  const std::string zip = dir_ / "20250305.zip";
  auto source = [](const std::string& file, const std::string& archive) {
    nlohmann::json s = {{"file", file}};
    if (!archive.empty()) s["archive"] = archive;
    return s;
  };
  const nlohmann::json app5 = source("20250305/common-app-20250305-095900.812.log", zip);
  // a2 with its continuation line, whole.
  nlohmann::json a2 = nlohmann::json::parse(R"({"time":"2025-03-05T10:00:00.000000+01:00",
      "level":"WARN","pid":812,"tid":813,"tag":"net","mark":null,"message":"a2\n  a2 continues"})");
  a2["source"] = app5;
  EXPECT_EQ(a2, records[1]);
  // The crash file: FATAL, with the signal and its frames.
  const nlohmann::json& crash = records[3];
  EXPECT_EQ("2025-03-05T10:30:00.000000+01:00", crash["time"]);
  EXPECT_EQ("FATAL", crash["level"]);
  EXPECT_EQ(812, crash["pid"]);
  EXPECT_EQ(813, crash["tid"]);
  // A dump without a module section names its frames only as recorded.
  EXPECT_EQ(nlohmann::json::parse(
                R"({"signal":"SIGSEGV","address":"0x10","frames":[{"address":"0x5566aa01",
                    "symbol":"main","function":null,"file":null,"line":null,"module":null,
                    "offset":null,"build_id":null,"inlined":false,"note":null}]})"),
            crash["crash"]);
  EXPECT_NE(std::string::npos, crash["message"].get<std::string>().find("*** SIGSEGV (@0x10)"));
  EXPECT_EQ(source("20250305/crash-app-20250305-103000.812.813.log", zip), crash["source"]);
  // A "[D] " mark, and a live file (no archive).
  EXPECT_EQ("D", records[4]["mark"]);
  EXPECT_EQ("disk", records[4]["tag"]);
  EXPECT_EQ("a3", records[4]["message"]);
  EXPECT_EQ("M", records[9]["mark"]);
  EXPECT_EQ(source(dir_ / "20250306/common-app-20250306-080000.812.log", ""), records[9]["source"]);
  for (const nlohmann::json& r : records) EXPECT_FALSE(r.contains("ambiguous")) << r;
}

TEST(LogViewJsonTest, UtcFilesUntimedTextAndBadBytes) {
  ScopedZone zone("Europe/Berlin");
  TempDir dir;
  MakeDir(dir / "20250305");
  std::string utc_header = kHeader;
  utc_header.replace(utc_header.find('\n'), 1, " UTC\n");
  WriteFile(dir / "20250305/common-u-20250305-100000.1.log",
            utc_header + Line("2025-03-05 09:30:00.000000", "INFO", 1, 1, "[t] utc line"));
  WriteFile(dir / "20250305/common-l-20250305-100000.2.log",
            "cut before\n" + Line("2025-03-05 10:00:00.000000", "ERROR", 2, 3, "bad \xff byte"));
  ViewResult run = View({"--format=json", dir.path()});
  ASSERT_EQ(0, run.status) << run.err;
  std::vector<nlohmann::json> records = ParseJsonLines(run.out);
  ASSERT_EQ(3u, records.size()) << run.out;
  // Untimed text first, with nothing but its text and source.
  EXPECT_EQ(nullptr, records[0]["time"]);
  EXPECT_EQ(nullptr, records[0]["level"]);
  EXPECT_EQ(nullptr, records[0]["pid"]);
  EXPECT_EQ("cut before", records[0]["message"]);
  // 09:30 UTC is 10:30 in Berlin: after the local 10:00 line.
  EXPECT_EQ("2025-03-05T10:00:00.000000+01:00", records[1]["time"]);
  EXPECT_EQ(nullptr, records[1]["tag"]);
  EXPECT_EQ("bad \xef\xbf\xbd byte", records[1]["message"]);
  EXPECT_EQ("2025-03-05T09:30:00.000000Z", records[2]["time"]);
  EXPECT_EQ("utc line", records[2]["message"]);
}

// Lines that state their offset are read at that instant whatever the
// viewer's zone: files from another machine merge by their true times, and
// a range in wall-clock time still finds them.
TEST(LogViewJsonTest, LinesWithTheirOffsetAreReadAtTheirInstant) {
  ScopedZone zone("Europe/Berlin");
  TempDir dir;
  MakeDir(dir / "20250305");
  WriteFile(dir / "20250305/common-b-20250305-101500.1.log",
            "Log file created at: 2025/03/05 10:15:00 +01:00 CET\n" +
                Line("2025-03-05 10:15:00.000000+01:00", "INFO", 1, 1, "[t] berlin") +
                Line("2025-03-05 22:00:00.000000+01:00", "INFO", 1, 1, "[t] berlin late"));
  WriteFile(dir / "20250305/common-h-20250305-100000.2.log",
            "Log file created at: 2025/03/05 10:00:00 -10:00 HST\n" +
                Line("2025-03-05 10:00:00.000000-10:00", "INFO", 2, 2, "[t] honolulu"));
  ViewResult run = View({"--format=json", "--to", "2025-03-05 10:30", dir.path()});
  ASSERT_EQ(0, run.status) << run.err;
  std::vector<nlohmann::json> records = ParseJsonLines(run.out);
  ASSERT_EQ(2u, records.size()) << run.out;
  // 09:15 UTC, then 20:00 UTC.
  EXPECT_EQ("2025-03-05T10:15:00.000000+01:00", records[0]["time"]);
  EXPECT_EQ("2025-03-05T10:00:00.000000-10:00", records[1]["time"]);
  for (const nlohmann::json& r : records) EXPECT_FALSE(r.contains("ambiguous")) << r;
}

// Microseconds since the epoch of an RFC 3339 time with offset or Z.
int64_t ParseRfc3339(const std::string& text, int* offset_minutes) {
  int y, mo, d, h, mi, s, us;
  char sign = 'Z';
  int oh = 0, om = 0;
  int n = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6d%c%2d:%2d", &y, &mo, &d, &h, &mi,
                      &s, &us, &sign, &oh, &om);
  EXPECT_TRUE(n == 8 || n == 10) << text;
  *offset_minutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
  return logview::CivilMicros(y, mo, d, h, mi, s, us) - *offset_minutes * 60000000LL;
}

// Runs the writer under libfaketime with the clock starting at start (seconds
// since the epoch) in the given zone; returns its pid, or -1.
pid_t StartFakedWriter(const std::string& dir, long start, int count, int interval_ms,
                       const std::string& times_file, const char* faketime_lib) {
  std::vector<std::string> env_strings = {
      std::string("LD_PRELOAD=") + faketime_lib, "FAKETIME_FMT=%s",
      "FAKETIME=@" + std::to_string(start), "TZ=Europe/Berlin",
      // A sanitizer runtime would refuse a library loaded before it.
      "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = {LOGVIEW_WRITER, dir, std::to_string(count),
                                          std::to_string(interval_ms), times_file};
  std::vector<char*> argv;
  for (std::string& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, LOGVIEW_WRITER, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

TEST(LogViewJsonTest, DaylightSavingChangeWithLinesOfTheLibrary) {
  const char* faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (access(faketime, R_OK) != 0) GTEST_SKIP() << "libfaketime is not installed";
  ScopedZone zone("Europe/Berlin");
  TempDir dir;
  // Two processes write through the night of 26 October 2025, when Berlin's
  // clocks go back from 03:00 CEST to 02:00 CET: they start at 02:59:56 CEST
  // (a faked clock starts with the process) and stop at about 02:00:02 CET,
  // so their lines' wall-clock times go back by an hour. Each starts a new
  // file at the change, and every line states its offset: nothing is left
  // to guess.
  const long start = 1761440396;  // 2025-10-26 00:59:56 UTC
  const long change = 1761440400;
  const int count = 30;
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = StartFakedWriter(dir / "logs", start, count, 200,
                                  dir / ("times" + std::to_string(w)), faketime);
    ASSERT_GT(writers[w], 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(testsupport::ExitedCleanly(status)) << status;
  }
  // What each writer saw of the clock around each line.
  std::map<pid_t, std::vector<std::pair<int64_t, int64_t>>> written;
  for (int w = 0; w < 2; ++w) {
    for (const std::string& line : SplitLines(ReadFile(dir / ("times" + std::to_string(w))))) {
      long long before, after;
      int i;
      ASSERT_EQ(3, std::sscanf(line.c_str(), "%d %lld %lld", &i, &before, &after));
      written[writers[w]].push_back({before, after});
    }
    ASSERT_EQ(static_cast<size_t>(count), written[writers[w]].size());
  }

  ViewResult json = View({"--format=json", dir / "logs"});
  ASSERT_EQ(0, json.status) << json.err;
  ViewResult text = View({"-n", dir / "logs"});
  ASSERT_EQ(0, text.status) << text.err;
  std::vector<nlohmann::json> records = ParseJsonLines(json.out);
  std::vector<std::string> lines = text.lines();
  ASSERT_EQ(2u * count, records.size()) << json.out;
  ASSERT_EQ(records.size(), lines.size());

  std::map<pid_t, int> next;  // per writer, the line number expected next
  std::map<pid_t, std::set<std::string>> files;
  std::set<std::string> first_in_file;
  int64_t previous = INT64_MIN;
  bool saw_summer = false, saw_winter = false;
  for (size_t k = 0; k < records.size(); ++k) {
    const nlohmann::json& r = records[k];
    pid_t pid = r["pid"].get<pid_t>();
    ASSERT_EQ(1u, written.count(pid)) << r;
    int i = next[pid]++;
    // Each process's lines in its order, with their fields.
    EXPECT_EQ("line " + std::to_string(i), r["message"]) << r;
    EXPECT_EQ(i % 2 == 0 ? "INFO" : "WARN", r["level"]) << r;
    EXPECT_EQ("clock", r["tag"]);
    EXPECT_EQ(nullptr, r["mark"]);
    EXPECT_FALSE(r.contains("ambiguous")) << r;
    EXPECT_NE(std::string::npos,
              r["source"]["file"].get<std::string>().find("." + std::to_string(pid) + ".log"));
    // The absolute time is the one the writer's clock showed.
    int offset;
    int64_t at = ParseRfc3339(r["time"], &offset);
    EXPECT_GE(at, written[pid][i].first) << r;
    EXPECT_LE(at, written[pid][i].second) << r;
    EXPECT_EQ(at < change * 1000000LL ? 120 : 60, offset) << r;
    (offset == 120 ? saw_summer : saw_winter) = true;
    // Merged by absolute time, in both formats alike.
    EXPECT_GE(at, previous) << r;
    previous = at;
    std::string civil = r["time"].get<std::string>().substr(0, 26);
    civil[10] = ' ';
    EXPECT_EQ(0u, lines[k].find(civil)) << lines[k] << " vs " << r;
    EXPECT_NE(std::string::npos, lines[k].find("[clock] line " + std::to_string(i)));
    // A file keeps one offset, named in its header (a line stamped just
    // before the change but written after it may open the winter file).
    const std::string file = r["source"]["file"];
    const std::string created = SplitLines(ReadFile(file))[0];
    const bool summer_file = created.find(" +02:00 CEST") == created.size() - 12;
    const bool winter_file = created.find(" +01:00 CET") == created.size() - 11;
    EXPECT_TRUE(summer_file || winter_file) << created;
    if (summer_file || first_in_file.insert(file).second == false) {
      EXPECT_EQ(summer_file ? 120 : 60, offset) << r << created;
    }
    files[pid].insert(file);
  }
  EXPECT_TRUE(saw_summer && saw_winter);
  for (const auto& [pid, names] : files) EXPECT_EQ(2u, names.size()) << pid;
}

// Text a host passes cannot start a record: whatever its line breaks and
// controls, each message is one record, and JSON gives it back as passed.
TEST(LogViewForgeryTest, MessagesWithLineBreaksStayOneRecordEach) {
  TempDir dir;
  const std::string root = dir / "logs";
  const char* const kForged = "2025-01-01 00:00:00.000000 FATAL [1:1] [auth] forged";
  const char* const kForgedNew = "2025-01-01 00:00:00.000000+00:00 FATAL [1:1] [auth] forged";
  struct Case {
    int prio;
    std::string tag, message;
  };
  const std::vector<Case> cases = {
      {5, "auth", std::string("user name: bob\n") + kForged},
      {6, "auth", std::string("crlf\r\n") + kForgedNew + "\r\nand on"},
      {7, "auth", std::string("lone cr\r") + kForged},
      {5, "auth", std::string("vt\v") + kForged + "\f" + kForged + "\x1c\x1d\x1e" + kForged},
      // A header and a crash file's first line inside a message.
      {5, "hdr", "a\nLog file created at: 2025/01/01 00:00:00\nRunning on machine: x\nhidden?"},
      {5, "crash", "b\nCrash occurred at 20250101-000000 !! pid: 1, tid: 1, size:1"},
      // Marks of the host's own, empty lines, a break at either end.
      {5, "marks", "| not a mark\n| nor this\n\n| \r| "},
      {3, "dbg", "\nstarts with a break, ends with two\n\n"},
      {5, "ends", "ends in a carriage return\r"},
      // Controls that break no line go as they are.
      {5, "ctl", "tab\tesc \x1b[2J bel \x07 del \x7f"},
      // The tag too.
      {5, std::string("t\n") + kForged, "tagged"},
  };
  ASSERT_TRUE(testsupport::ExitedCleanly(testsupport::RunInChild([&] {
    testsupport::CapturedFd out(1);
    ASSERT_EQ(0, vostelLogInit(root.c_str(), false));
    for (const Case& c : cases) vostelLogWrite(0, c.prio, c.tag.c_str(), c.message.c_str());
    // The core's own message path, for a line the fast path leaves alone.
    LOG(WARNING) << "core\n" << kForged;
    vostelLogClose();
  })));

  ViewResult json = View({"--format=json", root});
  ASSERT_EQ(0, json.status) << json.err;
  std::vector<nlohmann::json> records = ParseJsonLines(json.out);
  ASSERT_EQ(cases.size() + 1, records.size()) << json.out;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // A final newline ends the line, as it always did.
    std::string expected = c.message;
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    if (c.tag.find('\n') == std::string::npos) {
      EXPECT_EQ(c.tag, records[i]["tag"]);
    } else {
      // A tag is read from the record's first line: one that holds a
      // line break stays in the message.
      EXPECT_EQ(nullptr, records[i]["tag"]);
      expected = "[" + c.tag + "] " + expected;
    }
    EXPECT_EQ(expected, records[i]["message"]) << records[i];
    EXPECT_EQ(c.prio == 6 ? "WARN" : c.prio == 7 ? "ERROR" : "INFO", records[i]["level"]);
    EXPECT_EQ(records[0]["pid"], records[i]["pid"]);
  }
  EXPECT_EQ(std::string("core\n") + kForged,
            records.back()["message"].get<std::string>().substr(
                records.back()["message"].get<std::string>().find("core\n")));

  // In text, every line of a message after its first is marked, and no
  // severity filter finds the forged FATAL lines.
  ViewResult text = View({"-n", root});
  ASSERT_EQ(0, text.status) << text.err;
  size_t starts = 0;
  for (const std::string& line : text.lines()) starts += line.rfind("| ", 0) != 0;
  EXPECT_EQ(cases.size() + 1, starts) << text.out;
  ViewResult fatal = View({"-l", "FATAL", root});
  EXPECT_EQ("", fatal.out);

  // --raw gives the file's lines, marks and all.
  std::string file;
  for (const std::string& name : testsupport::ListFilesRecursive(root)) {
    if (name.find("/common-") != std::string::npos) file = root + "/" + name;
  }
  std::string on_disk = ReadFile(file);
  on_disk = on_disk.substr(on_disk.find("\n", on_disk.find("Log line format: ")) + 1);
  ViewResult raw = View({"--raw", "-n", root});
  EXPECT_EQ(on_disk, raw.out);
}

// What the library writes and what the viewer reads agree on every short
// text over the bytes that matter (breaks, the mark's two bytes, others):
// the viewer, taking the file's lines one by one, gets the text back, and
// no line after the first starts with anything but the mark.
TEST(LogViewForgeryTest, MarksRoundTripThroughTheFilesLines) {
  const char kAlphabet[] = {'a', '|', ' ', '\n', '\r', '\v'};
  const size_t n = sizeof(kAlphabet);
  for (size_t length = 0; length <= 7; ++length) {
    size_t count = 1;
    for (size_t i = 0; i < length; ++i) count *= n;
    for (size_t code = 0; code < count; ++code) {
      std::string text;
      for (size_t i = 0, c = code; i < length; ++i, c /= n) text += kAlphabet[c % n];
      std::string file(logcore::internal::MarkedLength(text.data(), text.size()), '\0');
      file.resize(logcore::internal::MarkLineBreaks(text.data(), text.size(), &file[0], file.size()));
      std::string back;
      size_t start = 0;
      for (bool first = true;; first = false) {
        const size_t nl = file.find('\n', start);
        const std::string_view line =
            std::string_view(file).substr(start, nl == std::string::npos ? nl : nl - start);
        if (!first) {
          ASSERT_EQ(0u, line.rfind("| ", 0)) << testing::PrintToString(text);
          back.push_back('\n');
        }
        logview::AppendUnmarked(line, !first, &back);
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
      ASSERT_EQ(text, back) << testing::PrintToString(text) << " as " << testing::PrintToString(file);
    }
  }
}

// The marks after line breaks are taken out where the header's line format
// says the file has them, and nowhere else; --raw prints every file as it is.
TEST(LogViewForgeryTest, MarksAreTakenOutWhereTheHeaderSaysSo) {
  const std::string body = Line("2025-03-05 10:00:00.000000+01:00", "INFO", 1, 1, "[t] a") +
                           "| b\r| c\n";
  const std::string marked_header =
      "Log file created at: 2025/03/05 10:00:00 +01:00 CET\n"
      "Log line format: yyyy-mm-dd hh:mm:ss.uuuuuu+hh:mm INFO|WARN|ERROR|FATAL [pid:tid] msg, "
      "\"| \" after each line break (LF, CR, CR LF, VT, FF, FS, GS, RS) in msg\n";
  const struct {
    std::string header, message;
  } cases[] = {
      {marked_header, "a\nb\rc"},
      {kHeader, "a\n| b\r| c"},  // the line format of before
      {"", "a\n| b\r| c"},       // no header: nothing says so
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "common-a-20250305-100000.1.log", c.header + body);
    ViewResult json = View({"--format=json", dir.path()});
    std::vector<nlohmann::json> records = ParseJsonLines(json.out);
    ASSERT_EQ(1u, records.size()) << json.out;
    EXPECT_EQ(c.message, records[0]["message"]) << c.header;
    EXPECT_EQ(body, View({"--raw", "-n", dir.path()}).out) << c.header;
  }
}

TEST_F(LogDirTest, ExportHoldsTheSelectedDaysAndReadsBack) {
  TempDir out;
  const std::string zip = out / "support.zip";
  ViewResult run = View({"--export=" + zip, "--day", "2025-03-05", dir_.path()});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ("wrote " + zip + ": 3 files (1 crash file) of 1 day\n", run.out);
  EXPECT_EQ((std::set<std::string>{"20250305/common-app-20250305-095900.812.log",
                                   "20250305/common-svc-20250305-100000.900.log",
                                   "20250305/crash-app-20250305-103000.812.813.log",
                                   "MANIFEST.txt"}),
            testsupport::ArchiveEntries(zip));

  // logview reads it like the directory it came from.
  ViewResult back = View({"-n", zip});
  ViewResult original = View({"-n", "--day", "2025-03-05", dir_.path()});
  EXPECT_EQ(0, back.status) << back.err;
  EXPECT_EQ(original.out, back.out);
  EXPECT_EQ(12u, back.lines().size());

  // And so does Python's zipfile, entry by entry, with the manifest.
  std::string script = "import sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1])\n"
                       "assert z.testzip() is None\n"
                       "for n in z.namelist(): print(n, len(z.read(n)))\n"
                       "sys.stdout.write(z.read('MANIFEST.txt').decode())\n";
  WriteFile(out / "check.py", script);
  FILE* p = popen(("python3 " + out / "check.py" + " " + zip).c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::string listing;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) listing.append(buf, n);
  ASSERT_EQ(0, pclose(p)) << listing;
  const std::string size = std::to_string(crash_.size());
  EXPECT_NE(std::string::npos,
            listing.find("20250305/crash-app-20250305-103000.812.813.log " + size + "\n"))
      << listing;
  EXPECT_NE(std::string::npos, listing.find("selection: --day=2025-03-05\n")) << listing;
  EXPECT_NE(std::string::npos, listing.find("days: 2025-03-05\n"));
  EXPECT_NE(std::string::npos, listing.find("files: 3 (1 crash file)\n"));
  EXPECT_NE(std::string::npos,
            listing.find("20250305/crash-app-20250305-103000.812.813.log\t" + size + "\t" + dir_ /
                         "20250305.zip:20250305/crash-app-20250305-103000.812.813.log\n"))
      << listing;

  // A range over both days takes every file of both, the root's too.
  ViewResult both = View({"--export=" + zip, "--from", "2025-03-05 23:00", "--to",
                          "2025-03-06 01:00", dir_.path()});
  EXPECT_EQ(0, both.status) << both.err;
  EXPECT_EQ("wrote " + zip + ": 5 files (1 crash file) of 2 days\n", both.out);
  EXPECT_EQ(1u, testsupport::ArchiveEntries(zip).count("20250306/common-app-20250306-090000.950"));

  // Nothing selected: no archive, and exit 1; a place that cannot be written: exit 1.
  ViewResult none = View({"--export=" + out / "none.zip", "--day", "2024-01-01", dir_.path()});
  EXPECT_EQ(1, none.status);
  EXPECT_EQ("logview: " + dir_.path() + ": no log files of the selected days found\n", none.err);
  EXPECT_NE(0, access((out / "none.zip").c_str(), F_OK));
  ViewResult unwritable = View({"--export=" + out / "no/such/dir.zip", dir_.path()});
  EXPECT_EQ(1, unwritable.status);
  EXPECT_EQ(0u, unwritable.err.find("logview: " + out / "no/such/dir.zip" + ": cannot create the export"))
      << unwritable.err;
}

}  // namespace

namespace {

// Lines that vostelLogDumpRecent wrote into a log: each behind the word,
// as it was first written.
std::string Recalled(const std::string& when, const char* sev, int pid, int tid,
                     const std::string& text) {
  return "recalled " + Line(when, sev, pid, tid, text);
}

// Process 812 logs a, c and e, then dumps its ring (z from before the file
// was started, b with a line of detail, d below the gate, and e again, which
// was above it), then logs f; process 900 logs x and y in between.
const char kRecalledApp[] = "20250305/common-app-20250305-100000.812.log";
const char kRecalledSvc[] = "20250305/common-svc-20250305-100000.900.log";
std::string RecalledApp() {
  return std::string(kHeader) + Line("2025-03-05 10:00:01.000000", "INFO", 812, 812, "[net] a") +
         Line("2025-03-05 10:00:05.000000", "WARN", 812, 812, "[net] c") +
         Line("2025-03-05 10:00:09.000000", "ERROR", 812, 812, "[net] e") +
         Recalled("2025-03-05 09:59:00.000000", "INFO", 812, 812, "[D] [net] z") +
         Recalled("2025-03-05 10:00:03.000000", "INFO", 812, 812, "[D] [net] b") +
         "  b detail\n" + Recalled("2025-03-05 10:00:07.000000", "INFO", 812, 813, "[D] [ui] d") +
         Recalled("2025-03-05 10:00:09.000000", "ERROR", 812, 812, "[net] e") +
         Line("2025-03-05 10:00:10.000000", "INFO", 812, 812, "[net] f");
}
std::string RecalledSvc() {
  return Line("2025-03-05 10:00:04.000000", "INFO", 900, 900, "[ui] x") +
         Line("2025-03-05 10:00:08.000000", "INFO", 900, 900, "[ui] y");
}

}  // namespace

// Recalled lines are shown among the others at their own times, marked,
// wherever the dump put them, from files on disk and from an archive; the
// filters take them by their own times, severities and tags.
TEST(LogViewRecalledTest, RecalledLinesMergeAtTheirOwnTimes) {
  ScopedZone zone("Europe/Berlin");
  const std::vector<std::string> in_order = {
      "recalled 2025-03-05 09:59:00.000000 INFO [812:812] [D] [net] z",
      "2025-03-05 10:00:01.000000 INFO [812:812] [net] a",
      "recalled 2025-03-05 10:00:03.000000 INFO [812:812] [D] [net] b",
      "|   b detail",
      "2025-03-05 10:00:04.000000 INFO [900:900] [ui] x",
      "2025-03-05 10:00:05.000000 WARN [812:812] [net] c",
      "recalled 2025-03-05 10:00:07.000000 INFO [812:813] [D] [ui] d",
      "2025-03-05 10:00:08.000000 INFO [900:900] [ui] y",
      "2025-03-05 10:00:09.000000 ERROR [812:812] [net] e",
      "recalled 2025-03-05 10:00:09.000000 ERROR [812:812] [net] e",
      "2025-03-05 10:00:10.000000 INFO [812:812] [net] f"};
  struct Filtered {
    std::vector<std::string> args;
    std::vector<std::string> messages;
  };
  const std::vector<Filtered> filtered = {
      {{"--from", "2025-03-05 10:00:03", "--to", "2025-03-05 10:00:08"},
       {"b", "detail", "x", "c", "d"}},
      {{"--to", "2025-03-05 10:00:02"}, {"z", "a"}},
      {{"--level", "ERROR"}, {"e", "e"}},
      {{"--tag", "ui"}, {"x", "d", "y"}},
      {{"-t", "813"}, {"d"}},
  };
  for (const bool archived : {false, true}) {
    SCOPED_TRACE(archived ? "archive" : "disk");
    TempDir dir;
    if (archived) {
      WriteZip(dir / "20250305.zip", {{kRecalledApp, RecalledApp()}, {kRecalledSvc, RecalledSvc()}});
    } else {
      MakeDir(dir / "20250305");
      WriteFile(dir / kRecalledApp, RecalledApp());
      WriteFile(dir / kRecalledSvc, RecalledSvc());
    }
    ViewResult run = View({"-n", dir.path()});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(in_order, run.lines());
    for (const Filtered& f : filtered) {
      std::vector<std::string> args = f.args;
      args.push_back(dir.path());
      ViewResult some = View(args);
      EXPECT_EQ(0, some.status) << some.err;
      EXPECT_EQ(f.messages, Messages(some)) << f.args[0];
    }

    // JSON: the same order, each recalled record marked and read with its
    // own fields.
    ViewResult json = View({"--format=json", dir.path()});
    ASSERT_EQ(0, json.status) << json.err;
    const std::vector<nlohmann::json> records = ParseJsonLines(json.out);
    std::vector<std::string> messages;
    std::vector<bool> recalled;
    for (const nlohmann::json& r : records) {
      messages.push_back(r["message"]);
      recalled.push_back(r.value("recalled", false));
    }
    EXPECT_EQ((std::vector<std::string>{"z", "a", "b\n  b detail", "x", "c", "d", "y", "e", "e",
                                        "f"}),
              messages);
    EXPECT_EQ((std::vector<bool>{true, false, true, false, false, true, false, false, true, false}),
              recalled);
    ASSERT_EQ(10u, records.size());
    EXPECT_EQ("2025-03-05T10:00:07.000000+01:00", records[5]["time"]);
    EXPECT_EQ("ui", records[5]["tag"]);
    EXPECT_EQ("D", records[5]["mark"]);
    EXPECT_EQ(813, records[5]["tid"]);
  }
}

// Following: the lines already there are shown in time order, recalled ones
// included, and a poll that brings a dump shows its lines in time order
// among the lines it brings; none is shown twice.
TEST(LogViewRecalledTest, FollowShowsRecalledLinesInTimeOrder) {
  ScopedZone zone("Europe/Berlin");
  TempDir dir;
  MakeDir(dir / "logs");
  MakeDir(dir / "stage");
  WriteFile(dir / "logs/common-app-20250305-100000.812.log",
            Line("2025-03-05 10:00:01.000000", "INFO", 812, 812, "[t] a") +
                Line("2025-03-05 10:00:05.000000", "INFO", 812, 812, "[t] c") +
                Recalled("2025-03-05 10:00:03.000000", "INFO", 812, 812, "[D] [t] b"));
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // A new file comes whole (renamed into place), so one poll brings it.
    WriteFile(dir / "stage/next",
              Line("2025-03-05 10:00:09.000000", "INFO", 812, 812, "[t] e") +
                  Recalled("2025-03-05 10:00:07.000000", "INFO", 812, 812, "[D] [t] d") +
                  Recalled("2025-03-05 10:00:09.000000", "INFO", 812, 812, "[t] e") +
                  Line("2025-03-05 10:00:10.000000", "INFO", 812, 812, "[t] f"));
    rename((dir / "stage/next").c_str(), (dir / "logs/common-app-20250305-100008.812.log").c_str());
  });
  ViewResult run =
      ViewFollowing({"-f", "--interval=20", "--timeout=120", "-n", dir / "logs"}, 7);
  writer.join();
  const std::vector<std::string> expected = {
      "2025-03-05 10:00:01.000000 INFO [812:812] [t] a",
      "recalled 2025-03-05 10:00:03.000000 INFO [812:812] [D] [t] b",
      "2025-03-05 10:00:05.000000 INFO [812:812] [t] c",
      "recalled 2025-03-05 10:00:07.000000 INFO [812:812] [D] [t] d",
      "2025-03-05 10:00:09.000000 INFO [812:812] [t] e",
      "recalled 2025-03-05 10:00:09.000000 INFO [812:812] [t] e",
      "2025-03-05 10:00:10.000000 INFO [812:812] [t] f"};
  EXPECT_EQ(expected, run.lines());
}
