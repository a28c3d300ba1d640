// Log files on real directories: names, header, rotation, links, retries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/config/core_state.h"
#include "core/files/log_file_object.h"
#include "core/config/utilities_internal.h"
#include "testing/clock.h"
#include "logcore/flags.h"
#include "logcore/log_destination.h"
#include "logcore/utilities.h"
#include "testing/fault_injection.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace logcore {
namespace {

using testsupport::CapturedFd;
using testsupport::ExitedCleanly;
using testsupport::ListDir;
using testsupport::ListFilesRecursive;
using testsupport::ReadFile;
using testsupport::RunInChild;
using testsupport::SplitLines;
using testsupport::TempDir;


using testsupport::FullMatch;

// Log file and link names carry the command name, so the expected names are built from the same
// platform call rather than from a fixed string.
std::string ProcessName() {
  std::string name;
  platform::ProcessCommandName(getpid(), &name);
  return name;
}

struct tm Local(time_t t) {
  struct tm tm_time;
  localtime_r(&t, &tm_time);
  return tm_time;
}

std::string DateOf(time_t t) {
  struct tm tm_time = Local(t);
  char buf[16];
  strftime(buf, sizeof(buf), "%Y%m%d", &tm_time);
  return buf;
}

// YYYYMMDD-HHMMSS.pid of a line written at t by this process.
std::string TimePart(time_t t) {
  struct tm tm_time = Local(t);
  char buf[32];
  strftime(buf, sizeof(buf), "%Y%m%d-%H%M%S", &tm_time);
  return std::string(buf) + "." + std::to_string(getpid());
}

std::string ReadLink(const std::string& path) {
  char buf[4096];
  // readlink puts no terminating zero into buf, so the length comes from n. A missing path or one
  // that is not a link gives an empty string, which then fails the comparison with a real path.
  ssize_t n = readlink(path.c_str(), buf, sizeof(buf));
  return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

// Sees the bytes that have reached the file, not those still held in the process's buffer; the
// flush test rests on that difference. A missing file gives -1, which tells it from an empty one.
off_t SizeOnDisk(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Forced by default, so that a test can read the file back straight after the call. With force
// false the object itself decides when to flush.
void Write(LogFileObject* file, time_t t, const std::string& line, bool force = true) {
  file->Write(force, t, line.data(), static_cast<int>(line.size()));
}

// Header line 9 (8 without a fingerprint), in local time and in UTC.
const char kLocalLineFormat[] =
    "Log line format: yyyy-mm-dd hh:mm:ss.uuuuuu+hh:mm INFO|WARN|ERROR|FATAL [pid:tid] msg, "
    "\"| \" after each line break (LF, CR, CR LF, VT, FF, FS, GS, RS) in msg";
const char kUtcLineFormat[] =
    "Log line format: yyyy-mm-dd hh:mm:ss.uuuuuu INFO|WARN|ERROR|FATAL [pid:tid] msg, "
    "\"| \" after each line break (LF, CR, CR LF, VT, FF, FS, GS, RS) in msg";

// Lines of the file after its header (which ends with the line format).
std::vector<std::string> BodyLines(const std::string& path) {
  std::vector<std::string> lines = SplitLines(ReadFile(path));
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].rfind("Log line format: ", 0) == 0) {
      return std::vector<std::string>(lines.begin() + static_cast<long>(i) + 1, lines.end());
    }
  }
  ADD_FAILURE() << path << " has no header";
  return {};
}

// A scenario in a fresh child that has already noticed its own pid, as a
// process that starts with the library would have.
int InChild(const std::function<void()>& body) {
  // Flags, TZ, the working directory and the fake clock that body changes stay in the child, so
  // one test cannot disturb the next.
  return RunInChild([&] {
    PidHasChanged();
    body();
  });
}

int64_t g_fake_now_usec = 0;
int64_t FakeNow() { return g_fake_now_usec; }

TEST(LogFileObjectTest, NamesFileInDateDirectoryAndWritesHeaderLineByLine) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(InChild([&] {
    // A zone of fixed offset, so the header's zone is known here.
    setenv("TZ", "XST-05:30", 1);
    // POSIX writes the offset in TZ with the opposite sign: XST-05:30 lies 5 hours 30 minutes
    // ahead of UTC, hence +05:30 in the header. tzset makes the C library take up the new value,
    // which localtime_r need not do by itself.
    tzset();
    FLAGS_total_log_limit = 200;
    FLAGS_max_log_size = 10;
    SetApplicationFingerprint("build-42");
    // A clock that stands still: the header's running time is the time
    // from the object's start to its first line, on a busy machine as well.
    const time_t now = time(nullptr);
    g_fake_now_usec = static_cast<int64_t>(now) * 1000000;
    // Installed before the object is built, since the running time counts from there; a real start
    // against a fake first line would give some other duration.
    internal::SetClockForTesting(&FakeNow);
    LogFileObject file(INFO, nullptr);
    file.SetSymlinkBasename("pfx");
    // The messages checked at the end are printed between here and the end of the first Write, so
    // capture has to start before SetBasename.
    CapturedFd out(1);
    file.SetBasename((dir.path() + "/").c_str(), "pfx");
    Write(&file, now, "first line\n");
    std::string printed = out.Stop();

    const std::string proc = ProcessName();
    const std::string stem = "pfxcommon-" + proc + "-";
    const std::string path = dir / (DateOf(now) + "/" + stem + TimePart(now) + ".log");
    ASSERT_EQ(ListFilesRecursive(dir.path()),
              std::vector<std::string>{DateOf(now) + "/" + stem + TimePart(now) + ".log"});

    struct tm tm_time = Local(now);
    char created[64];
    strftime(created, sizeof(created), "Log file created at: %Y/%m/%d %H:%M:%S +05:30 XST",
             &tm_time);
    std::vector<std::string> lines = SplitLines(ReadFile(path));
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], created);
    EXPECT_EQ(lines[1], "Running on machine: " + LogDestination::hostname());
    EXPECT_TRUE(FullMatch(lines[2], "Client version: [0-9]+\\.[0-9]+\\.[0-9]+-[0-9]{8}\\.[0-9]{6}"))
        << lines[2];
    EXPECT_EQ(lines[3], "Limit total size: 200");
    EXPECT_EQ(lines[4], "Limit overdue days: 7");
    EXPECT_EQ(lines[5], "Limit single file size: 10");
    EXPECT_EQ(lines[6], "Application fingerprint: build-42");
    EXPECT_EQ(lines[7], "Running duration (h:mm:ss): 0:00:00");
    EXPECT_EQ(lines[8], kLocalLineFormat);
    EXPECT_EQ(lines[9], "first line");

    // The link lives beside the date directories, named after the link stem.
    EXPECT_EQ(ReadLink(dir / ("pfxcommon-" + proc + ".INFO")), path);

    EXPECT_NE(printed.find("type_:0 base_filename_:" + dir.path() + "/" + stem + "\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("gLastDateDirName is empty currentDateDirName:" + DateOf(now) + "\n"),
              std::string::npos)
        << printed;
  })));
}

TEST(LogFileObjectTest, HeaderFollowsFlags) {
  struct Case {
    int max_log_size;
    int total_log_limit;
    bool utc;
    const char* expect_size;
    const char* expect_total;
  };
  // The file size limit is raised to at least 1, so 0 and -3 both show as 1 while 2 stays 2. The
  // total limit is raised to at least 0: -5 shows as 0 and 2047 is kept.
  const Case cases[] = {
      {0, -5, false, "Limit single file size: 1", "Limit total size: 0"},
      {1, 0, true, "Limit single file size: 1", "Limit total size: 0"},
      {-3, 2047, false, "Limit single file size: 1", "Limit total size: 2047"},
      {2, 7, true, "Limit single file size: 2", "Limit total size: 7"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    EXPECT_TRUE(ExitedCleanly(InChild([&] {
      setenv("TZ", "XST-3", 1);
      tzset();
      FLAGS_max_log_size = c.max_log_size;
      FLAGS_total_log_limit = c.total_log_limit;
      FLAGS_log_utc_time = c.utc;
      CapturedFd out(1);
      LogFileObject file(INFO, nullptr);
      file.SetBasename((dir.path() + "/").c_str(), "");
      time_t now = time(nullptr);
      Write(&file, now, "x\n");
      out.Stop();
      std::vector<std::string> files = ListFilesRecursive(dir.path());
      ASSERT_EQ(files.size(), 1u);
      std::vector<std::string> lines = SplitLines(ReadFile(dir / files[0]));
      // No fingerprint: eight header lines, then the line.
      ASSERT_EQ(lines.size(), 9u);
      EXPECT_EQ(lines[3], c.expect_total);
      EXPECT_EQ(lines[5], c.expect_size);
      // The zone of the file's times, and the line format that goes with it.
      const std::string zone = c.utc ? " UTC" : " +03:00 XST";
      EXPECT_EQ(lines[0].substr(lines[0].size() - zone.size()), zone) << lines[0];
      EXPECT_EQ(lines[7], c.utc ? kUtcLineFormat : kLocalLineFormat);
      struct tm tm_time;
      // The date directory has to follow the same zone as the header. At 22:30 UTC the local time
      // is 01:30 on the next day, so at such an hour a directory named after the wrong zone fails
      // the check below.
      if (c.utc) {
        gmtime_r(&now, &tm_time);
      } else {
        localtime_r(&now, &tm_time);
      }
      char date[16];
      strftime(date, sizeof(date), "%Y%m%d", &tm_time);
      EXPECT_EQ(files[0].substr(0, 9), std::string(date) + "/");
    })));
  }
}

TEST(LogFileObjectTest, RotatesAtSizeLimitWithoutLosingLinesWithinOneSecond) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(InChild([&] {
    FLAGS_max_log_size = 1;
    CapturedFd out(1);
    LogFileObject file(INFO, nullptr);
    file.SetBasename((dir.path() + "/").c_str(), "");
    // All lines carry the same second, so every rotation reuses its time.
    const time_t now = time(nullptr);
    // With 4096 bytes a line, 256 lines make 1 MiB, the limit set above. The 1034 lines thus fill
    // four files and leave ten lines for a fifth.
    const int kLines = 256 * 4 + 10;
    for (int i = 0; i < kLines; i++) {
      char head[16];
      snprintf(head, sizeof(head), "%06d ", i);
      // Seven characters of number and space, 4088 of filler and the newline make 4096 bytes.
      Write(&file, now, head + std::string(4096 - 8, 'x') + "\n", false);
    }
    // The last lines were not forced and may still sit in the buffer; without this the final file
    // could be read back short.
    file.Flush();
    out.Stop();

    const std::string date_dir = dir / DateOf(now);
    const std::string stem = "common-" + ProcessName() + "-" + TimePart(now);
    // The second and the pid are the same for the five files, so the later ones need a running
    // number: no suffix first, then -1 to -4. The list is in creation order, which the loop over
    // the lines relies on.
    std::vector<std::string> expected = {stem + ".log"};
    for (int n = 1; n <= 4; n++) expected.push_back(stem + "-" + std::to_string(n) + ".log");
    std::vector<std::string> names = ListDir(date_dir);
    ASSERT_EQ(names.size(), expected.size());
    for (const std::string& name : expected) {
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }

    // Every line exactly once, in order, across the files in creation order.
    int next = 0;
    for (size_t f = 0; f < expected.size(); f++) {
      const std::string path = date_dir + "/" + expected[f];
      // The last file is still below the limit, so its size is left out. A full one may pass 1 MiB
      // by less than one line, since a line is not split between files.
      if (f + 1 < expected.size()) {
        EXPECT_GE(SizeOnDisk(path), 1 << 20);
        EXPECT_LT(SizeOnDisk(path), (1 << 20) + 4096);
      }
      for (const std::string& line : BodyLines(path)) {
        // atoi stops at the space, so 000257 followed by filler gives 257. As next runs on across
        // the files, a lost, repeated or misplaced line shows as a mismatch.
        EXPECT_EQ(atoi(line.c_str()), next) << path;
        next++;
      }
    }
    EXPECT_EQ(next, kLines);
    EXPECT_EQ(ReadLink(dir / ("UNKNOWN.INFO")), date_dir + "/" + expected.back());
  })));
}

TEST(LogFileObjectTest, ForkedChildStartsOwnFileInEveryObject) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(InChild([&] {
    CapturedFd out(1);
    LogFileObject info(INFO, nullptr);
    // Same severity as info; the log type alone gives this file the stem trace- and keeps the two
    // names apart for the same pid and second.
    LogFileObject trace_file(INFO, nullptr);
    trace_file.SetLogType(trace);
    info.SetBasename((dir.path() + "/").c_str(), "");
    trace_file.SetBasename((dir.path() + "/").c_str(), "");
    const time_t now = time(nullptr);
    Write(&info, now, "parent before\n");
    Write(&trace_file, now, "parent trace\n");
    const std::string parent_time = TimePart(now);

    pid_t child = fork();
    if (child == 0) {
      // The child has inherited both objects with the parent's files open. Both have to notice the
      // new pid: if the first write used up the notice, trace_file would go on writing into the
      // parent's file.
      Write(&info, now, "child line\n");
      Write(&trace_file, now, "child trace\n");
      info.Flush();
      trace_file.Flush();
      _exit(0);
    }
    int status;
    waitpid(child, &status, 0);
    Write(&info, now, "parent after\n");
    out.Stop();

    const std::string date_dir = dir / DateOf(now);
    const std::string proc = ProcessName();
    // The first 16 characters are date, dash, time and the dot, as in "20310506-235958."; the
    // child's pid then takes the place of the parent's.
    const std::string child_time = TimePart(now).substr(0, 16) + std::to_string(child);
    EXPECT_EQ(BodyLines(date_dir + "/common-" + proc + "-" + child_time + ".log"),
              std::vector<std::string>{"child line"});
    EXPECT_EQ(BodyLines(date_dir + "/trace-" + proc + "-" + child_time + ".log"),
              std::vector<std::string>{"child trace"});
    EXPECT_EQ(BodyLines(date_dir + "/common-" + proc + "-" + parent_time + ".log"),
              (std::vector<std::string>{"parent before", "parent after"}));
    EXPECT_EQ(BodyLines(date_dir + "/trace-" + proc + "-" + parent_time + ".log"),
              std::vector<std::string>{"parent trace"});
  })));
}

TEST(LogFileObjectTest, DateChangeStartsNewFileInNewDateDirectoryForEveryObject) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(InChild([&] {
    // 23:59:58 on 6 May 2031 in local time: tm_year counts from 1900 and tm_mon from 0. With
    // tm_isdst at -1, mktime works out for itself whether daylight saving time applies.
    struct tm evening = {};
    evening.tm_year = 2031 - 1900;
    evening.tm_mon = 4;
    evening.tm_mday = 6;
    evening.tm_hour = 23;
    evening.tm_min = 59;
    evening.tm_sec = 58;
    evening.tm_isdst = -1;
    const time_t before = mktime(&evening);
    const time_t after = before + 4;  // 00:00:02 of the next day
    g_fake_now_usec = static_cast<int64_t>(before) * 1000000;
    internal::SetClockForTesting(&FakeNow);

    CapturedFd out(1);
    LogFileObject info(INFO, nullptr);
    LogFileObject warning(WARNING, nullptr);
    info.SetBasename((dir.path() + "/").c_str(), "i-");
    warning.SetBasename((dir.path() + "/").c_str(), "w-");
    Write(&info, before, "late\n");
    Write(&warning, before, "late warning\n");
    // The clock moves along with the stamps, as it is the clock that decides when a new file
    // starts; the test of the offset change below sets the two apart.
    g_fake_now_usec = static_cast<int64_t>(after) * 1000000;
    Write(&info, after, "early\n");
    // By now info has already crossed midnight. The date change must still count for warning, or
    // its line would land in the old directory.
    Write(&warning, after, "early warning\n");
    std::string printed = out.Stop();
    internal::SetClockForTesting(nullptr);

    EXPECT_EQ(DateOf(before), "20310506");
    EXPECT_EQ(DateOf(after), "20310507");
    const std::string stem = "common-" + ProcessName() + "-";
    EXPECT_EQ(BodyLines(dir / ("20310506/i-" + stem + TimePart(before) + ".log")),
              std::vector<std::string>{"late"});
    EXPECT_EQ(BodyLines(dir / ("20310506/w-" + stem + TimePart(before) + ".log")),
              std::vector<std::string>{"late warning"});
    EXPECT_EQ(BodyLines(dir / ("20310507/i-" + stem + TimePart(after) + ".log")),
              std::vector<std::string>{"early"});
    EXPECT_EQ(BodyLines(dir / ("20310507/w-" + stem + TimePart(after) + ".log")),
              std::vector<std::string>{"early warning"});
    const std::string changed = "date changed. gLastDateDirName:20310506 currentDateDirName:20310507\n";
    size_t first = printed.find(changed);
    ASSERT_NE(first, std::string::npos) << printed;
    EXPECT_NE(printed.find(changed, first + 1), std::string::npos)
        << "both objects rotate at midnight:\n"
        << printed;
  })));
}

// A file keeps one offset from UTC, named in its header: the end of
// daylight saving time starts a new file, and so does the switch to UTC.
TEST(LogFileObjectTest, ChangeOfOffsetStartsNewFileThatNamesItsOffset) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(InChild([&] {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const time_t summer = 1761440399;  // 2025-10-26 02:59:59 CEST, 00:59:59 UTC
    // The local clock jumps from 02:59:59 back to 02:00:00, and the date stays 20251026, so a
    // check of the date alone would miss the change.
    const time_t winter = summer + 1;  // 02:00:00 CET
    g_fake_now_usec = static_cast<int64_t>(summer) * 1000000;
    internal::SetClockForTesting(&FakeNow);
    CapturedFd out(1);
    LogFileObject file(INFO, nullptr);
    file.SetBasename((dir.path() + "/").c_str(), "");
    Write(&file, summer, "summer\n");
    g_fake_now_usec = static_cast<int64_t>(winter) * 1000000;
    // Stamped before the change, written after it: it goes where the
    // clock is now.
    Write(&file, summer, "stamped in summer\n");
    Write(&file, winter, "winter\n");
    g_fake_now_usec += 1000000;
    FLAGS_log_utc_time = true;
    Write(&file, winter + 1, "utc\n");
    out.Stop();
    internal::SetClockForTesting(nullptr);

    const std::string stem = dir / ("20251026/common-" + ProcessName() + "-20251026-");
    const std::string pid = "." + std::to_string(getpid()) + ".log";
    EXPECT_EQ(ListFilesRecursive(dir.path()).size(), 3u);
    // Names hold the time in the file's own zone, so the winter file, 020000, sorts before the
    // summer file, 025959, though it was opened later.
    const struct {
      std::string path, created;
      std::vector<std::string> lines;
    } expected[] = {
        {stem + "025959" + pid, "2025/10/26 02:59:59 +02:00 CEST", {"summer"}},
        {stem + "020000" + pid, "2025/10/26 02:00:00 +01:00 CET", {"stamped in summer", "winter"}},
        {stem + "010001" + pid, "2025/10/26 01:00:01 UTC", {"utc"}},
    };
    for (const auto& e : expected) {
      EXPECT_EQ(SplitLines(ReadFile(e.path))[0], "Log file created at: " + e.created) << e.path;
      EXPECT_EQ(BodyLines(e.path), e.lines) << e.path;
    }
  })));
}

TEST(LogFileObjectTest, LinksAreReplacedOnEveryOpen) {
  TempDir dir;
  TempDir links;
  EXPECT_TRUE(ExitedCleanly(InChild([&] {
    FLAGS_log_link = links.path();
    CapturedFd out(1);
    LogFileObject file(ERROR, nullptr);
    file.SetSymlinkBasename("app");
    // Stale links from an earlier run, one dangling.
    ASSERT_EQ(symlink("/nonexistent", (dir / ("appcommon-" + ProcessName() + ".ERROR")).c_str()), 0);
    // symlink fails on a name that exists, dangling or not, so the stale link has to be removed or
    // replaced before the new one can appear.
    file.SetBasename((dir.path() + "/").c_str(), "");
    const time_t now = time(nullptr);
    Write(&file, now, "one\n");
    const std::string link_name = "appcommon-" + ProcessName() + ".ERROR";
    const std::string first = dir / (DateOf(now) + "/common-" + ProcessName() + "-" +
                                      TimePart(now) + ".log");
    EXPECT_EQ(ReadLink(dir / link_name), first);
    EXPECT_EQ(ReadLink(links / link_name), first);

    // A new extension makes the next Write open a new file, even within the same second. In the
    // name the extension comes before the time, directly after the dash that ends the stem.
    file.SetExtension(".ext");
    Write(&file, now, "two\n");
    out.Stop();
    const std::string second = dir / (DateOf(now) + "/common-" + ProcessName() + "-.ext" +
                                       TimePart(now) + ".log");
    EXPECT_EQ(BodyLines(second), std::vector<std::string>{"two"});
    EXPECT_EQ(ReadLink(dir / link_name), second);
    EXPECT_EQ(ReadLink(links / link_name), second);
  })));
}

// Replacing a link takes a few hundred microseconds on a busy disk. The
// write that opened a file makes its links with the object's lock let go:
// a line of another thread written at that moment goes into the new file
// instead of waiting for them.
LogFileObject* gLinkingFile = nullptr;
std::atomic<bool> gOtherLineWritten{false};
bool gOtherLineInTime = false;
// Started in the hook but joined in the test: a join inside the hook would hang for good if the
// writer needed a lock that the hook's caller held.
std::thread gOtherWriter;

// Called in the thread that makes the link, in the middle of its Write. It starts a second Write
// on the same object and holds the link up until that one is done or ten seconds are over.
void WriteAnotherLineMeanwhile() {
  gOtherWriter = std::thread([] {
    Write(gLinkingFile, time(nullptr), "other\n");
    gOtherLineWritten.store(true);
  });
  // A writer held by the lock finishes only after this returns.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!gOtherLineWritten.load() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Recorded before returning: once the hook is over, a writer that had been held up would finish
  // too, and the flag would no longer tell the cases apart.
  gOtherLineInTime = gOtherLineWritten.load();
}

TEST(LogFileObjectTest, LinesOfOtherThreadsGoOnWhileTheLinksAreMade) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(InChild([&] {
    CapturedFd out(1);
    LogFileObject file(INFO, nullptr);
    gLinkingFile = &file;
    file.SetSymlinkBasename("app");
    file.SetBasename((dir.path() + "/").c_str(), "");
    const time_t now = time(nullptr);
    Write(&file, now, "one\n");
    // The next open's link: the first symlink call from here on.
    file.SetExtension(".ext");
    platform::InjectAction(platform::FileOp::kLink, 1, WriteAnotherLineMeanwhile);
    Write(&file, now, "two\n");
    // The join comes before the file is read back and before the object goes out of scope, as the
    // other thread is still using it until then.
    gOtherWriter.join();
    platform::ClearInjectedFaults();
    out.Stop();
    EXPECT_TRUE(gOtherLineInTime);
    const std::string second = dir / (DateOf(now) + "/common-" + ProcessName() + "-.ext" +
                                       TimePart(now) + ".log");
    // The line "two" stands first because the line that opened the file is written before the
    // links are made.
    EXPECT_EQ(BodyLines(second), (std::vector<std::string>{"two", "other"}));
    EXPECT_EQ(ReadLink(dir / ("appcommon-" + ProcessName() + ".INFO")), second);
  })));
}

TEST(LogFileObjectTest, FailedOpenIsRetriedAtThe32ndFollowingWrite) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(InChild([&] {
    // The root itself does not exist, so making the date directory below it fails, and so does the
    // open.
    const std::string root = dir / "missing";
    LogFileObject file(INFO, nullptr);
    CapturedFd out(1);
    file.SetBasename((root + "/").c_str(), "");
    const time_t now = time(nullptr);
    CapturedFd err(2);
    Write(&file, now, "line 0\n");
    std::string failure = err.Stop();
    EXPECT_NE(failure.find("Could not create log file: No such file or directory\n"),
              std::string::npos)
        << failure;
    // The line names the whole path it tried.
    EXPECT_NE(failure.find("COULD NOT CREATE LOGFILE '" + root + "/" + DateOf(now) + "/common-" +
                           ProcessName() + "-" + TimePart(now) + ".log'!\n"),
              std::string::npos)
        << failure;

    ASSERT_EQ(mkdir(root.c_str(), 0775), 0);
    for (int i = 1; i <= 32; i++) Write(&file, now, "line " + std::to_string(i) + "\n");
    out.Stop();
    EXPECT_EQ(BodyLines(root + "/" + DateOf(now) + "/common-" + ProcessName() + "-" +
                        TimePart(now) + ".log"),
              std::vector<std::string>{"line 32"});
  })));
}

// The date directory can be gone when the file is opened: another
// process's cleaner removed it while it was empty, or making it failed for
// a moment. Here the first mkdir fails; the open makes it again and the
// line is not dropped.
TEST(LogFileObjectTest, DateDirectoryThatVanishedBeforeTheOpenIsMadeAgain) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(InChild([&] {
    LogFileObject file(INFO, nullptr);
    CapturedFd out(1);
    file.SetBasename((dir.path() + "/").c_str(), "");
    const time_t now = time(nullptr);
    platform::InjectFault(platform::FileOp::kMkdir, 1, EIO);
    CapturedFd err(2);
    Write(&file, now, "line 0\n");
    EXPECT_EQ(err.Stop(), "");
    // Shows that the fault was really hit; without this the test would also pass if no mkdir had
    // failed.
    EXPECT_EQ(platform::InjectedFaultsTaken(), 1);
    platform::ClearInjectedFaults();
    out.Stop();
    EXPECT_EQ(BodyLines(dir / (DateOf(now) + "/common-" + ProcessName() + "-" + TimePart(now) + ".log")),
              std::vector<std::string>{"line 0"});
  })));
}

TEST(LogFileObjectTest, FileLockedByAnotherProcessIsAnOpenFailure) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(InChild([&] {
    // Takes date, time and pid out of the file name, which lets the test create the file
    // beforehand under the name that the object will open.
    FLAGS_timestamp_in_logfile_name = false;
    const time_t now = time(nullptr);
    const std::string date_dir = dir / DateOf(now);
    const std::string path = date_dir + "/common-" + ProcessName() + "-.log";
    ASSERT_EQ(mkdir(date_dir.c_str(), 0775), 0);
    testsupport::WriteFile(path, "earlier\n");

    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    // A record lock of fcntl does not conflict with locks of the same process, so another process
    // has to hold it.
    pid_t holder = fork();
    if (holder == 0) {
      int fd = open(path.c_str(), O_WRONLY);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      // Start and length are zero from the initializer, which with SEEK_SET locks the file from
      // its first byte to its end, however far it grows.
      lock.l_whence = SEEK_SET;
      int locked = fcntl(fd, F_SETLK, &lock);
      char c = locked == 0 ? 'y' : 'n';
      ssize_t ignored = write(ready[1], &c, 1);
      ignored = read(release[0], &c, 1);
      (void)ignored;
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    CapturedFd out(1);
    LogFileObject file(INFO, nullptr);
    file.SetBasename((dir.path() + "/").c_str(), "");
    CapturedFd err(2);
    Write(&file, now, "dropped\n");
    std::string failure = err.Stop();
    EXPECT_NE(failure.find("COULD NOT CREATE LOGFILE"), std::string::npos) << failure;

    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status;
    waitpid(holder, &status, 0);
    for (int i = 1; i <= 32; i++) Write(&file, now, "kept " + std::to_string(i) + "\n");
    std::string printed = out.Stop();
    EXPECT_NE(printed.find("timestamp in logfile name is null\n"), std::string::npos);
    // Without the time in the name the file is shared: appended, not replaced.
    std::vector<std::string> lines = SplitLines(ReadFile(path));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "earlier");
    EXPECT_EQ(lines.back(), "kept 32");
  })));
}

TEST(LogFileObjectTest, FlushesInBatchesUnlessForced) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(InChild([&] {
    FLAGS_logbufsecs = 30;
    g_fake_now_usec = static_cast<int64_t>(time(nullptr)) * 1000000;
    internal::SetClockForTesting(&FakeNow);
    CapturedFd out(1);
    LogFileObject file(INFO, nullptr);
    file.SetBasename((dir.path() + "/").c_str(), "");
    const time_t now = time(nullptr);
    Write(&file, now, "opening line\n", false);  // the first write flushes
    const std::string path = dir / (DateOf(now) + "/common-" + ProcessName() + "-" +
                                     TimePart(now) + ".log");
    const off_t flushed = SizeOnDisk(path);
    Write(&file, now, "buffered\n", false);
    EXPECT_EQ(SizeOnDisk(path), flushed);
    g_fake_now_usec += 31 * 1000000LL;  // past the flush interval
    Write(&file, now, "timed\n", false);
    // The timed write also flushes what waited before it: 9 bytes for "buffered" and its newline
    // plus 6 for "timed" and its own.
    EXPECT_EQ(SizeOnDisk(path), flushed + 9 + 6);
    Write(&file, now, "buffered again\n", false);
    // The flush restarted the interval and the clock has not moved since, so this line waits.
    EXPECT_EQ(SizeOnDisk(path), flushed + 15);
    Write(&file, now, "forced\n", true);
    // 15 bytes were already out; the forced write takes the 15 of the waiting line along and adds
    // its own 7, 37 in total.
    EXPECT_EQ(SizeOnDisk(path), flushed + 15 + 15 + 7);
    Write(&file, now, std::string(1000000, 'b') + "\n", false);  // over the byte limit
    EXPECT_EQ(SizeOnDisk(path), flushed + 37 + 1000001);
    EXPECT_EQ(file.LogSize(), static_cast<uint32_t>(flushed + 37 + 1000001));
    out.Stop();
    internal::SetClockForTesting(nullptr);
  })));
}

TEST(LogFileObjectTest, EmptyBasePathWritesNothing) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(InChild([&] {
    // A name built on an empty path would be relative, so the working directory is set to an empty
    // one, where a stray file would show.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    TempDir logs;
    CapturedFd out(1);
    LogFileObject never(WARNING, nullptr);
    never.SetBasename("", "pfx");
    Write(&never, time(nullptr), "nowhere\n");

    // A destination that wrote files and is then given an empty path stops,
    // rather than starting files in the working directory.
    LogFileObject stopped(INFO, nullptr);
    stopped.SetBasename((logs.path() + "/").c_str(), "");
    Write(&stopped, time(nullptr), "kept\n");
    stopped.SetBasename("", "");
    Write(&stopped, time(nullptr), "nowhere\n");
    out.Stop();
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{});
    ASSERT_EQ(ListFilesRecursive(logs.path()).size(), 1u);
    EXPECT_EQ(BodyLines(logs / ListFilesRecursive(logs.path())[0]),
              std::vector<std::string>{"kept"});
  })));
}

TEST(LogFileObjectTest, DefaultNamingUsesFirstLoggingDirectoryThatOpens) {
  TempDir dir;
  EXPECT_TRUE(ExitedCleanly(InChild([&] {
    FLAGS_log_dir.clear();
    setenv("TEST_TMPDIR", (dir / "absent").c_str(), 1);
    setenv("TMPDIR", dir.path().c_str(), 1);
    // The list is cleared after the variables are set, so that the next call builds it from them.
    TestOnly_ClearLoggingDirectoriesList();
    // The list is not checked against the disk: absent is in it although it does not exist. The
    // working directory comes last.
    ASSERT_EQ(GetLoggingDirectories(),
              (std::vector<std::string>{dir / "absent/", dir.path() + "/", "./"}));
    CapturedFd out(1);
    // No SetBasename call follows, which leaves the object with its default naming. The date
    // directory cannot be made under absent, so the open moves on to the second entry.
    LogFileObject file(WARNING, nullptr);
    const time_t now = time(nullptr);
    Write(&file, now, "default\n");
    out.Stop();
    std::string user = MyUserName().empty() ? "invalid-user" : MyUserName();
    const std::string name = std::string("UNKNOWN.") + LogDestination::hostname() + "." + user +
                             ".log.WARNING." + TimePart(now) + ".log";
    EXPECT_EQ(BodyLines(dir / (DateOf(now) + "/" + name)), std::vector<std::string>{"default"});
    EXPECT_EQ(ReadLink(dir / "UNKNOWN.WARNING"), dir / (DateOf(now) + "/" + name));
  })));
}

}  // namespace
}  // namespace logcore
