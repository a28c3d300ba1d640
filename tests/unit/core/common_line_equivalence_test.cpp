// A line of the file log backend takes one of two paths through the core:
// the fast one (one hold of core_mutex) in the plain state, the message
// and the flush after it otherwise. One script of writes runs down each
// path under the same fake clock, in a fresh process each, and everything
// a host or a reader of the files can see must come out the same: every
// byte of every file and link, the files' sizes on disk after each step
// (when bytes reach the kernel), the results, errno and the message
// counters after each call, and standard output and error.
#include <errno.h>
#include <gtest/gtest.h>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <set>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "testing/common_lines.h"
#include "core/config/utilities_internal.h"
#include "housekeeping/housekeeping_thread.h"
#include "testing/clock.h"
#include "logcore/flags.h"
#include "logcore/log_destination.h"
#include "logcore/logging.h"
#include "testing/fault_injection.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "vostel/log.h"

namespace {

using testsupport::CapturedFd;
using testsupport::ExitedCleanly;
using testsupport::ListDir;
using testsupport::ListFilesRecursive;
using testsupport::ReadFile;
using testsupport::RunInChild;
using testsupport::TempDir;
using testsupport::WriteFile;

int64_t g_now_usec = 0;
int64_t FakeNow() { return g_now_usec; }

std::string Replace(std::string text, const std::string& from, const std::string& to);

// Puts word for a process or thread id where ids appear: in " [pid:tid] "
// and in file names (".pid.log", ".pid-1.log", "...pid'").
std::string ReplaceId(std::string text, int id, const std::string& word) {
  const std::string n = std::to_string(id);
  for (const char* form : {"[%:", ":%]", ".%.", ".%-", ".%'"}) {
    std::string from = form;
    std::string to = form;
    from.replace(from.find('%'), 1, n);
    to.replace(to.find('%'), 1, word);
    text = Replace(text, from, to);
  }
  return text;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  std::string out;
  size_t done = 0;
  for (size_t at; (at = text.find(from, done)) != std::string::npos; done = at + from.size()) {
    out.append(text, done, at - done);
    out += to;
  }
  if (done == 0) return text;
  out.append(text, done, std::string::npos);
  return out;
}

// What one run leaves to compare: a log of steps, then the files.
class Recorder {
 public:
  Recorder(const std::string& root, const int* worker_tid) : root_(root), worker_tid_(worker_tid) {}

  // Ids put in neutral words: the two runs' ids differ, in value and in
  // their number of digits.
  std::string Neutral(std::string text) const {
    if (*worker_tid_ != 0) text = ReplaceId(text, *worker_tid_, "<tid>");
    return ReplaceId(text, getpid(), "<pid>");
  }

  void Step(const std::string& what, int result) {
    const int err = errno;  // before anything here can touch it
    char counts[128];
    snprintf(counts, sizeof(counts), " rc=%d errno=%d counts=%lld,%lld,%lld,%lld", result, err,
             static_cast<long long>(logcore::LogMessage::num_messages(0)),
             static_cast<long long>(logcore::LogMessage::num_messages(1)),
             static_cast<long long>(logcore::LogMessage::num_messages(2)),
             static_cast<long long>(logcore::LogMessage::num_messages(3)));
    log_ += what + counts + Sizes() + "\n";
  }

  // What has reached each file under the root (its length with the ids
  // put in words), and where the links point.
  std::string Sizes() const {
    std::string out;
    for (const std::string& name : ListFilesRecursive(root_)) {
      out += " " + name + ":" + std::to_string(Neutral(ReadFile(root_ + "/" + name)).size());
    }
    for (const std::string& name : ListDir(root_)) {
      char target[4096];
      const ssize_t n = readlink((root_ + "/" + name).c_str(), target, sizeof(target));
      if (n > 0) out += " " + name + "->" + std::string(target, static_cast<size_t>(n));
    }
    return out;
  }

  std::string Finish(const std::string& output) {
    std::string out = log_ + "--- output\n" + output;
    for (const std::string& name : ListFilesRecursive(root_)) {
      out += "--- " + name + "\n" + ReadFile(root_ + "/" + name);
    }
    return out;
  }

 private:
  std::string root_;
  const int* worker_tid_;
  std::string log_;
};

// A host's logger that keeps what it is given.
class StringLogger : public logcore::base::Logger {
 public:
  void Write(bool force_flush, time_t /*timestamp*/, const char* message,
             int message_len) override {
    text += (force_flush ? "flush+" : "") + std::string(message, static_cast<size_t>(message_len));
  }
  void Flush() override { text += "<flush>"; }
  uint32_t LogSize() override { return static_cast<uint32_t>(text.size()); }
  std::string text;
};

// The 00:00:00 that starts tomorrow, in UTC.
int64_t NextMidnight() {
  const time_t now = time(nullptr);
  return (static_cast<int64_t>(now) / 86400 + 1) * 86400;
}

void Advance(int64_t usec) { g_now_usec += usec; }

// The script. Every call is followed by a step of the record.
// midnight: the fake day's end, one for both runs of a comparison (each
// reading the real clock could land either side of a real midnight).
void RunScript(const std::string& root, int64_t midnight, Recorder* rec, int* worker_tid) {
  g_now_usec = (midnight - 20) * 1000000 + 250000;
  logcore::internal::SetClockForTesting(&FakeNow);

  rec->Step("init", vostelLogInit(root.c_str(), false));

  errno = 0;
  rec->Step("print I", vostelLogPrint(0, VOSTEL_LOG_INFO, "net", "connected %d to %s", 7, "c3"));
  Advance(1003);
  errno = EAGAIN;  // a caller's errno survives a line
  rec->Step("write D", vostelLogWrite(0, VOSTEL_LOG_DEBUG, "dbg", "debug text"));
  errno = 0;
  rec->Step("print M", vostelLogPrint(0, VOSTEL_LOG_MARK, "mk", "mark %05u", 42u));
  rec->Step("write W", vostelLogWrite(0, VOSTEL_LOG_WARN, "warn", "careful"));
  rec->Step("print E", vostelLogPrint(0, VOSTEL_LOG_ERROR, "err", "failed: %s", "no route"));
  rec->Step("write newline", vostelLogWrite(0, VOSTEL_LOG_INFO, "nl", "ends in a newline\n"));
  rec->Step("null tag", vostelLogWrite(0, VOSTEL_LOG_INFO, nullptr, "no tag"));
  rec->Step("noprecheck", vostelLogWriteNoPriCheck(0, VOSTEL_LOG_INFO, "raw", "unchecked"));
  rec->Step("V", vostelLogWrite(0, 2, "v", "verbose, not written"));
  rec->Step("S", vostelLogWrite(0, 9, "s", "not written"));
  rec->Step("log id 3", vostelLogWrite(3, VOSTEL_LOG_INFO, "sys", "not written"));
  rec->Step("log id 6", vostelLogWrite(6, VOSTEL_LOG_INFO, "trace", "flushes only"));
  rec->Step("empty", vostelLogWrite(0, VOSTEL_LOG_INFO, "e", ""));
  // Line breaks in text and tag, each followed by its mark; a tab alone is
  // no break. So many breaks that the marked line outgrows the stack line.
  rec->Step("breaks", vostelLogWrite(0, VOSTEL_LOG_INFO, "br",
                                     "one\ntwo\r\nthree\rfour\vfive\x1csix\n\n"));
  rec->Step("break in tag", vostelLogPrint(0, VOSTEL_LOG_WARN, "t\ra\ng", "%s", "tab\tonly"));
  rec->Step("many breaks", vostelLogWrite(0, VOSTEL_LOG_INFO, "many", std::string(1500, '\n').c_str()));

  // Long tags: one that still fits the stack line, two that do not.
  const std::string long_text(2047, 'x');
  rec->Step("tag 1500", vostelLogWrite(0, VOSTEL_LOG_INFO, std::string(1500, 't').c_str(),
                                       long_text.c_str()));
  rec->Step("tag 2500", vostelLogWrite(0, VOSTEL_LOG_INFO, std::string(2500, 't').c_str(),
                                       long_text.c_str()));
  rec->Step("tag 40000", vostelLogWrite(0, VOSTEL_LOG_WARN, std::string(40000, 'T').c_str(), "m"));
  const std::string too_long(3000, 'c');
  rec->Step("message 3000", vostelLogWrite(0, VOSTEL_LOG_INFO, "cut", too_long.c_str()));

  // Prints, whose text is formatted into the line itself: breaks in it
  // (so many that the marked line outgrows the stack line), the cut at
  // 2047 bytes, a NUL from %c ending the text, a tag that leaves the
  // longest text no room, %m reading the caller's errno, an empty text
  // (a note and no line).
  rec->Step("print breaks", vostelLogPrint(0, VOSTEL_LOG_INFO, "br", "one\n%s\r\n%d\n", "two", 3));
  rec->Step("print many breaks",
            vostelLogPrint(0, VOSTEL_LOG_INFO, "many", "%s", std::string(1500, '\n').c_str()));
  rec->Step("print cut", vostelLogPrint(0, VOSTEL_LOG_INFO, "cut", "%s%s", long_text.c_str(),
                                        too_long.c_str()));
  rec->Step("print nul", vostelLogPrint(0, VOSTEL_LOG_INFO, "nul", "before%cafter", 0));
  rec->Step("print tag 2500", vostelLogPrint(0, VOSTEL_LOG_INFO, std::string(2500, 't').c_str(),
                                             "%s", long_text.c_str()));
  errno = EACCES;
  rec->Step("print errno", vostelLogPrint(0, VOSTEL_LOG_WARN, "m", "%m (%d)", 5));
  rec->Step("print empty", vostelLogPrint(0, VOSTEL_LOG_INFO, "e", "%s", ""));

  // A line the core buffers (its own interface, no forced flush) stays in
  // the process until the next backend line flushes it with its own.
  { logcore::LogMessage(__FILE__, 42, logcore::INFO).stream() << "buffered by the core"; }
  rec->Step("core line", 0);
  rec->Step("after core line", vostelLogWrite(0, VOSTEL_LOG_INFO, "net", "flushes both"));
  { logcore::LogMessage(__FILE__, 43, logcore::INFO).stream() << "due by time"; }
  Advance(6 * 1000000LL);  // past the 5 s flush interval
  { logcore::LogMessage(__FILE__, 44, logcore::INFO).stream() << "flushed by time"; }
  rec->Step("timed core line", 0);

  // A host's logger installed between two plain lines and taken away
  // again: the line in between goes to it, the one after to the file.
  {
    StringLogger host;
    logcore::base::Logger* own = logcore::base::GetLogger(logcore::INFO);
    rec->Step("before host logger", vostelLogWrite(0, VOSTEL_LOG_INFO, "host", "to the file"));
    logcore::base::SetLogger(logcore::INFO, &host);
    rec->Step("host logger", vostelLogWrite(0, VOSTEL_LOG_INFO, "host", "to the host"));
    rec->Step("host print", vostelLogPrint(0, VOSTEL_LOG_INFO, "host", "printed %s", "too"));
    logcore::base::SetLogger(logcore::INFO, own);
    rec->Step("own logger", vostelLogWrite(0, VOSTEL_LOG_INFO, "host", "to the file again"));
    rec->Step("the host's logger took: " + host.text, 0);
  }

  // A new thread: its first line builds its ids.
  std::thread worker([&] {
    *worker_tid = platform::CurrentThreadId();
    rec->Step("thread", vostelLogPrint(0, VOSTEL_LOG_INFO, "thr", "from thread %d", 2));
  });
  worker.join();

  // Midnight: a new file in a new date directory.
  g_now_usec = midnight * 1000000 + 120000;
  rec->Step("midnight", vostelLogPrint(0, VOSTEL_LOG_INFO, "day", "a new day %d", 1));
  rec->Step("after midnight", vostelLogWrite(0, VOSTEL_LOG_WARN, "day", "second line"));

  // A failing write: half the line lands, the file is given up, the next
  // line opens a new one.
  platform::InjectFault(platform::FileOp::kWrite, 1, ENOSPC);
  const std::string cut_line = "this line is cut " + std::string(100, 'h');
  rec->Step("failing write", vostelLogWrite(0, VOSTEL_LOG_INFO, "disk", cut_line.c_str()));
  rec->Step("after failure", vostelLogWrite(0, VOSTEL_LOG_INFO, "disk", "a new file"));
  // With the stop on a full disk: lines are dropped until the flush time.
  FLAGS_stop_logging_if_full_disk = true;
  platform::InjectFault(platform::FileOp::kWrite, 1, ENOSPC);
  // Long enough that the cut (half the line) falls in the text, not in the
  // ids, which differ between the two runs.
  const std::string stop_line = "cut, and stops " + std::string(60, 's');
  rec->Step("full disk", vostelLogWrite(0, VOSTEL_LOG_INFO, "disk", stop_line.c_str()));
  rec->Step("stopped", vostelLogWrite(0, VOSTEL_LOG_INFO, "disk", "dropped"));
  Advance(6 * 1000000LL);
  rec->Step("retry", vostelLogWrite(0, VOSTEL_LOG_INFO, "disk", "dropped, clears the stop"));
  rec->Step("resumed", vostelLogWrite(0, VOSTEL_LOG_INFO, "disk", "written again"));
  FLAGS_stop_logging_if_full_disk = false;

  // A 10 MB rotation within one second: the next file gets a number.
  const std::string big(2000, 'r');
  int rc = 0;
  for (int i = 0; i < 5300; ++i) {
    errno = i % 7 == 0 ? EINTR : 0;
    rc |= i % 2 == 0 ? vostelLogWrite(0, VOSTEL_LOG_INFO, "rot", big.c_str())
                     : vostelLogPrint(0, VOSTEL_LOG_INFO, "rot", "%d %s", i, big.c_str());
    if (i % 1000 == 0) rec->Step("rotation " + std::to_string(i), rc);
  }
  rec->Step("rotated", rc);
  rec->Step("last", vostelLogPrint(0, VOSTEL_LOG_ERROR, "end", "last line %d", 3));
  vostelLogClose();
  rec->Step("closed", 0);
  logcore::internal::SetClockForTesting(nullptr);
}

// The cleaner runs on the housekeeping thread and reports the files it
// finds when it gets to run, and rotations close together share a pass:
// what it prints depends on timing, not on the path a line took.
bool IsCleanerReport(const std::string& line) {
  for (const char* start : {"it has been rearraged, start cleaner", "end cleaner", "!is_dir sub_filepath is ",
                            "sub_filepath is ", "fileName is ", "parseResult is ",
                            "difftime(current_time, last_modified_time) is ", "remove file ",
                            "remove dir "}) {
    if (line.compare(0, strlen(start), start) == 0) return true;
  }
  return line.size() > 13 && line.compare(line.size() - 13, 13, " dir is empty") == 0;
}

// Runs the script down one path in a fresh process; returns what it saw,
// with this run's process and thread ids and root put in neutral words.
// id_digits: how many digits the process and worker thread ids had. A long
// line is cut at a byte count, so the two paths compare byte for byte only
// when their ids are equally long.
std::string RunPath(bool fast_path, int64_t midnight, long* fast_lines, std::string* id_digits) {
  TempDir tmp;
  const std::string root = tmp / "logs";
  const std::string report = tmp / "report";
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    setenv("TZ", "UTC0", 1);
    tzset();
    logcore::PidHasChanged();
    logcore::internal::SetCommonLinesEnabled(fast_path);
    int worker_tid = 0;
    Recorder rec(root, &worker_tid);
    std::string output;
    {
      CapturedFd out(1);
      CapturedFd err(2);
      RunScript(root, midnight, &rec, &worker_tid);
      // The rotations' cleaner passes report from the housekeeping thread.
      EXPECT_TRUE(testsupport::WaitFor(logcore::housekeeping::Idle));
      // The housekeeping walks report in directory order, which is the
      // file system's: standard output is compared as a set of lines.
      std::vector<std::string> printed = testsupport::SplitLines(out.Stop());
      std::sort(printed.begin(), printed.end());
      output = "stdout:\n";
      for (const std::string& line : printed) {
        if (!IsCleanerReport(line)) output += line + "\n";
      }
      output += "stderr:\n" + err.Stop();
    }
    std::string text = rec.Finish(output);
    // The cleaner reports file ages from the real clock.
    const std::string age = "difftime(current_time, last_modified_time) is ";
    for (size_t at = 0; (at = text.find(age, at)) != std::string::npos;) {
      at += age.size();
      const size_t end = text.find('\n', at);
      text.replace(at, end - at, "<age>");
    }
    text = rec.Neutral(Replace(text, root, "<root>"));
    WriteFile(report, text);
    WriteFile(tmp / "fast", std::to_string(logcore::internal::CommonLinesWritten()));
    WriteFile(tmp / "digits", std::to_string(std::to_string(getpid()).size()) + "," +
                                  std::to_string(std::to_string(worker_tid).size()));
  })));
  *fast_lines = std::stol("0" + ReadFile(tmp / "fast"));
  *id_digits = ReadFile(tmp / "digits");
  return ReadFile(report);
}

std::vector<std::string> Lines(const std::string& text) { return testsupport::SplitLines(text); }

TEST(CommonLineEquivalence, BothPathsLeaveTheSameBytesErrnoAndCounters) {
  long fast_lines_of_message_path = -1;
  long fast_lines = -1;
  std::string message_path, fast_path;
  // Process ids wrap (at 32768 by default), so the two runs' ids can differ
  // in length; run the pair again until they do not.
  const int64_t midnight = NextMidnight();
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string digits_a, digits_b;
    message_path = RunPath(false, midnight, &fast_lines_of_message_path, &digits_a);
    fast_path = RunPath(true, midnight, &fast_lines, &digits_b);
    if (digits_a == digits_b) break;
  }
  ASSERT_FALSE(message_path.empty());
  EXPECT_EQ(0, fast_lines_of_message_path);
  // Most of the script's lines are plain ones.
  EXPECT_GT(fast_lines, 5000);
  // The script did what it meant to: lines before and after midnight, a
  // rotation, a cut line, the long tags and the core's own lines.
  EXPECT_NE(message_path.find("[net] connected 7 to c3\n"), std::string::npos);
  EXPECT_NE(message_path.find("WARN [<pid>:<pid>] [day] second line\n"), std::string::npos);
  EXPECT_NE(message_path.find("INFO [<pid>:<tid>] [thr] from thread 2\n"), std::string::npos);
  EXPECT_NE(message_path.find("date changed."), std::string::npos);
  EXPECT_NE(message_path.find(".<pid>-1.log"), std::string::npos) << "no rotation within a second";
  EXPECT_NE(message_path.find("[disk] this lin"), std::string::npos);
  EXPECT_NE(message_path.find("] buffered by the core\n"), std::string::npos);
  EXPECT_NE(message_path.find("] [br] one\n| two\r\n| three\r| four\v| five\x1c| six\n| \n"),
            std::string::npos);
  EXPECT_NE(message_path.find("] [t\r| a\n| g] tab\tonly\n"), std::string::npos);
  std::string many = "] [many] ";
  for (int i = 0; i < 1499; ++i) many += "\n| ";
  EXPECT_NE(message_path.find(many + "\n"), std::string::npos);
  EXPECT_NE(message_path.find(" rc=0 errno=11 "), std::string::npos) << "errno not kept";
  // The host's line once, in what its logger took, and in no file.
  const size_t host_line = message_path.find("] [host] to the host\n");
  EXPECT_NE(message_path.find("took: 2"), std::string::npos) << "the host's logger took nothing";
  EXPECT_NE(host_line, std::string::npos);
  EXPECT_EQ(message_path.find("] [host] to the host\n", host_line + 1), std::string::npos);

  // Compared line by line, so a difference shows where it starts.
  const std::vector<std::string> a = Lines(message_path);
  const std::vector<std::string> b = Lines(fast_path);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    ASSERT_EQ(a[i], b[i]) << "first difference at line " << i + 1;
  }
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(message_path == fast_path);
}

}  // namespace

namespace {

// The clock of the threaded runs: read by every writer, moved by one.
std::atomic<int64_t> g_threaded_now{0};
int64_t ThreadedNow() { return g_threaded_now.load(); }

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 1500;

// The text of line seq of writer k: its length varies with seq, so a line
// cut or run into another shows.
std::string ThreadLine(int k, int seq) {
  return "w" + std::to_string(k) + " " + std::to_string(seq) + " " +
         std::string(300 + seq % 200, static_cast<char>('a' + k));
}

// Where a log file comes in its day: files of one second are numbered
// after the first (-1, -2, ...).
std::string FileOrder(const std::string& name) {
  const size_t dot = name.rfind(".log");
  const size_t dash = name.rfind('-', dot);
  const size_t pid_dot = name.rfind('.', dot - 1);
  long n = 0;
  if (dash != std::string::npos && dash > pid_dot) n = std::stol(name.substr(dash + 1));
  char number[16];
  snprintf(number, sizeof(number), "%08ld", n);
  return name.substr(0, pid_dot) + "#" + number;
}

// Eight writers, half printing, half writing, across rotations at 1 MB
// and midnight, in a fresh process down one path. Returns what the files
// say, as a report whose every line the test can check: problems found,
// then the counters.
std::string RunThreads(bool fast_path, int64_t midnight) {
  TempDir tmp;
  const std::string root = tmp / "logs";
  const std::string report = tmp / "report";
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    setenv("TZ", "UTC0", 1);
    tzset();
    logcore::PidHasChanged();
    logcore::internal::SetCommonLinesEnabled(fast_path);
    g_threaded_now.store((midnight - 2) * 1000000);
    logcore::internal::SetClockForTesting(&ThreadedNow);
    std::string problems;
    {
      CapturedFd out(1);
      vostelLogInit(root.c_str(), false);
      vostelSetLogLimit(VOSTEL_LOG_LIMIT_FILE_SIZE_MB, 1);
      std::vector<std::thread> writers;
      for (int k = 0; k < kThreads; ++k) {
        writers.emplace_back([k, midnight] {
          for (int seq = 0; seq < kLinesPerThread; ++seq) {
            if (k == 0 && seq == kLinesPerThread / 2) {
              g_threaded_now.store(midnight * 1000000 + 1000);
            }
            const std::string text = ThreadLine(k, seq);
            if (k % 2 == 0) {
              vostelLogPrint(0, VOSTEL_LOG_INFO, "t", "%s", text.c_str());
            } else {
              vostelLogWrite(0, VOSTEL_LOG_INFO, "t", text.c_str());
            }
          }
        });
      }
      for (std::thread& writer : writers) writer.join();
      vostelLogClose();
      out.Stop();
    }
    logcore::internal::SetClockForTesting(nullptr);

    std::vector<std::string> files = ListFilesRecursive(root);
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
      return FileOrder(a) < FileOrder(b);
    });
    const std::regex line_form(
        "(\\d{4}-\\d\\d-\\d\\d) \\d\\d:\\d\\d:\\d\\d\\.\\d{6}(\\+00:00)? INFO \\[\\d+:\\d+\\] "
        "\\[t\\] w(\\d) (\\d+) ([a-z]+)");
    std::vector<int> next(kThreads, 0);
    std::set<std::string> days;
    int lines = 0;
    for (const std::string& name : files) {
      if (name.find(".log") == std::string::npos) continue;
      const std::string day = name.substr(0, 8);
      days.insert(day);
      for (const std::string& line : testsupport::SplitLines(ReadFile(root + "/" + name))) {
        if (!line.empty() && !isdigit(static_cast<unsigned char>(line[0]))) continue;  // header
        std::smatch m;
        if (!std::regex_match(line, m, line_form)) {
          problems += "not whole in " + name + ": " + line.substr(0, 80) + "\n";
          continue;
        }
        const int k = std::stoi(m[3]);
        const int seq = std::stoi(m[4]);
        if (k >= kThreads || ThreadLine(k, seq) != "w" + m[3].str() + " " + m[4].str() + " " + m[5].str()) {
          problems += "wrong text: " + line.substr(0, 80) + "\n";
          continue;
        }
        if (seq != next[k]) {
          problems += "writer " + std::to_string(k) + ": " + std::to_string(seq) + " after " +
                      std::to_string(next[k] - 1) + "\n";
        }
        next[k] = seq + 1;
        ++lines;
        // A line of the new day never lands in the day that has ended.
        std::string date = m[1].str();
        date.erase(std::remove(date.begin(), date.end(), '-'), date.end());
        if (date > day) problems += "a line of " + date + " in " + name + "\n";
      }
    }
    for (int k = 0; k < kThreads; ++k) {
      if (next[k] != kLinesPerThread) {
        problems += "writer " + std::to_string(k) + " ends at " + std::to_string(next[k]) + "\n";
      }
    }
    std::string text = problems;
    text += "lines " + std::to_string(lines) + " files " + std::to_string(files.size()) +
            " days " + std::to_string(days.size()) + " counted " +
            std::to_string(logcore::LogMessage::num_messages(logcore::INFO)) + " fast " +
            std::to_string(logcore::internal::CommonLinesWritten()) + "\n";
    WriteFile(report, text);
  })));
  return ReadFile(report);
}

TEST(CommonLineEquivalence, EightThreadsAcrossRotationsAndMidnight) {
  const int64_t midnight = NextMidnight();
  const std::string expected = "lines " + std::to_string(kThreads * kLinesPerThread);
  for (bool fast_path : {false, true}) {
    const std::string report = RunThreads(fast_path, midnight);
    SCOPED_TRACE(fast_path ? "fast path" : "message path");
    // Nothing but the summary: no problem found.
    ASSERT_EQ(report.rfind(expected, 0), 0u) << report.substr(0, 2000);
    // Two days, several files in each (rotations at 1 MB), every line
    // counted once.
    EXPECT_NE(report.find(" days 2 counted " + std::to_string(kThreads * kLinesPerThread) + " "),
              std::string::npos)
        << report;
    const size_t files_at = report.find(" files ") + 7;
    EXPECT_GE(std::stoi(report.substr(files_at)), 6) << report;
    // The fast path took nearly every line (those that found something
    // due took the file object's lock on the way); the message path none.
    const long fast = std::stol(report.substr(report.find(" fast ") + 6));
    if (fast_path) {
      EXPECT_GT(fast, kThreads * kLinesPerThread / 2) << report;
    } else {
      EXPECT_EQ(fast, 0) << report;
    }
  }
}

}  // namespace
