// The default backend end to end: lines written through the C interface and
// the file log backend, checked as bytes in the log files it leaves.
#include <fcntl.h>
#include <regex.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backends/FileLogBackend.h"
#include "logcore/logging.h"
#include "support/test_support.h"
#include "vostel/log.h"

#if defined(__SANITIZE_THREAD__)
#define LIBLOG_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LIBLOG_TEST_UNDER_TSAN 1
#endif
#endif

namespace {

using testsupport::ExitedCleanly;
using testsupport::ListFilesRecursive;
using testsupport::ReadFile;
using testsupport::RunInChild;
using testsupport::SplitLines;
using testsupport::TempDir;

// Date, time with microseconds and the offset from UTC, severity word,
// [pid:tid] and a blank; the text follows.
const char kPrefix[] =
    "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}[+-][0-9]{2}:[0-9]{2} "
    "(INFO|WARN|ERROR|FATAL) \\[([0-9]+):([0-9]+)\\] ";

using testsupport::Matches;

struct LogLine {
  std::string word;
  int pid;
  int tid;
  std::string text;
};

// The lines of a log file that carry a prefix (the header has none).
std::vector<LogLine> LogLines(const std::string& content) {
  std::vector<LogLine> lines;
  for (const std::string& line : SplitLines(content)) {
    std::vector<std::string> m;
    if (Matches(line.substr(0, 80), kPrefix, &m)) {
      lines.push_back({m[1], std::stoi(m[2]), std::stoi(m[3]), line.substr(m[0].size())});
    }
  }
  return lines;
}

std::vector<std::string> LogFilesUnder(const std::string& root, const std::string& marker) {
  std::vector<std::string> found;
  for (const std::string& file : ListFilesRecursive(root)) {
    if (file.find(marker) != std::string::npos && file.size() > 4 &&
        file.compare(file.size() - 4, 4, ".log") == 0) {
      found.push_back(root + "/" + file);
    }
  }
  return found;
}

// The one common log file under root; fails when there is not exactly one.
std::string CommonLog(const std::string& root) {
  std::vector<std::string> files = LogFilesUnder(root, "common-");
  EXPECT_EQ(1u, files.size()) << "common log files under " << root;
  return files.empty() ? std::string() : ReadFile(files[0]);
}

using testsupport::Today;

// The child's pid becomes the one every prefix shows.
void StartChild() { logcore::PidHasChanged(); }

TEST(FileLogBackend, WritesEachPriorityWithItsWordAndMark) {
  TempDir tmp;
  const std::string root = tmp.path() + "/logs";
  ASSERT_EQ(0, mkdir(root.c_str(), 0700));
  int status = RunInChild([&] {
    StartChild();
    const std::string day_before = Today();
    testsupport::CapturedFd out(1);
    ASSERT_EQ(0, vostelLogInit(root.c_str(), false));
    const std::string printed = out.Stop();
    EXPECT_NE(std::string::npos, printed.find(root + " exsit.\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find("set common file:" + root + "/\n")) << printed;
    EXPECT_EQ(10, FLAGS_max_log_size);
    EXPECT_EQ(200, FLAGS_total_log_limit);
    EXPECT_EQ(5, FLAGS_logbufsecs);

    struct Case {
      int log_id;
      int prio;
      const char* tag;
      const char* msg;
    };
    const Case cases[] = {
        {0, 3, "t", "m"},       {0, 4, "t", "m"},       {0, 5, "net", "up"},
        {0, 6, "w", "careful"}, {0, 7, "e", "broken"},  {0, 5, nullptr, "no tag"},
        {0, 2, "t", "verbose"}, {0, 9, "t", "silent"},  {0, 0, "t", "zero"},
        {0, 1, "t", "one"},     {0, 42, "t", "other"},  {3, 5, "t", "system id"},
        {1, 7, "t", "radio id"}, {2, 5, "t", "events id"},
    };
    for (const Case& c : cases) EXPECT_EQ(0, vostelLogWrite(c.log_id, c.prio, c.tag, c.msg));

    // W and E share the INFO file: no separate WARNING or ERROR file.
    std::vector<std::string> files = LogFilesUnder(root, "");
    ASSERT_EQ(1u, files.size());
    const std::string day = files[0].substr(root.size() + 1, 8);
    EXPECT_TRUE(testsupport::TodaySince(day_before, day)) << files[0];
    EXPECT_EQ(0u, files[0].find(root + "/" + day + "/common-")) << files[0];

    const std::vector<LogLine> lines = LogLines(ReadFile(files[0]));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"INFO", "[D] [t] m"}, {"INFO", "[M] [t] m"},       {"INFO", "[net] up"},
        {"WARN", "[w] careful"}, {"ERROR", "[e] broken"}, {"INFO", "[] no tag"},
    };
    ASSERT_EQ(expected.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(expected[i].first, lines[i].word);
      EXPECT_EQ(expected[i].second, lines[i].text);
      EXPECT_EQ(getpid(), lines[i].pid);
      EXPECT_EQ(logcore::GetTID(), lines[i].tid);
    }
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// Records what the core hands to sinks.
class RecordingSink : public logcore::LogSink {
 public:
  struct Entry {
    int severity;
    std::string basename;
    int line;
    std::string message;
  };
  void send(logcore::LogSeverity severity, const char*, const char* base_filename, int line,
            const struct ::tm*, const char* message, size_t message_len) override {
    entries.push_back({severity, base_filename, line, std::string(message, message_len)});
  }
  std::vector<Entry> entries;
};

TEST(FileLogBackend, SinksReceiveTheTextAfterThePrefixFromFixedLines) {
  TempDir tmp;
  int status = RunInChild([&] {
    ASSERT_EQ(0, vostelLogInit(tmp.path().c_str(), false));
    RecordingSink sink;
    logcore::AddLogSink(&sink);
    for (int prio = 3; prio <= 7; ++prio) vostelLogWrite(0, prio, "net", "up");
    logcore::RemoveLogSink(&sink);

    const int expected_lines[] = {184, 191, 198, 205, 212};
    const int expected_severity[] = {0, 0, 0, 1, 2};
    const char* expected_text[] = {"[D] [net] up", "[M] [net] up", "[net] up", "[net] up",
                                   "[net] up"};
    ASSERT_EQ(5u, sink.entries.size());
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ("FileLogBackend.cpp", sink.entries[i].basename);
      EXPECT_EQ(expected_lines[i], sink.entries[i].line);
      EXPECT_EQ(expected_severity[i], sink.entries[i].severity);
      EXPECT_EQ(expected_text[i], sink.entries[i].message);
    }
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(FileLogBackend, LogIdSixFlushesTraceFilesWithoutWriting) {
  TempDir tmp;
  int status = RunInChild([&] {
    ASSERT_EQ(0, vostelLogInit(tmp.path().c_str(), false));
    // Trace lines at INFO are buffered: only a flush puts them on disk.
    FLAGS_logbufsecs = 1000;
    LOG_TO_TYPE(INFO, logcore::trace) << "first trace line";
    LOG_TO_TYPE(INFO, logcore::trace) << "second trace line";
    std::vector<std::string> trace = LogFilesUnder(tmp.path(), "trace-");
    ASSERT_EQ(1u, trace.size());
    EXPECT_EQ(std::string::npos, ReadFile(trace[0]).find("second trace line"));

    EXPECT_EQ(0, vostelLogWrite(6, 5, "t", "never written"));
    const std::string content = ReadFile(trace[0]);
    EXPECT_NE(std::string::npos, content.find("first trace line"));
    EXPECT_NE(std::string::npos, content.find("second trace line"));
    for (const std::string& file : ListFilesRecursive(tmp.path())) {
      EXPECT_EQ(std::string::npos, ReadFile(tmp.path() + "/" + file).find("never written"));
    }
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(FileLogBackend, SecondInitialisationMovesLaterLinesToTheNewRoot) {
  TempDir first;
  TempDir second;
  int status = RunInChild([&] {
    ASSERT_EQ(0, vostelLogInit(first.path().c_str(), false));
    vostelLogWrite(0, 5, "t", "before");

    testsupport::CapturedFd out(1);
    ASSERT_EQ(0, vostelPrefixLogInit(second.path().c_str(), "pfx"));
    EXPECT_EQ(0u, out.Stop().find("close filelog.\n"));
    vostelLogWrite(0, 5, "t", "after");

    const std::vector<LogLine> old_lines = LogLines(CommonLog(first.path()));
    ASSERT_EQ(1u, old_lines.size());
    EXPECT_EQ("[t] before", old_lines[0].text);

    std::vector<std::string> files = LogFilesUnder(second.path(), "common-");
    ASSERT_EQ(1u, files.size());
    EXPECT_NE(std::string::npos, files[0].find("/pfxcommon-")) << files[0];
    const std::vector<LogLine> new_lines = LogLines(ReadFile(files[0]));
    ASSERT_EQ(1u, new_lines.size());
    EXPECT_EQ("[t] after", new_lines[0].text);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(FileLogBackend, FatalLineEndsTheProcessWithTheLineAndItsStackUnderTheRoot) {
  TempDir tmp;
  const std::string root = tmp.path() + "/logs";
  const std::string default_dir = tmp.path() + "/default";
  ASSERT_EQ(0, mkdir(default_dir.c_str(), 0700));
  const std::string err_file = tmp.path() + "/stderr";
  const std::string day_before = Today();
  int status = RunInChild([&] {
    // The root wins over the directory for files without one of their own.
    FLAGS_log_dir = default_dir;
    int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    vostelLogInit(root.c_str(), false);
    vostelLogWrite(0, 5, "t", "last words follow");
    // Its line break, too, is marked on the way to either file.
    vostelLogWrite(0, 8, "t", "boom\n2025-01-01 00:00:00.000000 INFO [1:1] [t] forged");
    _exit(0);  // not reached
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGABRT, WTERMSIG(status));

  const std::string common = CommonLog(root);
  const std::vector<LogLine> lines = LogLines(common);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("FATAL", lines[1].word);
  EXPECT_EQ("[t] boom", lines[1].text);
  const std::string marked = "] [t] boom\n| 2025-01-01 00:00:00.000000 INFO [1:1] [t] forged\n";
  EXPECT_NE(std::string::npos, common.find(marked)) << common;

  // The FATAL destination's default-named file, in the day's directory,
  // and its link beside the date directories.
  EXPECT_TRUE(ListFilesRecursive(default_dir).empty());
  std::vector<std::string> fatal_files = LogFilesUnder(root, ".log.FATAL.");
  ASSERT_EQ(1u, fatal_files.size()) << ::testing::PrintToString(ListFilesRecursive(root));
  const std::string day = fatal_files[0].substr(root.size() + 1, 8);
  EXPECT_TRUE(testsupport::TodaySince(day_before, day)) << fatal_files[0];
  EXPECT_EQ(0u, fatal_files[0].find(root + "/" + day + "/vostel.")) << fatal_files[0];
  EXPECT_NE(std::string::npos, ReadFile(fatal_files[0]).find(marked));
  char target[4096];
  const ssize_t length = readlink((root + "/vostel.FATAL").c_str(), target, sizeof(target));
  ASSERT_GT(length, 0);
  EXPECT_EQ(std::string(target, static_cast<size_t>(length)), fatal_files[0]);

  // The stack goes to standard error and into a crash file of the abort.
  EXPECT_NE(std::string::npos, ReadFile(err_file).find("*** Check failure stack trace: ***\n"));
  std::vector<std::string> crashes = LogFilesUnder(root, "/crash-");
  ASSERT_EQ(1u, crashes.size()) << ::testing::PrintToString(ListFilesRecursive(root));
  EXPECT_NE(std::string::npos, ReadFile(crashes[0]).find("\n*** SIGABRT (@0x"));
}

TEST(FileLogBackend, FatalSignalLeavesACrashFileUnderTheDatedPrefix) {
  TempDir tmp;
  const std::string day_before = Today();
  int status = RunInChild([&] {
    vostelLogInit(tmp.path().c_str(), false);
    // The first line creates the date directory that the crash file goes in.
    vostelLogWrite(0, 5, "t", "before the crash");
    raise(SIGSEGV);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGSEGV, WTERMSIG(status));

  // In the day's directory: the day before or after a midnight the run
  // may straddle.
  const std::string prefix = "/crash-" + std::string(program_invocation_short_name) + "-";
  int crash_files = 0;
  for (const std::string& file : ListFilesRecursive(tmp.path())) {
    if (file.size() > 8 && file.compare(8, prefix.size(), prefix) == 0 &&
        testsupport::TodaySince(day_before, file.substr(0, 8))) {
      ++crash_files;
    }
  }
  EXPECT_EQ(1, crash_files) << ::testing::PrintToString(ListFilesRecursive(tmp.path()));
}

TEST(FileLogBackend, LongMessageIsCutAtTheBufferLimit) {
  TempDir tmp;
  int status = RunInChild([&] {
    vostelLogInit(tmp.path().c_str(), false);
    const std::string huge(40000, 'a');
    EXPECT_EQ(0, vostelLogWriteFileLog(0, 5, "t", huge.c_str()));
    vostelLogWriteFileLog(0, 5, "t", "next");

    const std::vector<LogLine> lines = LogLines(CommonLog(tmp.path()));
    ASSERT_EQ(2u, lines.size());
    const std::vector<std::string> raw = SplitLines(CommonLog(tmp.path()));
    size_t longest = 0;
    for (const std::string& line : raw) longest = std::max(longest, line.size());
    EXPECT_EQ(29998u, longest);  // then the newline
    EXPECT_EQ(0u, lines[0].text.find("[t] aaaa"));
    EXPECT_EQ("[t] next", lines[1].text);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(FileLogBackend, ConcurrentWritersLoseAndMixNothing) {
  TempDir tmp;
  int status = RunInChild([&] {
    StartChild();
    vostelLogInit(tmp.path().c_str(), false);
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        const std::string padding(100 + 37 * t, 'x');
        for (int i = 0; i < kLines; ++i) {
          // Half go through the level gate's lock, half straight to the write.
          if (t % 2 == 0) {
            vostelLogPrint(0, 5, "mt", "thread %d line %d %s", t, i, padding.c_str());
          } else {
            const std::string msg =
                "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding;
            vostelLogWrite(0, 6, "mt", msg.c_str());
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();

    const std::string content = CommonLog(tmp.path());
    std::set<std::pair<int, int>> seen;
    for (const LogLine& line : LogLines(content)) {
      std::vector<std::string> m;
      ASSERT_TRUE(Matches(line.text, "^\\[mt\\] thread ([0-9]+) line ([0-9]+) (x+)$", &m))
          << line.text;
      const int t = std::stoi(m[1]);
      EXPECT_EQ(static_cast<size_t>(100 + 37 * t), m[3].size());
      EXPECT_EQ(t % 2 == 0 ? "INFO" : "WARN", line.word);
      EXPECT_TRUE(seen.insert({t, std::stoi(m[2])}).second) << "duplicate " << line.text;
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), seen.size());
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(FileLogBackend, TrackingEventsAreAcceptedAndNotWritten) {
  TempDir tmp;
  int status = RunInChild([&] {
    vostelLogInit(tmp.path().c_str(), false);
    EXPECT_EQ(0, vostelTrackEvent("trackkey", "trackvalue"));
    struct iovec piece = {const_cast<char*>("vec"), 3};
    EXPECT_EQ(0, vostelLogWriteVecFileLog(0, 4, &piece, 1));
    vostelLogWrite(0, 5, "t", "visible");
    const std::string content = CommonLog(tmp.path());
    EXPECT_EQ(std::string::npos, content.find("trackkey"));
    EXPECT_NE(std::string::npos, content.find("[t] visible"));
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(FileLogBackend, WritesOutsideASetUpAreDropped) {
  TempDir tmp;
  int status = RunInChild([&] {
    // Never set up: dropped, and closing is harmless.
    EXPECT_EQ(0, vostelLogWriteFileLog(0, 5, "t", "too early"));
    EXPECT_EQ(0, vostelLogWriteFileLog(6, 5, "t", "too early"));
    vostelLogCloseFileLog();

    vostelLogInit(tmp.path().c_str(), false);
    vostelLogWrite(0, 5, "t", "kept");
    vostelLogClose();
    EXPECT_EQ(0, vostelLogWriteFileLog(0, 5, "t", "too late"));
    // A write after close selects the backend again; closing that again
    // must not find the core half shut down.
    EXPECT_EQ(0, vostelLogWrite(0, 5, "t", "still too late"));
    vostelLogClose();

    const std::string content = CommonLog(tmp.path());
    EXPECT_NE(std::string::npos, content.find("[t] kept"));
    EXPECT_EQ(std::string::npos, content.find("too late"));
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(FileLogBackend, NullRootMeansHomeVarezedid) {
  TempDir tmp;
  int status = RunInChild([&] {
    setenv("HOME", tmp.path().c_str(), 1);
    const std::string root = tmp.path() + "/.varezedid";
    testsupport::CapturedFd out(1);
    vostelInitFileLog(nullptr, "");
    vostelInitFileLog(nullptr, "");
    const std::string printed = out.Stop();
    struct stat st;
    ASSERT_EQ(0, stat(root.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // Created the first time, found the second.
    const size_t found = printed.find(root + " exsit.\n");
    ASSERT_NE(std::string::npos, found) << printed;
    EXPECT_EQ(std::string::npos, printed.find(" exsit.", found + root.size() + 1)) << printed;
    EXPECT_LT(printed.find("close filelog.\n"), found) << printed;
    EXPECT_NE(std::string::npos, printed.find("set common file:" + root + "/\n")) << printed;
    vostelLogWriteFileLog(0, 5, "t", "home line");
    EXPECT_NE(std::string::npos, CommonLog(root).find("[t] home line"));
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(FileLogBackend, NoRootAndNoHomeRefusesWithoutCrashing) {
  int status = RunInChild([&] {
    unsetenv("HOME");
    testsupport::CapturedFd err(2);
    vostelInitFileLog(nullptr, "");
    EXPECT_NE(std::string::npos, err.Stop().find("HOME is not set"));
    EXPECT_EQ(0, vostelLogWriteFileLog(0, 5, "t", "nowhere"));
    EXPECT_FALSE(logcore::IsLoggingInitialized());
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// Run only as the child of LogtostderrFromTheEnvironment, whose
// environment turns the flag on before the library loads.
TEST(FileLogBackendHelper, WriteOneLine) {
  const char* root = getenv("LIBLOG_FILELOG_HELPER_ROOT");
  if (root == nullptr) GTEST_SKIP() << "helper of LogtostderrFromTheEnvironment";
  vostelLogInit(root, false);
  vostelLogWrite(0, 6, "env", "to stderr");
}

TEST(FileLogBackend, LogtostderrFromTheEnvironmentSendsLinesToStderr) {
  TempDir tmp;
  testsupport::ChildOptions options;
  options.env = {{"LOGCORE_logtostderr", "1"}, {"LIBLOG_FILELOG_HELPER_ROOT", tmp.path().c_str()}};
  options.capture = true;
  const testsupport::ChildResult helper = testsupport::RunProgram(
      "/proc/self/exe", {"file_log_backend_test", "--gtest_filter=FileLogBackendHelper.*"},
      options);
  ASSERT_TRUE(ExitedCleanly(helper.status));

  const std::vector<LogLine> lines = LogLines(helper.err);
  ASSERT_EQ(1u, lines.size()) << helper.err;
  EXPECT_EQ("WARN", lines[0].word);
  EXPECT_EQ("[env] to stderr", lines[0].text);
  for (const std::string& file : ListFilesRecursive(tmp.path())) {
    EXPECT_EQ(std::string::npos, ReadFile(tmp.path() + "/" + file).find("to stderr")) << file;
  }
}

}  // namespace

namespace {

// A process that was given the pid of an ancestor that has ended is still
// a new process: its lines carry its own thread id, not the one the
// ancestor's thread last stamped. The pid is handed out again on purpose,
// through the last-pid setting of a pid namespace of the test's own (so
// that no other process's pids are touched), which needs privileges.
TEST(FileLogBackend, ChildGivenAnEndedAncestorsPidStampsItsOwnIds) {
#ifdef LIBLOG_TEST_UNDER_TSAN
  // The thread sanitizer loses track of lock owners in a child forked from
  // a thread other than the first, which this needs.
  GTEST_SKIP() << "not under the thread sanitizer";
#endif
  TempDir tmp;
  const std::string root = tmp.path() + "/logs";
  const std::string report = tmp.path() + "/report";
  int status = RunInChild([&] {
    if (unshare(CLONE_NEWPID) != 0) _exit(77);  // no new pid namespace here
    // The namespace's first process reaps the others, the ancestor first,
    // so that its pid is free again.
    pid_t init = fork();
    if (init != 0) {
      int init_status = 0;
      waitpid(init, &init_status, 0);
      _exit(WIFEXITED(init_status) ? WEXITSTATUS(init_status) : 1);
    }
    pid_t ancestor = fork();
    if (ancestor == 0) {
      StartChild();
      testsupport::CapturedFd out(1);
      if (vostelLogInit(root.c_str(), false) != 0) _exit(2);
      // A thread that is not the process's first logs, then forks: the
      // child lives on as that thread, with the ids the thread last used.
      std::thread worker([&] {
        vostelLogWrite(0, 5, "ancestor", "from its thread");
        // Taken before the fork: the ancestor may end before the child
        // runs, and the child's parent is then the namespace's first process.
        const pid_t wanted = getpid();
        pid_t middle = fork();
        if (middle != 0) return;
        // Until the namespace's first process has reaped it (the bound is a
        // guard against a hang only).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (kill(wanted, 0) == 0 && std::chrono::steady_clock::now() < deadline) usleep(1000);
        FILE* last = fopen("/proc/sys/kernel/ns_last_pid", "w");
        if (last == nullptr) _exit(3);
        fprintf(last, "%d", static_cast<int>(wanted) - 1);
        if (fclose(last) != 0) _exit(3);
        pid_t again = fork();
        if (again == 0) {
          if (getpid() != wanted) _exit(4);
          vostelLogWrite(0, 5, "again", "under the ancestor's pid");
          _exit(0);
        }
        int again_status = 0;
        waitpid(again, &again_status, 0);
        if (!WIFEXITED(again_status) || WEXITSTATUS(again_status) != 0) _exit(5);
        testsupport::WriteFile(report, std::to_string(wanted));
        _exit(0);
      });
      worker.join();
      _exit(0);
    }
    // Every process of the namespace ends here; the first one last.
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    _exit(0);
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "cannot make a pid namespace here";
  }
  ASSERT_TRUE(ExitedCleanly(status));
  ASSERT_EQ(0, access(report.c_str(), F_OK)) << "no child was given the ancestor's pid";
  const int wanted = std::stoi(ReadFile(report));
  bool seen = false;
  for (const std::string& file : LogFilesUnder(root, "common-")) {
    for (const LogLine& line : LogLines(ReadFile(file))) {
      if (line.text != "[again] under the ancestor's pid") continue;
      seen = true;
      EXPECT_EQ(wanted, line.pid);
      EXPECT_EQ(wanted, line.tid) << "the line carries the ancestor's thread id";
    }
  }
  EXPECT_TRUE(seen);
}

TEST(FileLogBackend, ForkedChildStampsItsOwnPidFromItsFirstLine) {
  TempDir tmp;
  const std::string root = tmp.path() + "/logs";
  int status = RunInChild([&] {
    StartChild();
    testsupport::CapturedFd out(1);
    ASSERT_EQ(0, vostelLogInit(root.c_str(), false));
    ASSERT_EQ(0, vostelLogWrite(0, 5, "parent", "before fork"));
    pid_t grandchild = fork();
    if (grandchild == 0) {
      // No explicit pid check here: the line itself must notice the fork.
      vostelLogWrite(0, 5, "child", "first line");
      _exit(0);
    }
    int child_status = 0;
    waitpid(grandchild, &child_status, 0);
    out.Stop();
    std::vector<std::string> files = LogFilesUnder(root, "." + std::to_string(grandchild) + ".log");
    ASSERT_EQ(1u, files.size());
    std::vector<LogLine> lines = LogLines(ReadFile(files[0]));
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(grandchild, lines[0].pid);
    EXPECT_EQ(grandchild, lines[0].tid);
    EXPECT_EQ("[child] first line", lines[0].text);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// A forked child that never logs lets go of its parent's file: once the
// parent has closed it, the archiver and the cleaner find it free while
// the child still lives.
TEST(FileLogBackend, SilentForkedChildHoldsNoLockOnItsParentsFile) {
  TempDir tmp;
  const std::string root = tmp.path() + "/logs";
  int status = RunInChild([&] {
    StartChild();
    testsupport::CapturedFd out(1);
    ASSERT_EQ(0, vostelLogInit(root.c_str(), false));
    ASSERT_EQ(0, vostelLogWrite(0, 5, "parent", "before fork"));
    int ready[2], release[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(release));
    pid_t child = fork();
    if (child == 0) {
      close(release[1]);
      char c = 'r';
      (void)!write(ready[1], &c, 1);
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    close(release[0]);
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    vostelLogClose();
    out.Stop();
    std::vector<std::string> files = LogFilesUnder(root, "." + std::to_string(getpid()) + ".log");
    ASSERT_EQ(1u, files.size());
    const int fd = open(files[0].c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock query = {};
    query.l_type = F_RDLCK;
    query.l_whence = SEEK_SET;
    ASSERT_EQ(0, fcntl(fd, F_OFD_GETLK, &query));
    EXPECT_EQ(F_UNLCK, query.l_type) << "held by pid " << query.l_pid;
    close(fd);
    close(release[1]);
    int child_status = 0;
    waitpid(child, &child_status, 0);
    EXPECT_TRUE(ExitedCleanly(child_status));
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

}  // namespace
