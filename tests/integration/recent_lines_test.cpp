// The recent-lines ring end to end: real child processes log below the
// level gate and crash (a fault, a FATAL line), and their crash files end
// with the lines the ring kept; the viewer shows them with the crash and
// shows recalled lines at their own times.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/crash_child.h"
#include "support/logview_run.h"
#include "support/test_support.h"
#include "vostel/log.h"

#include <nlohmann/json.hpp>

namespace {

using testsupport::ListFilesRecursive;
using testsupport::ReadFile;
using testsupport::SplitLines;
using testsupport::TempDir;

constexpr char kHeader[] = "*** Recent lines (oldest first): ***";
constexpr char kEnd[] = "*** End of recent lines ***";
// A line as the file log writes it: prefix, then the opening of its
// priority and the tag.
constexpr char kPrefix[] =
    "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}([+-][0-9]{2}:[0-9]{2})? "
    "(INFO|WARN|ERROR|FATAL) \\[[0-9]+:[0-9]+\\] ";

std::vector<std::string> FilesNamed(const std::string& root, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& path : ListFilesRecursive(root))
    if (path.find(part) != std::string::npos) found.push_back(root + "/" + path);
  return found;
}

std::string CrashText(const std::string& root) {
  const std::vector<std::string> crashes = FilesNamed(root, "crash-");
  EXPECT_EQ(1u, crashes.size()) << ::testing::PrintToString(ListFilesRecursive(root));
  return crashes.empty() ? "" : ReadFile(crashes[0]);
}

// The lines of the crash file's section; absent (false) when it has none.
bool Section(const std::string& crash, std::vector<std::string>* lines) {
  lines->clear();
  const std::vector<std::string> all = SplitLines(crash);
  size_t i = 0;
  while (i < all.size() && all[i] != kHeader) ++i;
  if (i == all.size()) return false;
  for (++i; i < all.size() && all[i] != kEnd; ++i) lines->push_back(all[i]);
  EXPECT_LT(i, all.size()) << "section without its end line";
  EXPECT_EQ(all.size(), i + 1) << "the section ends the report";
  return true;
}

// The number of a line "... [D] [ring] line <n> ..." or -1.
int LineNumber(const std::string& line) {
  const size_t at = line.find("[D] [ring] line ");
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 16);
}

void SetUpLogging(const std::string& root) {
  ASSERT_EQ(0, vostelLogInit(root.c_str(), false));
  ASSERT_EQ(VOSTEL_LOG_INFO, vostelGetLogLevel());
}

void WriteNumberedDebugLines(int count) {
  for (int i = 0; i < count; ++i)
    vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_DEBUG, "ring", "line %d of the run", i);
}

// After 50 D lines below the gate, turned on by the call or by the
// setting, a fault's crash file ends with all of them, oldest first; the
// common log file holds none of them.
TEST(RecentLines, CrashFileHoldsTheLinesBelowTheGateByCallAndBySetting) {
  struct Case {
    const char* name;
    bool by_call;
  };
  for (const Case& c : {Case{"call", true}, Case{"setting", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string root = dir / "root";
    if (!c.by_call) setenv("VOSTEL_LOG_RECENT", "64K:D", 1);
    const ChildDeath death = RunCrashingChild(
        [&] {
          SetUpLogging(root);
          if (c.by_call) {
            ASSERT_EQ(0, vostelLogKeepRecent(64 * 1024, VOSTEL_LOG_DEBUG));
          }
          vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "ring", "above the gate");
          WriteNumberedDebugLines(50);
        },
        crashtest::WriteToNull);
    unsetenv("VOSTEL_LOG_RECENT");
    ASSERT_NE(0, death.status) << DescribeStatus(death.status);

    std::vector<std::string> lines;
    ASSERT_TRUE(Section(CrashText(root), &lines));
    ASSERT_EQ(51u, lines.size()) << ::testing::PrintToString(lines);
    EXPECT_TRUE(testsupport::Matches(lines[0], std::string(kPrefix) + "\\[ring\\] above the gate$"))
        << lines[0];
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE(testsupport::Matches(lines[i + 1], std::string(kPrefix) +
                                                         "\\[D\\] \\[ring\\] line [0-9]+ of the run$"))
          << lines[i + 1];
      EXPECT_EQ(i, LineNumber(lines[i + 1]));
    }
    for (const std::string& file : FilesNamed(root, "common-"))
      EXPECT_EQ(std::string::npos, ReadFile(file).find("[D] [ring]")) << file;
  }
}

// A ring far smaller than what is written keeps a run of the newest lines,
// oldest first, within its size, up to the last line.
TEST(RecentLines, WrappedRingKeepsTheNewestLines) {
  TempDir dir;
  const std::string root = dir / "root";
  const ChildDeath death = RunCrashingChild(
      [&] {
        SetUpLogging(root);
        ASSERT_EQ(0, vostelLogKeepRecent(16 * 1024, VOSTEL_LOG_DEBUG));
        WriteNumberedDebugLines(3000);
      },
      crashtest::WriteToNull);
  ASSERT_NE(0, death.status) << DescribeStatus(death.status);
  std::vector<std::string> lines;
  ASSERT_TRUE(Section(CrashText(root), &lines));
  ASSERT_GT(lines.size(), 50u);
  size_t bytes = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    bytes += lines[i].size() + 1;
    EXPECT_EQ(3000 - static_cast<int>(lines.size() - i), LineNumber(lines[i])) << lines[i];
  }
  EXPECT_LE(bytes, 16u * 1024);
}

// A FATAL line ends the process by abort; its crash file holds the lines
// before it and the FATAL line itself.
TEST(RecentLines, FatalLineReportHoldsThem) {
  TempDir dir;
  const std::string root = dir / "root";
  const ChildDeath death = RunCrashingChild(
      [&] {
        SetUpLogging(root);
        ASSERT_EQ(0, vostelLogKeepRecent(64 * 1024, VOSTEL_LOG_VERBOSE));
        vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_VERBOSE, "ring", "a verbose line");
        WriteNumberedDebugLines(3);
        vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_FATAL, "ring", "giving up");
      },
      crashtest::WriteToNull);
  ASSERT_TRUE(WIFSIGNALED(death.status) && WTERMSIG(death.status) == SIGABRT)
      << DescribeStatus(death.status);
  const std::string crash = CrashText(root);
  EXPECT_NE(std::string::npos, crash.find("*** SIGABRT")) << crash;
  std::vector<std::string> lines;
  ASSERT_TRUE(Section(crash, &lines)) << crash;
  ASSERT_EQ(5u, lines.size()) << ::testing::PrintToString(lines);
  EXPECT_TRUE(testsupport::Matches(lines[0], std::string(kPrefix) + "\\[V\\] \\[ring\\] a verbose line$"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(i, LineNumber(lines[i + 1]));
  EXPECT_TRUE(testsupport::Matches(lines[4], std::string(kPrefix) + "\\[ring\\] giving up$"))
      << lines[4];
  EXPECT_NE(std::string::npos, lines[4].find(" FATAL ["));
}

// One thread crashes while four others keep writing into a small ring:
// every line of the report is whole and is a line one of them wrote.
TEST(RecentLines, CrashWhileOtherThreadsWriteLeavesOnlyWholeLines) {
  TempDir dir;
  const std::string root = dir / "root";
  constexpr int kWriters = 4;
  const ChildDeath death = RunCrashingChild(
      [&] {
        SetUpLogging(root);
        ASSERT_EQ(0, vostelLogKeepRecent(16 * 1024, VOSTEL_LOG_DEBUG));
        static std::atomic<long> written[kWriters];
        for (int t = 0; t < kWriters; ++t) {
          std::thread([t] {
            // Lines of different lengths, each naming its writer and number
            // and repeating a letter of both so a torn copy shows.
            for (long n = 0;; ++n) {
              const int width = static_cast<int>(n % 97) + 1;
              const char letter = static_cast<char>('a' + (t * 7 + n) % 26);
              const std::string body(static_cast<size_t>(width), letter);
              vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_DEBUG, "w", "t%d n%ld %c%d %s end", t,
                             n, letter, width, body.c_str());
              written[t].store(n + 1);
            }
          }).detach();
        }
        // Crash once every writer is well under way, ring wrapped.
        for (;;) {
          bool all = true;
          for (auto& w : written) all = all && w.load() > 2000;
          if (all) break;
          usleep(1000);
        }
      },
      crashtest::WriteToNull);
  ASSERT_NE(0, death.status) << DescribeStatus(death.status);
  std::vector<std::string> lines;
  ASSERT_TRUE(Section(CrashText(root), &lines));
  ASSERT_GT(lines.size(), 10u);
  for (const std::string& line : lines) {
    std::vector<std::string> g;
    ASSERT_TRUE(testsupport::Matches(
        line, std::string(kPrefix) + "\\[D\\] \\[w\\] t([0-9]) n([0-9]+) ([a-z])([0-9]+) ([a-z]+) end$",
        &g))
        << line;
    const int t = std::atoi(g[g.size() - 5].c_str());
    const long n = std::atol(g[g.size() - 4].c_str());
    const char letter = g[g.size() - 3][0];
    const int width = std::atoi(g[g.size() - 2].c_str());
    EXPECT_LT(t, kWriters) << line;
    EXPECT_EQ(static_cast<char>('a' + (t * 7 + n) % 26), letter) << line;
    EXPECT_EQ(static_cast<int>(n % 97) + 1, width) << line;
    EXPECT_EQ(std::string(static_cast<size_t>(width), letter), g[g.size() - 1]) << line;
  }
}

// With the ring off (never on, or turned off again) the crash file has no
// section and ends with its crash time, and the log file holds exactly
// the lines above the gate.
TEST(RecentLines, RingOffChangesNothing) {
  for (bool turned_off_again : {false, true}) {
    SCOPED_TRACE(turned_off_again ? "turned off again" : "never on");
    TempDir dir;
    const std::string root = dir / "root";
    const ChildDeath death = RunCrashingChild(
        [&] {
          SetUpLogging(root);
          if (turned_off_again) {
            ASSERT_EQ(0, vostelLogKeepRecent(64 * 1024, VOSTEL_LOG_DEBUG));
            WriteNumberedDebugLines(5);
            ASSERT_EQ(0, vostelLogKeepRecent(0, VOSTEL_LOG_DEBUG));
          }
          WriteNumberedDebugLines(5);
          vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_WARN, "ring", "only this");
          ASSERT_EQ(0, vostelLogDumpRecent());
        },
        crashtest::WriteToNull);
    ASSERT_NE(0, death.status) << DescribeStatus(death.status);
    const std::string crash = CrashText(root);
    EXPECT_EQ(std::string::npos, crash.find("Recent lines")) << crash;
    const std::vector<std::string> crash_lines = SplitLines(crash);
    ASSERT_FALSE(crash_lines.empty());
    EXPECT_EQ(0u, crash_lines.back().find("*** Crash time ")) << crash_lines.back();

    const std::vector<std::string> commons = FilesNamed(root, "common-");
    ASSERT_EQ(1u, commons.size());
    std::vector<std::string> records;
    for (const std::string& line : SplitLines(ReadFile(commons[0])))
      if (testsupport::Matches(line, kPrefix)) records.push_back(line);
    ASSERT_EQ(1u, records.size()) << ReadFile(commons[0]);
    EXPECT_TRUE(testsupport::Matches(records[0], std::string(kPrefix) + "\\[ring\\] only this$"));
    EXPECT_EQ(std::string::npos, ReadFile(commons[0]).find("recalled")) << ReadFile(commons[0]);
  }
}

// A child forked by a process with lines in its ring starts with an
// empty ring: its crash file shows its own line only.
TEST(RecentLines, ForkedChildStartsEmpty) {
  TempDir dir;
  const std::string root = dir / "root";
  const ChildDeath death = RunCrashingChild(
      [&] {
        SetUpLogging(root);
        ASSERT_EQ(0, vostelLogKeepRecent(64 * 1024, VOSTEL_LOG_DEBUG));
        WriteNumberedDebugLines(10);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_DEBUG, "ring", "in the child");
          crashtest::WriteToNull();
          _exit(98);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        _exit(0);
      },
      crashtest::WriteToNull);
  ASSERT_TRUE(WIFEXITED(death.status) && WEXITSTATUS(death.status) == 0)
      << DescribeStatus(death.status);
  std::vector<std::string> lines;
  ASSERT_TRUE(Section(CrashText(root), &lines));
  ASSERT_EQ(1u, lines.size()) << ::testing::PrintToString(lines);
  EXPECT_NE(std::string::npos, lines[0].find("[D] [ring] in the child")) << lines[0];
}

// The bounds of the call, and of the setting, whose bad values are
// ignored with a note naming the variable and the value.
TEST(RecentLines, BoundsOfTheCallAndTheSetting) {
  struct Call {
    size_t bytes;
    int prio;
    int result;
  };
  const Call calls[] = {
      {0, 0, 0},                  {16 * 1024, VOSTEL_LOG_VERBOSE, 0},
      {64 << 20, VOSTEL_LOG_FATAL, 0}, {16 * 1024 - 1, VOSTEL_LOG_DEBUG, -1},
      {(64 << 20) + 8, VOSTEL_LOG_DEBUG, -1}, {64 * 1024, 1, -1},
      {64 * 1024, 9, -1},
  };
  for (const Call& c : calls) {
    EXPECT_EQ(c.result, vostelLogKeepRecent(c.bytes, c.prio)) << c.bytes << " " << c.prio;
  }
  EXPECT_EQ(0, vostelLogKeepRecent(0, 0));

  struct Setting {
    const char* value;
    bool accepted;
  };
  for (const Setting& s : {Setting{"64K:D", true}, Setting{"1M", true}, Setting{"0", true},
                           Setting{"16384:E", true}, Setting{"64k:X", false},
                           Setting{"8K:D", false}, Setting{"65M", false}, Setting{"K:D", false},
                           Setting{"64K:", false}, Setting{"64KB", false},
                           Setting{"64K:S", false}, Setting{"", false}}) {
    SCOPED_TRACE(s.value);
    TempDir dir;
    testsupport::ChildOptions options;
    options.env = {{"VOSTEL_LOG_RECENT", s.value}};
    options.capture = true;
    const std::string root = dir / "root";
    const testsupport::ChildResult run = testsupport::RunFunction(
        [&] { SetUpLogging(root); },
        options);
    EXPECT_EQ(0, run.status) << run.err;
    const std::string note = std::string("VOSTEL_LOG_RECENT=\"") + s.value + "\" ignored";
    EXPECT_EQ(!s.accepted, run.err.find(note) != std::string::npos) << run.err;
  }
}

}  // namespace

namespace {

// The viewer keeps a crash's recent lines with it: in the text under the
// crash (inside its marked section), in JSON as records of the crash
// member, and in the summary as a count of the crash.
TEST(RecentLines, ViewerShowsThemWithTheCrash) {
  TempDir dir;
  const std::string root = dir / "root";
  const ChildDeath death = RunCrashingChild(
      [&] {
        SetUpLogging(root);
        ASSERT_EQ(0, vostelLogKeepRecent(64 * 1024, VOSTEL_LOG_DEBUG));
        vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_DEBUG, "ring", "two\nparts");
        WriteNumberedDebugLines(3);
      },
      crashtest::WriteToNull);
  ASSERT_NE(0, death.status) << DescribeStatus(death.status);

  const testsupport::ViewResult text = testsupport::View({root});
  ASSERT_EQ(0, text.status) << text.err;
  const std::vector<std::string> lines = SplitLines(text.out);
  size_t header = 0;
  while (header < lines.size() && lines[header].find(kHeader) == std::string::npos) ++header;
  ASSERT_LT(header + 6, lines.size()) << text.out;
  EXPECT_NE(std::string::npos, lines[header + 1].find("[D] [ring] two")) << text.out;
  EXPECT_NE(std::string::npos, lines[header + 2].find("| parts")) << text.out;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(i, LineNumber(lines[header + 3 + i])) << text.out;
  EXPECT_NE(std::string::npos, lines[header + 6].find(kEnd)) << text.out;

  const testsupport::ViewResult json = testsupport::View({"--format=json", root});
  ASSERT_EQ(0, json.status) << json.err;
  bool found = false;
  for (const std::string& line : SplitLines(json.out)) {
    const nlohmann::json record = nlohmann::json::parse(line);
    if (!record.contains("crash") || record["crash"].is_null()) continue;
    found = true;
    const nlohmann::json& recent = record["crash"]["recent"];
    ASSERT_EQ(4u, recent.size()) << line;
    EXPECT_EQ("two\nparts", recent[0]["message"]);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ("ring", recent[i]["tag"]);
      EXPECT_EQ("D", recent[i]["mark"]);
      EXPECT_EQ("INFO", recent[i]["level"]);
      EXPECT_TRUE(recent[i]["time"].is_string());
      EXPECT_EQ(record["pid"], recent[i]["pid"]);
    }
    EXPECT_EQ("line 2 of the run", recent[3]["message"]);
  }
  EXPECT_TRUE(found) << json.out;

  const testsupport::ViewResult summary = testsupport::View({"--summary", root});
  EXPECT_NE(std::string::npos, summary.out.find("      recent lines: 4\n")) << summary.out;
}

// vostelLogDumpRecent writes the kept lines into the log file as recalled
// lines; the viewer shows them marked, each with its own time, and counts
// them apart from the lines.
TEST(RecentLines, DumpedLinesAreRecalledLines) {
  TempDir dir;
  const std::string root = dir / "root";
  const testsupport::ChildResult run = testsupport::RunFunction([&] {
    SetUpLogging(root);
    ASSERT_EQ(0, vostelLogKeepRecent(64 * 1024, VOSTEL_LOG_DEBUG));
    WriteNumberedDebugLines(3);
    vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_ERROR, "ring", "the error");
    ASSERT_EQ(0, vostelLogDumpRecent());
  });
  ASSERT_EQ(0, run.status) << DescribeStatus(run.status);

  const std::vector<std::string> commons = FilesNamed(root, "common-");
  ASSERT_EQ(1u, commons.size());
  std::vector<std::string> recalled;
  for (const std::string& line : SplitLines(ReadFile(commons[0])))
    if (line.rfind("recalled ", 0) == 0) recalled.push_back(line.substr(9));
  ASSERT_EQ(4u, recalled.size()) << ReadFile(commons[0]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(i, LineNumber(recalled[i])) << recalled[i];
  EXPECT_TRUE(testsupport::Matches(recalled[3], std::string(kPrefix) + "\\[ring\\] the error$"));

  // Shown marked, each at its own time among the file's lines: the lines
  // below the gate before the error line that the file holds, although the
  // dump wrote them after it.
  const testsupport::ViewResult text = testsupport::View({"-n", root});
  ASSERT_EQ(0, text.status) << text.err;
  std::vector<std::string> shown_recalled;
  std::vector<std::string> times;
  size_t in_place = 0;
  for (const std::string& line : SplitLines(text.out)) {
    if (line.find("[ring]") == std::string::npos) continue;
    const bool is_recalled = line.rfind("recalled ", 0) == 0;
    const std::string own = is_recalled ? line.substr(9) : line;
    if (is_recalled) shown_recalled.push_back(own);
    else ++in_place;
    times.push_back(own.substr(0, 26));  // the wall-clock time to the microsecond
  }
  EXPECT_EQ(recalled, shown_recalled) << text.out;
  EXPECT_EQ(1u, in_place) << text.out;
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << text.out;

  const testsupport::ViewResult summary = testsupport::View({"--summary", root});
  EXPECT_NE(std::string::npos, summary.out.find("recalled lines: 4\n")) << summary.out;
  EXPECT_NE(std::string::npos, summary.out.find("  ERROR                                       1\n"))
      << summary.out;
}

// A break in a kept line below the gate, in its tag or in its text, is
// marked as the log file marks it: recalled, the line reads back as the
// host wrote it.
TEST(RecentLines, BreaksInTheTagOrTheTextAreMarked) {
  TempDir dir;
  const std::string root = dir / "root";
  const testsupport::ChildResult run = testsupport::RunFunction([&] {
    SetUpLogging(root);
    ASSERT_EQ(0, vostelLogKeepRecent(64 * 1024, VOSTEL_LOG_DEBUG));
    vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_DEBUG, "t\nag", "plain %d", 1);
    vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_DEBUG, "ring", "two\nlines %d", 2);
    vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_DEBUG, "ring", "tab\tand cr\r%s", "!");
    vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_DEBUG, "ring", "plain %d", 3);
    ASSERT_EQ(0, vostelLogDumpRecent());
  });
  ASSERT_EQ(0, run.status) << DescribeStatus(run.status);
  const std::vector<std::string> commons = FilesNamed(root, "common-");
  ASSERT_EQ(1u, commons.size());
  const std::string file = ReadFile(commons[0]);
  for (const char* expected : {"[t\n| ag] plain 1\n", "[ring] two\n| lines 2\n",
                               "[ring] tab\tand cr\r| !\n", "[ring] plain 3\n"}) {
    EXPECT_NE(std::string::npos, file.find(expected)) << expected << "\n"
                                                      << file;
  }
}

}  // namespace
