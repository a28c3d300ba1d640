// What the library may delete, driven through real processes: hostile
// roots and prefixes, bait files inside and outside the root that must come
// out byte for byte, a live writer under the size cap, a host's chdir, the
// links, and the midnight hand-over between writers on several threads and
// an archiving pass in another process. Every line a writer was told was
// accepted is found exactly once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "housekeeping/compress_thread.h"
#include "core/config/utilities_internal.h"
#include "testing/clock.h"
#include "logcore/flags.h"
#include "logcore/log_cleaner.h"
#include "logcore/utilities.h"
#include "support/stress_support.h"
#include "support/test_support.h"
#include "vostel/log.h"

namespace {

using testsupport::CapturedFd;
using testsupport::Exists;
using testsupport::ExitedCleanly;
using testsupport::InQuietWindowNow;
using testsupport::ListDir;
using testsupport::ListFilesRecursive;
using testsupport::LocalTime;
using testsupport::MakeDir;
using testsupport::ReadFile;
using testsupport::RunInChild;
using testsupport::SetAgeInDays;
using testsupport::TempDir;
using testsupport::WaitFor;
using testsupport::WriteFile;

// Every entry below dir (links not followed) with its kind, mode, size and
// a CRC of its bytes or its link target: equal snapshots mean nothing was
// touched.
std::map<std::string, std::string> Snapshot(const std::string& dir, const std::string& rel = "") {
  std::map<std::string, std::string> out;
  const std::string here = rel.empty() ? dir : dir + "/" + rel;
  for (const std::string& name : ListDir(here)) {
    const std::string child = rel.empty() ? name : rel + "/" + name;
    const std::string path = dir + "/" + child;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    char text[128];
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t n = readlink(path.c_str(), target, sizeof(target));
      out[child] = "link " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      snprintf(text, sizeof(text), "dir %o", st.st_mode & 07777);
      out[child] = text;
      for (const auto& item : Snapshot(dir, child)) out.insert(item);
    } else {
      const std::string content = ReadFile(path);
      const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(content.data()),
                              static_cast<uInt>(content.size()));
      snprintf(text, sizeof(text), "file %o %lld %08lx %lld", st.st_mode & 07777,
               static_cast<long long>(st.st_size), crc, static_cast<long long>(st.st_mtime));
      out[child] = text;
    }
  }
  return out;
}

void MakeOld(const std::string& path, const std::string& content, int days = 30) {
  WriteFile(path, content);
  ASSERT_TRUE(SetAgeInDays(path, days)) << path;
}

// The smallest zip archive there is.
const std::string kEmptyZip = std::string("PK\x05\x06", 4) + std::string(18, '\0');

// The process name the library puts into file and link names.
std::string ProcessName() {
  std::string name = ReadFile("/proc/self/comm");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Writes lines lines as writer through the front end; returns how many the
// library accepted.
long WriteLines(const std::string& writer, long lines) {
  char text[256];
  long accepted = 0;
  for (long seq = 0; seq < lines; ++seq) {
    stress::FormatLine(text, sizeof(text), writer, seq);
    if (vostelLogWrite(0, 5, "st", text) == 0) ++accepted;
  }
  return accepted;
}

// --- hostile roots and prefixes ----------------------------------------------

// Each is refused before anything is made, started or cleaned: -1, one
// line on standard error naming the value, and the whole scratch tree (bait
// in the working directory and beside it) exactly as it was. A link that
// leads to "/" is found when the root is made, before it is used.
TEST(RetentionTest, HostileRootsAndPrefixesAreRefusedAndTouchNothing) {
  TempDir scratch;
  std::string deep = scratch.path();
  while (deep.size() < 4000) deep += "/" + std::string(200, 'd');
  struct Case {
    std::string root;
    const char* prefix;  // null: through vostelLogInit
    std::string shown;   // the value the refusal names
  } cases[] = {
      {"", nullptr, "''"},
      {"/", nullptr, "'/'"},
      {"///", nullptr, "'///'"},
      {"/tmp/..", nullptr, "'/tmp/..'"},
      {scratch.path() + "/../../../../../../../..", nullptr, "/../../../../../../../..'"},
      {"../../../../../../../../../../../../../../../..", nullptr, "'../../.."},
      {deep, nullptr, "longer than"},
      {scratch / "to-root", nullptr, "'" + scratch / "to-root" + "': it leads to the file-system root"},
      {scratch / "logs", "../", "prefix '../'"},
      {scratch / "logs", "../../escape-", "prefix '../../escape-'"},
      {scratch / "logs", "sub/", "prefix 'sub/'"},
      {scratch / "logs", "..", "prefix '..'"},
      {scratch / "logs", "/abs-", "prefix '/abs-'"},
  };
  MakeDir(scratch / "cwd");
  MakeOld(scratch / "cwd/notes.txt", "the host's notes\n");
  MakeDir(scratch / "cwd/20200101");
  MakeOld(scratch / "cwd/20200101/old.log", "an old file under a date name\n");
  MakeOld(scratch / "beside.txt", "beside the root\n");
  ASSERT_EQ(0, symlink("/", (scratch / "to-root").c_str()));
  const auto before = Snapshot(scratch.path());
  for (const Case& c : cases) {
    SCOPED_TRACE("root '" + c.root.substr(0, 80) + "' prefix " + (c.prefix ? c.prefix : "(none)"));
    EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
      ASSERT_EQ(0, chdir((scratch / "cwd").c_str()));
      CapturedFd out(1);
      CapturedFd err(2);
      if (c.prefix == nullptr) {
        EXPECT_EQ(-1, vostelLogInit(c.root.c_str(), true));
      } else {
        EXPECT_EQ(-1, vostelPrefixLogInit(c.root.c_str(), c.prefix));
      }
      EXPECT_EQ(-1, vostelLogWrite(0, 5, "t", "nowhere to go"));
      const std::string said = err.Stop();
      out.Stop();
      EXPECT_EQ(1u, testsupport::SplitLines(said).size()) << said;
      EXPECT_EQ(0u, said.find("liblog: ")) << said;
      EXPECT_NE(std::string::npos, said.find(c.shown)) << said;
      // Give a compression thread, had one started, time to do harm.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    })));
    EXPECT_EQ(before, Snapshot(scratch.path()));
  }
}

// A root given with "." and ".." parts, repeated and trailing slashes is
// the directory those name, fixed once.
TEST(RetentionTest, UntidyRootIsFixedToTheDirectoryItNames) {
  TempDir scratch;
  MakeDir(scratch / "cwd");
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    ASSERT_EQ(0, chdir((scratch / "cwd").c_str()));
    CapturedFd out(1);
    ASSERT_EQ(0, vostelLogInit("./x/../logs//", false));
    EXPECT_EQ(0, vostelLogWrite(0, 5, "st", "tidy"));
    vostelLogClose();
  })));
  EXPECT_EQ(ListDir(scratch / "cwd"), std::vector<std::string>{"logs"});
  const std::string link = scratch / "cwd/logs/common-" + ProcessName() + ".INFO";
  char target[4096];
  ssize_t n = readlink(link.c_str(), target, sizeof(target));
  ASSERT_GT(n, 0);
  EXPECT_EQ(0u, std::string(target, n).find(scratch / "cwd/logs/"));
}

// --- bait inside and outside the root ------------------------------------------

// Three processes write at once with rotations (and so cleaner passes) and a
// compression thread each. The host's files in the root, the files a link in
// the root reaches, and everything beside the root come out byte for byte;
// what the library made and the rules condemn is gone; every line is there.
TEST(RetentionTest, BaitInsideAndOutsideTheRootSurvivesRealWriters) {
  TempDir scratch;
  const std::string root = scratch / "root";
  const std::string outside = scratch / "outside";
  const std::string dead = std::to_string(testsupport::EndedPid());
  MakeDir(root);
  MakeDir(outside);
  // Beside the root, looking just like the library's own.
  MakeDir(outside + "/20200101");
  MakeOld(outside + "/20200101/common-app-20200101-000000." + dead + ".log", "outside\n");
  MakeOld(outside + "/20200102.zip", kEmptyZip);
  // The host's files in the root.
  MakeOld(root + "/notes.txt", "notes\n");
  MakeDir(root + "/backup");
  MakeOld(root + "/backup/photo.jpg", "jpeg\n");
  MakeOld(root + "/backup.zip", kEmptyZip);
  MakeOld(root + "/notes.zip", kEmptyZip);
  MakeDir(root + "/data");
  MakeDir(root + "/data/20200105");
  MakeOld(root + "/data/20200105/x.log", "nested\n");
  MakeDir(root + "/20200230");  // eight digits, no such day
  MakeOld(root + "/20200230/x.log", "not a day\n");
  MakeOld(root + "/20200106", "a file named like a day\n");
  ASSERT_EQ(0, symlink((outside + "/20200101").c_str(), (root + "/20200103").c_str()));
  ASSERT_EQ(0, symlink((outside + "/20200102.zip").c_str(), (root + "/20200104.zip").c_str()));
  MakeOld(root + "/common-" + ProcessName() + ".INFO", "a file where the link would go\n");
  MakeOld(root + "/20200107.zip.tmpnotes", "not a temporary of ours\n");
  // The library's own, condemned by age or as an abandoned temporary.
  MakeDir(root + "/20200110");
  MakeOld(root + "/20200110/common-old-20200110-000000." + dead + ".log", "old log\n");
  ASSERT_TRUE(SetAgeInDays(root + "/20200110", 30));
  MakeOld(root + "/20200111.zip", kEmptyZip);
  MakeOld(root + "/20200112.zip.tmp" + dead + "-0", "PK torn");

  auto bait = Snapshot(scratch.path());
  for (const char* gone : {"root/20200110", "root/20200110/common-old-20200110-000000.",
                           "root/20200111.zip", "root/20200112.zip.tmp"}) {
    for (auto it = bait.begin(); it != bait.end();) {
      it = it->first.compare(0, strlen(gone), gone) == 0 ? bait.erase(it) : std::next(it);
    }
  }

  constexpr int kProcesses = 3;
  const long lines = stress::LinesPerWriter(12000);  // about 1.5 megabytes each
  std::vector<std::function<void()>> bodies;
  for (int p = 0; p < kProcesses; ++p) {
    bodies.push_back([&, p] {
      logcore::PidHasChanged();
      CapturedFd out(1);
      ASSERT_EQ(0, vostelLogInit(root.c_str(), true));
      FLAGS_max_log_size = 1;
      EXPECT_EQ(lines, WriteLines("p" + std::to_string(p), lines));
      vostelLogClose();
    });
  }
  for (int status : stress::RunChildrenAtOnce(bodies)) EXPECT_TRUE(ExitedCleanly(status));
  // One more pass of each kind from another process, as the next start-up
  // would run them: what a pass cut short at exit left is cleared.
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    CapturedFd out(1);
    archive::RunCompressionPass(root);
    logcore::EnableLogCleaner(7);
    logcore::RunLogCleaner(true, root + "/common-" + ProcessName() + "-");
  })));

  auto after = Snapshot(scratch.path());
  for (const auto& [path, what] : bait) {
    auto it = after.find(path);
    if (it == after.end()) {
      ADD_FAILURE() << "bait removed: " << path;
    } else {
      EXPECT_EQ(what, it->second) << "bait changed: " << path;
    }
  }
  EXPECT_FALSE(Exists(root + "/20200110"));
  EXPECT_FALSE(Exists(root + "/20200111.zip"));
  EXPECT_FALSE(Exists(root + "/20200112.zip.tmp" + dead + "-0"));
  for (const std::string& name : ListDir(root)) {
    EXPECT_EQ(std::string::npos, name.find(".zip.tmp" + dead)) << name;
  }
  std::map<std::string, long> expected;
  for (int p = 0; p < kProcesses; ++p) expected["p" + std::to_string(p)] = lines;
  // Below the root as a whole: a run across midnight writes into two days.
  stress::ExpectExactlyOnceInOrder(stress::Scan(root), expected);
}

// --- a live writer under the size cap -------------------------------------------

// A writer that holds its file open and locked, with an old modification
// time that makes it the first the size cap would pick, goes on writing
// while another process rotates and cleans with a cap far below the total.
// Its file stays and takes its later lines; so does the unlocked file of a
// process that still runs. Old files of ended processes go.
TEST(RetentionTest, LiveFilesSurviveTheSizeCapAndTheAgeRule) {
  TempDir scratch;
  const std::string root = scratch / "root";
  const std::string dead = std::to_string(testsupport::EndedPid());
  const std::string live = std::to_string(getpid());
  const std::string name = ProcessName();
  int to_parent[2], to_child[2];
  ASSERT_EQ(0, pipe(to_parent));
  ASSERT_EQ(0, pipe(to_child));
  fflush(nullptr);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    logcore::PidHasChanged();
    CapturedFd out(1);
    bool ok = vostelLogInit(root.c_str(), false) == 0 &&
              vostelLogWrite(0, 5, "live", "before the others clean") == 0;
    char c = ok ? 'y' : 'n';
    (void)!write(to_parent[1], &c, 1);
    (void)!read(to_child[0], &c, 1);
    ok = ok && vostelLogWrite(0, 5, "live", "after the others cleaned") == 0;
    vostelLogClose();
    out.Stop();
    _exit(ok ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(1, read(to_parent[0], &c, 1));
  ASSERT_EQ('y', c);
  const std::string link = root + "/common-" + name + ".INFO";
  char target[4096];
  ssize_t n = readlink(link.c_str(), target, sizeof(target));
  ASSERT_GT(n, 0);
  const std::string live_file(target, n);
  // Overdue and oldest of all.
  ASSERT_TRUE(SetAgeInDays(live_file, 10));
  const std::string day = root + "/" + testsupport::DateDaysAgo(1);
  MakeDir(day);
  const std::string block(400000, 'x');
  const std::string of_live = day + "/common-" + name + "-20200101-000000." + live + ".log";
  const std::string of_dead = day + "/common-" + name + "-20200101-000000." + dead + ".log";
  MakeOld(of_live, block, 9);
  MakeOld(of_dead, block, 8);
  MakeOld(day + "/common-" + name + "-20200101-000001." + dead + ".log", block, 3);

  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    logcore::PidHasChanged();
    CapturedFd out(1);
    ASSERT_EQ(0, vostelLogInit(root.c_str(), false));
    FLAGS_max_log_size = 1;
    FLAGS_total_log_limit = 1;
    WriteLines("cleaner", 20000);  // about 2.5 megabytes: two rotations
    vostelLogClose();
  })));
  ASSERT_EQ(1, write(to_child[1], "x", 1));
  int status = 0;
  waitpid(writer, &status, 0);
  EXPECT_TRUE(ExitedCleanly(status));
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);

  const std::string content = ReadFile(live_file);
  EXPECT_NE(std::string::npos, content.find("[live] before the others clean\n"));
  EXPECT_NE(std::string::npos, content.find("[live] after the others cleaned\n"));
  EXPECT_TRUE(Exists(of_live));
  EXPECT_FALSE(Exists(of_dead));
  EXPECT_FALSE(Exists(day + "/common-" + name + "-20200101-000001." + dead + ".log"));
}

// --- a host's chdir ---------------------------------------------------------------

// A relative root is the directory it named at initialisation: after the
// host changes directory, logs, rotations, the cleaner and the archiver all
// stay there, and the new working directory, which holds a tree of the
// same name, is left as it was.
TEST(RetentionTest, ChdirAfterInitMovesNothing) {
  if (InQuietWindowNow()) GTEST_SKIP() << "too near the pass's quiet window (23:50 to 00:10)";
  TempDir scratch;
  MakeDir(scratch / "a");
  MakeDir(scratch / "a/logs");
  MakeDir(scratch / "b");
  MakeDir(scratch / "b/logs");
  const std::string dead = std::to_string(testsupport::EndedPid());
  // Read once: out of the quiet window, the test ends well before midnight.
  const std::string today = testsupport::Today();
  const std::string yesterday = testsupport::DateDaysAgo(1);
  for (const char* where : {"a", "b"}) {
    const std::string logs = scratch / where + "/logs";
    MakeDir(logs + "/20200101");
    MakeOld(logs + "/20200101/common-x-20200101-000000." + dead + ".log", "old\n");
    MakeDir(logs + "/" + yesterday);
    WriteFile(logs + "/" + yesterday + "/common-x-20200102-000000." + dead + ".log", "to archive\n");
  }
  const auto b_before = Snapshot(scratch / "b");
  const long lines = stress::LinesPerWriter(12000);
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    ASSERT_EQ(0, chdir((scratch / "a").c_str()));
    CapturedFd out(1);
    ASSERT_EQ(0, vostelLogInit("logs", true));
    ASSERT_EQ(0, chdir((scratch / "b").c_str()));
    FLAGS_max_log_size = 1;
    EXPECT_EQ(lines, WriteLines("w", lines));
    WaitFor([&] { return Exists(scratch / "a/logs/" + yesterday + ".zip"); });
    vostelLogClose();
  })));
  EXPECT_EQ(b_before, Snapshot(scratch / "b"));
  EXPECT_FALSE(Exists(scratch / "a/logs/20200101"));
  EXPECT_TRUE(Exists(scratch / "a/logs/" + yesterday + ".zip"));
  stress::ExpectExactlyOnceInOrder(stress::Scan(scratch / "a/logs/" + today), {{"w", lines}});
}

// A later init asking for the archiver under another directory gets -1 and
// no archiver there: that directory was never set up, and a pass would
// delete the past days it packs. The root that was set up still gets one.
TEST(RetentionTest, LaterInitArchivesOnlyTheRootThatWasSetUp) {
  if (InQuietWindowNow()) GTEST_SKIP() << "too near the pass's quiet window (23:50 to 00:10)";
  TempDir scratch;
  const std::string yesterday = testsupport::DateDaysAgo(1);
  for (const char* where : {"a", "b"}) {
    MakeDir(scratch / where);
    MakeDir(scratch / where + "/" + yesterday);
    WriteFile(scratch / where + "/" + yesterday + "/common-x-20200102-000000.1.log", "day\n");
  }
  const auto b_before = Snapshot(scratch / "b");
  std::string err_text;
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    CapturedFd out(1);
    CapturedFd err(2);
    ASSERT_EQ(0, vostelLogInit((scratch / "a").c_str(), false));
    EXPECT_EQ(-1, vostelLogInit((scratch / "b").c_str(), true));
    EXPECT_EQ(-1, vostelLogInit((scratch / "a").c_str(), true));
    const std::string zip = scratch / "a/" + yesterday + ".zip";
    WaitFor([&] { return Exists(zip); });
    EXPECT_TRUE(Exists(zip));
    const std::string said = err.Stop();
    EXPECT_NE(said.find("liblog: not archiving '" + scratch / "b" + "': logging is set up under '" +
                        scratch / "a" + "'\n"),
              std::string::npos)
        << said;
    vostelLogClose();
  })));
  EXPECT_EQ(b_before, Snapshot(scratch / "b"));
}

// --- links --------------------------------------------------------------------------

// A date-named link under the root is the host's: no log file is opened
// through it, no stray file is moved through it, and a crash file lands in
// the root instead. Whatever the link points to stays as it was.
TEST(RetentionTest, NothingIsWrittenThroughADateNamedLink) {
  // Today's name is the link; a run that midnight moves to another day is
  // made again.
  for (int attempt = 0;; ++attempt) {
    TempDir scratch;
    const std::string logs = scratch / "logs";
    MakeDir(logs);
    MakeDir(scratch / "today-target");
    MakeDir(scratch / "old-target");
    WriteFile(scratch / "today-target/host.txt", "the host's\n");
    const std::string today = testsupport::Today();
    ASSERT_EQ(0, symlink((scratch / "today-target").c_str(), (logs + "/" + today).c_str()));
    ASSERT_EQ(0, symlink((scratch / "old-target").c_str(), (logs + "/20240101").c_str()));
    const std::string stray =
        "common-" + ProcessName() + "-20240101-000000." + std::to_string(testsupport::EndedPid());
    WriteFile(logs + "/" + stray, "an ended process's line\n");
    const auto today_before = Snapshot(scratch / "today-target");
    const auto old_before = Snapshot(scratch / "old-target");

    pid_t pid = fork();
    if (pid == 0) {
      int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      if (vostelLogInit(logs.c_str(), false) != 0) _exit(3);
      vostelLogWrite(0, 5, "st", "a line with nowhere of its own to go");
      raise(SIGSEGV);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    if (testsupport::Today() != today && attempt < 2) continue;
    ASSERT_TRUE(WIFSIGNALED(status)) << status;

    EXPECT_EQ(today_before, Snapshot(scratch / "today-target"));
    EXPECT_EQ(old_before, Snapshot(scratch / "old-target"));
    EXPECT_TRUE(Exists(logs + "/" + stray));
    bool crash_in_root = false;
    for (const std::string& name : ListDir(logs))
      if (name.rfind("crash-", 0) == 0) crash_in_root = true;
    EXPECT_TRUE(crash_in_root) << "the crash file falls back to the root";
    break;
  }
}

// With the UTC time base, the crash file goes into the UTC day's directory,
// the one the log files of that moment are filed under.
TEST(RetentionTest, CrashFileFollowsTheUtcTimeBase) {
  TempDir scratch;
  const std::string logs = scratch / "logs";
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    // A zone a whole day's half away from UTC: local and UTC dates differ
    // for half of every day, whichever half this runs in.
    setenv("TZ", "XYZ-14", 1);
    tzset();
    FLAGS_log_utc_time = true;
    if (vostelLogInit(logs.c_str(), false) != 0) _exit(3);
    vostelLogWrite(0, 5, "st", "before the crash");
    raise(SIGSEGV);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  std::string log_day, crash_day;
  for (const std::string& f : ListFilesRecursive(logs)) {
    const size_t slash = f.find('/');
    if (slash == std::string::npos) continue;
    const std::string name = f.substr(slash + 1);
    if (name.rfind("crash-", 0) == 0) crash_day = f.substr(0, slash);
    if (name.rfind("common-", 0) == 0) log_day = f.substr(0, slash);
  }
  EXPECT_FALSE(log_day.empty());
  EXPECT_EQ(log_day, crash_day);
}

TEST(RetentionTest, OnlyALinkIsEverReplacedByALink) {
  TempDir scratch;
  const std::string name = ProcessName();
  for (bool regular : {true, false}) {
    SCOPED_TRACE(regular ? "regular file" : "stale link");
    const std::string root = scratch / (regular ? "r" : "l");
    MakeDir(root);
    const std::string link = root + "/common-" + name + ".INFO";
    if (regular) {
      WriteFile(link, "the host's own file\n");
    } else {
      ASSERT_EQ(0, symlink((scratch / "elsewhere").c_str(), link.c_str()));
    }
    EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
      CapturedFd out(1);
      ASSERT_EQ(0, vostelLogInit(root.c_str(), false));
      EXPECT_EQ(0, vostelLogWrite(0, 5, "t", "a line"));
      vostelLogClose();
    })));
    if (regular) {
      EXPECT_EQ("the host's own file\n", ReadFile(link));
    } else {
      EXPECT_NE(std::string::npos, ReadFile(link).find("[t] a line\n"));
    }
  }
  EXPECT_FALSE(Exists(scratch / "elsewhere"));
}

// --- midnight -------------------------------------------------------------------------

int64_t gFakeBaseUsec = 0;
std::atomic<int64_t> gTicks{0};

// A clock that moves one microsecond per reading: midnight comes after a
// set amount of work whatever the machine's load, and threads that read it
// in turn still see it cross midnight between stamping a line and writing
// it.
int64_t FakeNow() { return gFakeBaseUsec + gTicks.fetch_add(1, std::memory_order_relaxed); }
int64_t PeekNow() { return gFakeBaseUsec + gTicks.load(std::memory_order_relaxed); }

time_t gPassNow = 0;
time_t PassClock() { return gPassNow; }

// Unpacks every entry of the archive at path into dir (names as stored).
void Unpack(const std::string& path, const std::string& dir) {
  unzFile zip = unzOpen(path.c_str());
  ASSERT_NE(nullptr, zip) << path;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    char name[1024];
    unz_file_info info;
    ASSERT_EQ(UNZ_OK, unzGetCurrentFileInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0));
    ASSERT_EQ(UNZ_OK, unzOpenCurrentFile(zip));
    std::string content;
    char buf[65536];
    int n;
    while ((n = unzReadCurrentFile(zip, buf, sizeof(buf))) > 0) content.append(buf, n);
    EXPECT_EQ(0, n);
    EXPECT_EQ(UNZ_OK, unzCloseCurrentFile(zip)) << "CRC of " << name;
    std::string flat = name;
    for (char& ch : flat) {
      if (ch == '/') ch = '_';
    }
    WriteFile(dir + "/" + flat, content);
  }
  unzClose(zip);
}

// Eight threads write across a midnight; once the new day has begun,
// another process runs archiving passes with a clock past the quiet
// window, as the next process to start after 00:10 would, while the
// writers go on. The day that ended is archived whole, holds no line of the
// new day, and every line is found once, in its writer's order, in the
// archive or the new day.
TEST(RetentionTest, MidnightLosesNoLineToTheArchiver) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir scratch;
    const std::string root = scratch / "root";
    const int64_t midnight = static_cast<int64_t>(LocalTime(2031, 5, 7, 0, 0, 0)) * 1000000;
    int new_day[2], passes_ran[2];
    ASSERT_EQ(0, pipe(new_day));
    ASSERT_EQ(0, pipe(passes_ran));
    fflush(nullptr);
    pid_t writers = fork();
    ASSERT_GE(writers, 0);
    if (writers == 0) {
      logcore::PidHasChanged();
      gFakeBaseUsec = midnight - 40000;
      logcore::internal::SetClockForTesting(&FakeNow);
      CapturedFd out(1);
      if (vostelLogInit(root.c_str(), false) != 0) _exit(2);
      std::atomic<bool> stop{false};
      std::vector<long> accepted(kThreads, 0);
      std::vector<std::thread> pool;
      for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
          char text[256];
          for (long seq = 0; !stop.load(std::memory_order_relaxed); ++seq) {
            stress::FormatLine(text, sizeof(text), "t" + std::to_string(t), seq);
            if (vostelLogWrite(0, 5, "st", text) != 0) break;
            accepted[t] = seq + 1;
          }
        });
      }
      while (PeekNow() < midnight + 5000) std::this_thread::sleep_for(std::chrono::microseconds(200));
      (void)!write(new_day[1], "m", 1);
      // Go on writing until the archiver has run its passes beside us.
      char c;
      (void)!read(passes_ran[0], &c, 1);
      stop = true;
      for (std::thread& thread : pool) thread.join();
      vostelLogClose();
      out.Stop();
      std::ofstream counts(scratch / "counts");
      for (long n : accepted) counts << n << "\n";
      counts.close();
      _exit(0);
    }
    char c = 0;
    ASSERT_EQ(1, read(new_day[0], &c, 1));
    gPassNow = LocalTime(2031, 5, 7, 0, 11, 0);
    fflush(nullptr);
    pid_t archiver = fork();
    ASSERT_GE(archiver, 0);
    if (archiver == 0) {
      CapturedFd out(1);
      CapturedFd err(2);
      for (int pass = 0; pass < 20; ++pass) {
        archive::RunCompressionPass(root, PassClock);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      _exit(0);
    }
    int status = 0;
    waitpid(archiver, &status, 0);
    EXPECT_TRUE(ExitedCleanly(status));
    ASSERT_EQ(1, write(passes_ran[1], "p", 1));
    waitpid(writers, &status, 0);
    EXPECT_TRUE(ExitedCleanly(status));
    for (int fd : {new_day[0], new_day[1], passes_ran[0], passes_ran[1]}) close(fd);
    // The last pass, after the writers have ended.
    EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
      CapturedFd out(1);
      archive::RunCompressionPass(root, PassClock);
    })));

    EXPECT_FALSE(Exists(root + "/20310506"));
    ASSERT_TRUE(Exists(root + "/20310506.zip"));
    const std::string unpacked = scratch / "unpacked";
    MakeDir(unpacked);
    Unpack(root + "/20310506.zip", unpacked);
    size_t misfiled = 0;
    std::string example;
    for (const std::string& file : ListFilesRecursive(unpacked)) {
      for (const std::string& line : testsupport::SplitLines(ReadFile(unpacked + "/" + file))) {
        if (line.compare(0, 10, "2031-05-07") != 0) continue;
        if (misfiled++ == 0) example = line;
      }
    }
    EXPECT_EQ(0u, misfiled) << "lines of the new day in the old, such as: " << example;
    const stress::ScanResult old_day = stress::Scan(unpacked);
    const stress::ScanResult new_day_lines = stress::Scan(root + "/20310507");
    EXPECT_GT(old_day.lines, 0u);
    EXPECT_GT(new_day_lines.lines, 0u);
    stress::ScanResult all = old_day;
    for (const auto& [writer, seqs] : new_day_lines.seqs) {
      all.seqs[writer].insert(all.seqs[writer].end(), seqs.begin(), seqs.end());
    }
    all.torn.insert(all.torn.end(), new_day_lines.torn.begin(), new_day_lines.torn.end());
    std::map<std::string, long> expected;
    std::vector<std::string> counts = testsupport::SplitLines(ReadFile(scratch / "counts"));
    ASSERT_EQ(static_cast<size_t>(kThreads), counts.size());
    for (int t = 0; t < kThreads; ++t) expected["t" + std::to_string(t)] = atol(counts[t].c_str());
    stress::ExpectExactlyOnceInOrder(all, expected);
  }
}

}  // namespace
