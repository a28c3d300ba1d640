// compressDir, isZipFile, the compression pass (date rule, quiet window,
// existing archives, links, the pass lock) and the thread start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "housekeeping/compress_dir_internal.h"
#include "housekeeping/compress_thread.h"
#include "logcore/flags.h"
#include "testing/fault_injection.h"
#include "support/test_support.h"
#include "vostel/archive.h"

namespace {

using testsupport::CapturedFd;
using testsupport::Exists;
using testsupport::InQuietWindowNow;
using testsupport::ListDir;
using testsupport::ListFilesRecursive;
using testsupport::LocalTime;
using testsupport::MakeDir;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

struct ZipEntry {
  std::string name;
  unz_file_info info;
  std::string content;
};

// Reads every entry back through minizip's reader; fails the test when the
// archive cannot be opened or an entry cannot be inflated.
std::vector<ZipEntry> ReadArchive(const std::string& path, unz_global_info* global = nullptr) {
  std::vector<ZipEntry> entries;
  unzFile zip = unzOpen(path.c_str());
  EXPECT_NE(zip, nullptr) << path;
  if (zip == nullptr) return entries;
  unz_global_info g;
  EXPECT_EQ(unzGetGlobalInfo(zip, &g), UNZ_OK);
  if (global != nullptr) *global = g;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    ZipEntry entry;
    char name[512];
    EXPECT_EQ(unzGetCurrentFileInfo(zip, &entry.info, name, sizeof(name), nullptr, 0, nullptr, 0),
              UNZ_OK);
    entry.name = name;
    EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
    char buf[4096];
    int n;
    while ((n = unzReadCurrentFile(zip, buf, sizeof(buf))) > 0) entry.content.append(buf, n);
    EXPECT_EQ(n, 0) << "inflating " << entry.name;
    EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << "CRC of " << entry.name;
    entries.push_back(entry);
  }
  unzClose(zip);
  return entries;
}

void SetMtime(const std::string& path, time_t when) {
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// A date directory with a file in it, the usual fixture of a pass.
void MakeDateDir(const TempDir& root, const std::string& name) {
  MakeDir(root / name);
  WriteFile(root / name + "/common-app.log", "line of " + name + "\n");
}

// The clock of a pass: a fixed local time chosen by the test.
time_t gNow = 0;
time_t FixedClock() { return gNow; }

// --- compressDir ----------------------------------------------------------

TEST(CompressDirTest, ArchivesEveryFileWithNameMethodLevelAndTime) {
  // Without and with the trailing "/": the same directory, the same archive.
  for (const char* suffix : {"", "/"}) {
    SCOPED_TRACE(std::string("suffix '") + suffix + "'");
    TempDir root;
    MakeDir(root / "20250304");
    MakeDir(root / "20250304/sub");
    MakeDir(root / "20250304/sub/nothing");
    // Several of the archiver's read pieces and a ragged tail.
    std::string big((1u << 20) + 7, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>("log line\n"[i % 9] + i % 7);
    WriteFile(root / "20250304/a.log", big);
    WriteFile(root / "20250304/sub/b.log", "second file\n");
    WriteFile(root / "20250304/empty.log", "");
    time_t a_time = LocalTime(2025, 3, 4, 10, 20, 30);
    time_t b_time = LocalTime(2025, 3, 4, 23, 59, 58);
    SetMtime(root / "20250304/a.log", a_time);
    SetMtime(root / "20250304/sub/b.log", b_time);
    SetMtime(root / "20250304/empty.log", a_time);
    for (const char* name : {"a.log", "sub/b.log", "empty.log"}) {
      ASSERT_EQ(chmod((root / "20250304/" + name).c_str(), 0644), 0);
    }

    std::string dir = root / "20250304" + suffix;
    ASSERT_EQ(compressDir(dir), 0);
    EXPECT_EQ(dir, root / "20250304");
    EXPECT_EQ(ListDir(root.path()), std::vector<std::string>{"20250304.zip"});

    unz_global_info global;
    std::vector<ZipEntry> entries = ReadArchive(root / "20250304.zip", &global);
    EXPECT_EQ(global.size_comment, 0u);
    std::map<std::string, ZipEntry> by_name;
    for (const ZipEntry& e : entries) by_name[e.name] = e;
    ASSERT_EQ(entries.size(), 3u);  // the empty subdirectory gets no entry
    ASSERT_EQ(by_name.count("20250304/a.log"), 1u);
    ASSERT_EQ(by_name.count("20250304/sub/b.log"), 1u);
    ASSERT_EQ(by_name.count("20250304/empty.log"), 1u);
    EXPECT_EQ(by_name["20250304/a.log"].content, big);
    EXPECT_LT(by_name["20250304/a.log"].info.compressed_size, big.size() / 2);
    EXPECT_EQ(by_name["20250304/sub/b.log"].content, "second file\n");
    EXPECT_EQ(by_name["20250304/empty.log"].content, "");
    EXPECT_EQ(by_name["20250304/empty.log"].info.uncompressed_size, 0u);

    const std::map<std::string, time_t> times = {{"20250304/a.log", a_time},
                                                 {"20250304/sub/b.log", b_time},
                                                 {"20250304/empty.log", a_time}};
    for (const auto& item : times) {
      SCOPED_TRACE(item.first);
      const unz_file_info& info = by_name[item.first].info;
      EXPECT_EQ(info.compression_method, 8u);
      EXPECT_EQ(info.flag & 6u, 2u);  // deflate's "maximum compression" bits: level 8 or 9
      EXPECT_EQ(info.size_file_extra, 0u);
      EXPECT_EQ(info.size_file_comment, 0u);
      // Made by Unix, with the file's mode; ASCII names carry no UTF-8 flag.
      EXPECT_EQ(info.version >> 8, 3u);
      EXPECT_EQ(info.external_fa >> 16, static_cast<uLong>(S_IFREG | 0644));
      EXPECT_EQ(info.flag & (1u << 11), 0u);
      // internal_fa is left out: the writer itself marks entries it finds to be text.
      struct tm local;
      localtime_r(&item.second, &local);
      EXPECT_EQ(info.tmu_date.tm_year, static_cast<uInt>(local.tm_year + 1900));
      EXPECT_EQ(info.tmu_date.tm_mon, static_cast<uInt>(local.tm_mon));
      EXPECT_EQ(info.tmu_date.tm_mday, static_cast<uInt>(local.tm_mday));
      EXPECT_EQ(info.tmu_date.tm_hour, static_cast<uInt>(local.tm_hour));
      EXPECT_EQ(info.tmu_date.tm_min, static_cast<uInt>(local.tm_min));
      EXPECT_EQ(info.tmu_date.tm_sec, static_cast<uInt>(local.tm_sec));
    }
  }
}

TEST(CompressDirTest, RelativeBareNameLiesInTheCurrentDirectory) {
  TempDir root;
  MakeDateDir(root, "20250304");
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  ASSERT_EQ(chdir(root.path().c_str()), 0);
  std::string dir = "20250304";
  int result = compressDir(dir);
  ASSERT_EQ(chdir(saved), 0);
  ASSERT_EQ(result, 0);
  std::vector<ZipEntry> entries = ReadArchive(root / "20250304.zip");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "20250304/common-app.log");
  EXPECT_FALSE(Exists(root / "20250304"));
}

TEST(CompressDirTest, RefusesWhatIsNotADirectory) {
  TempDir root;
  WriteFile(root / "plain", "x");
  for (const std::string& path : {root / "missing", root / "plain", std::string()}) {
    std::string dir = path;
    CapturedFd err(2);
    EXPECT_EQ(compressDir(dir), -1);
    EXPECT_EQ(err.Stop(), path + " not dir.\n");
  }
  EXPECT_EQ(ListDir(root.path()), std::vector<std::string>{"plain"});
}

TEST(CompressDirTest, ArchiveThatCannotBeCreatedKeepsTheDirectory) {
  TempDir root;
  // The longest name a directory may have: no archive name fits beside it.
  std::string name(255 - 3, 'd');
  MakeDateDir(root, name);
  std::string dir = root / name;
  CapturedFd err(2);
  EXPECT_EQ(compressDir(dir), -1);
  EXPECT_EQ(err.Stop(), "openfile " + root / name + ".zip failed.\n");
  EXPECT_EQ(ListFilesRecursive(root.path()), std::vector<std::string>{name + "/common-app.log"});
}

// A full disk while writing: the directory stays whole and no file named
// like a finished archive (nor a leftover) is there for a pass to trust.
TEST(CompressDirTest, FailedWriteLeavesNoArchiveAndKeepsEveryFile) {
  TempDir root;
  MakeDir(root / "20250304");
  std::string noise;
  unsigned seed = 1;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1103515245u + 12345u;
    noise += static_cast<char>(seed >> 24);
  }
  WriteFile(root / "20250304/a.log", noise);
  WriteFile(root / "20250304/b.log", noise);
  int status = testsupport::RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100000, 100000};  // smaller than what the archive needs
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string dir = root / "20250304";
    CapturedFd err(2);
    EXPECT_EQ(compressDir(dir), -1);
    EXPECT_EQ(err.Stop(), "write in zip failed\n");
  });
  EXPECT_TRUE(testsupport::ExitedCleanly(status));
  EXPECT_EQ(ListDir(root.path()), std::vector<std::string>{"20250304"});
  EXPECT_EQ(ReadFile(root / "20250304/a.log"), noise);
  EXPECT_EQ(ReadFile(root / "20250304/b.log"), noise);
}

// Links, a FIFO and a part that cannot be read: the archive could not hold
// the directory as it is, so it fails, leaves no archive and keeps every
// entry, and nothing outside is touched.
TEST(CompressDirTest, LinksSpecialFilesAndUnreadablePartsKeepTheDirectory) {
  TempDir outside;
  WriteFile(outside / "secret.txt", "not a log");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    bool needs_unprivileged;
    const char* message = "get file info failed\n";
  } cases[] = {
      {"link to a directory",
       [&](const std::string& d) { ASSERT_EQ(symlink(outside.path().c_str(), (d + "/l").c_str()), 0); },
       false},
      {"link to a file",
       [&](const std::string& d) {
         ASSERT_EQ(symlink((outside / "secret.txt").c_str(), (d + "/l").c_str()), 0);
       },
       false},
      {"link back up", [](const std::string& d) { ASSERT_EQ(symlink("..", (d + "/up").c_str()), 0); },
       false},
      {"fifo", [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/pipe").c_str(), 0600), 0); }, false},
      {"unreadable subdirectory",
       [](const std::string& d) {
         MakeDir(d + "/sub");
         WriteFile(d + "/sub/hidden.log", "hidden\n");
         ASSERT_EQ(chmod((d + "/sub").c_str(), 0), 0);
       },
       true},
      {"unreadable file",
       [](const std::string& d) {
         WriteFile(d + "/locked.log", "locked\n");
         ASSERT_EQ(chmod((d + "/locked.log").c_str(), 0), 0);
       },
       true, "write in zip failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    MakeDateDir(root, "20250304");
    c.make(root / "20250304");
    const std::vector<std::string> before = ListDir(root / "20250304");
    int status = testsupport::RunInChild([&] {
      // Permissions bind only an unprivileged process.
      if (c.needs_unprivileged && geteuid() == 0) {
        ASSERT_EQ(chmod(root.path().c_str(), 0777), 0);
        ASSERT_EQ(chmod((root / "20250304").c_str(), 0777), 0);
        ASSERT_EQ(setgid(65534), 0);
        ASSERT_EQ(setuid(65534), 0);
      }
      std::string dir = root / "20250304";
      CapturedFd err(2);
      EXPECT_EQ(compressDir(dir), -1);
      EXPECT_EQ(err.Stop(), c.message);
    });
    EXPECT_TRUE(testsupport::ExitedCleanly(status));
    EXPECT_EQ(ListDir(root.path()), std::vector<std::string>{"20250304"});
    EXPECT_EQ(ListDir(root / "20250304"), before);
    EXPECT_EQ(ReadFile(root / "20250304/common-app.log"), "line of 20250304\n");
    chmod((root / "20250304/sub").c_str(), 0755);
    chmod((root / "20250304/locked.log").c_str(), 0644);
  }
  EXPECT_EQ(ReadFile(outside / "secret.txt"), "not a log");
}

// A file that its writer still holds under the whole-file lock may grow
// after it is read: the day is not archived until the writer has let go.
TEST(CompressDirTest, FileStillHeldByItsWriterKeepsTheDay) {
  TempDir root;
  MakeDateDir(root, "20250304");
  const std::string live = root / "20250304/common-live.log";
  WriteFile(live, "first line\n");
  int fd = open(live.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  {
    std::string dir = root / "20250304";
    CapturedFd err(2);
    EXPECT_EQ(compressDir(dir), -1);
    EXPECT_EQ(err.Stop(), "write in zip failed\n");
  }
  ASSERT_EQ(write(fd, "second line\n", 12), 12);
  EXPECT_EQ(ListDir(root.path()), std::vector<std::string>{"20250304"});
  EXPECT_EQ(ReadFile(live), "first line\nsecond line\n");
  close(fd);  // lets go of the lock

  std::string dir = root / "20250304";
  ASSERT_EQ(compressDir(dir), 0);
  std::map<std::string, std::string> contents;
  for (const ZipEntry& e : ReadArchive(root / "20250304.zip")) contents[e.name] = e.content;
  EXPECT_EQ(contents["20250304/common-live.log"], "first line\nsecond line\n");
  EXPECT_FALSE(Exists(root / "20250304"));
}

// The writer's last line lands, and its lock goes, after the file was
// examined and just before the lock test: the file read then is not the
// one examined, so the day waits for the next pass instead of going into
// the archive without that line (and staying beside it, unremovable).
int g_last_writer_fd = -1;
void LastLineThenLetGo() {
  (void)!write(g_last_writer_fd, "last line\n", 10);
  close(g_last_writer_fd);
}

TEST(CompressDirTest, LineLandingBeforeTheLockTestKeepsTheDayForTheNextPass) {
  TempDir root;
  MakeDateDir(root, "20250304");
  const std::string live = root / "20250304/common-live.log";
  WriteFile(live, "first line\n");
  g_last_writer_fd = open(live.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(g_last_writer_fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(g_last_writer_fd, F_OFD_SETLK, &lock), 0);
  // The date of the file's change must differ from the examined one.
  SetMtime(live, time(nullptr) - 60);
  std::string dir = root / "20250304";
  {
    platform::InjectAction(platform::FileOp::kLock, 1, LastLineThenLetGo);
    CapturedFd err(2);
    EXPECT_EQ(compressDir(dir), -1);
    EXPECT_EQ(err.Stop(), "write in zip failed\n");
    platform::ClearInjectedFaults();
  }
  EXPECT_EQ(ListDir(root.path()), std::vector<std::string>{"20250304"});
  EXPECT_EQ(ReadFile(live), "first line\nlast line\n");

  ASSERT_EQ(compressDir(dir), 0);
  std::map<std::string, std::string> contents;
  for (const ZipEntry& e : ReadArchive(root / "20250304.zip")) contents[e.name] = e.content;
  EXPECT_EQ(contents["20250304/common-live.log"], "first line\nlast line\n");
  EXPECT_FALSE(Exists(root / "20250304"));
}

// Names with bytes beyond ASCII (a process or prefix in any script) come
// back whole through minizip's reader, flagged as UTF-8.
TEST(CompressDirTest, NonAsciiNamesCarryTheUtf8Flag) {
  TempDir root;
  MakeDir(root / "20250304");
  const std::string name = "common-\xe6\x97\xa5\xe5\xbf\x97-\xc3\xa9t\xc3\xa9.log";
  WriteFile(root / "20250304/" + name, "accented\n");
  WriteFile(root / "20250304/plain.log", "plain\n");
  ASSERT_EQ(chmod((root / "20250304/" + name).c_str(), 0600), 0);
  std::string dir = root / "20250304";
  ASSERT_EQ(compressDir(dir), 0);
  std::map<std::string, ZipEntry> by_name;
  for (const ZipEntry& e : ReadArchive(root / "20250304.zip")) by_name[e.name] = e;
  ASSERT_EQ(by_name.count("20250304/" + name), 1u);
  const ZipEntry& entry = by_name["20250304/" + name];
  EXPECT_EQ(entry.content, "accented\n");
  EXPECT_EQ(entry.info.flag & (1u << 11), 1u << 11);
  EXPECT_EQ(entry.info.version >> 8, 3u);
  EXPECT_EQ(entry.info.external_fa >> 16, static_cast<uLong>(S_IFREG | 0600));
  EXPECT_EQ(by_name["20250304/plain.log"].info.flag & (1u << 11), 0u);
}

// --- isZipFile --------------------------------------------------------------

// Every archive stream, written or read, is close-on-exec: a host that
// starts a program while a pass runs does not hand it the archive.
TEST(CompressDirTest, ArchiveStreamsAreCloseOnExec) {
  TempDir tmp;
  const std::string path = tmp / "a.zip";
  struct Case {
    int mode;
    const char* label;
  };
  const Case cases[] = {
      {ZLIB_FILEFUNC_MODE_CREATE | ZLIB_FILEFUNC_MODE_WRITE, "create"},
      {ZLIB_FILEFUNC_MODE_EXISTING | ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_WRITE, "update"},
      {ZLIB_FILEFUNC_MODE_EXISTING | ZLIB_FILEFUNC_MODE_READ, "read"},
  };
  for (const Case& c : cases) {
    FILE* stream = archive::OpenArchiveStream(path.c_str(), c.mode);
    ASSERT_NE(nullptr, stream) << c.label;
    EXPECT_NE(0, fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC) << c.label;
    fclose(stream);
  }
}

TEST(IsZipFileTest, AnswersBySignatureAndMinimumSize) {
  TempDir root;
  const std::string local_header("PK\x03\x04", 4);
  const std::string end_record("PK\x05\x06", 4);
  struct Case {
    const char* name;
    std::string content;
    bool expected;
  } cases[] = {
      {"header_21_bytes", local_header + std::string(17, '\0'), false},
      {"empty_archive_22_bytes", end_record + std::string(18, '\0'), true},
      {"header_22_bytes", local_header + std::string(18, '\0'), true},
      {"other_signature", std::string("PK\x01\x02", 4) + std::string(40, '\0'), false},
      {"text", std::string(100, 'a'), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    WriteFile(root / c.name, c.content);
    EXPECT_EQ(isZipFile(root / c.name), c.expected) << c.name;
  }
  EXPECT_FALSE(isZipFile(root / "does_not_exist"));
  MakeDir(root / "adir");
  EXPECT_FALSE(isZipFile(root / "adir"));

  MakeDateDir(root, "20250304");
  std::string dir = root / "20250304";
  ASSERT_EQ(compressDir(dir), 0);
  EXPECT_TRUE(isZipFile(root / "20250304.zip"));
}

// --- the compression pass ---------------------------------------------------

TEST(CompressionPassTest, ArchivesOnlyDirectoriesDatedBeforeToday) {
  TempDir root;
  for (const char* name : {"20250304", "20250305", "20250401", "20241231", "20250228", "20260101",
                           "20250306"}) {
    MakeDateDir(root, name);
  }
  WriteFile(root / "20250101", "a plain file named like a date");
  gNow = LocalTime(2025, 3, 5, 12, 0);
  ASSERT_TRUE(archive::RunCompressionPass(root.path(), FixedClock));
  EXPECT_EQ(ListDir(root.path()),
            (std::vector<std::string>{".compress.lock", "20241231.zip", "20250101", "20250228.zip",
                                      "20250304.zip", "20250305", "20250306", "20250401",
                                      "20260101"}));
  std::vector<ZipEntry> entries = ReadArchive(root / "20250304.zip");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "20250304/common-app.log");
  EXPECT_EQ(entries[0].content, "line of 20250304\n");
}

TEST(CompressionPassTest, QuietWindowAroundMidnight) {
  struct Case {
    int day, hour, minute;
    bool archived;
  } cases[] = {
      {5, 23, 49, true}, {5, 23, 50, false}, {5, 23, 55, false}, {5, 0, 5, false},
      {5, 0, 10, false}, {5, 0, 11, true},   {5, 12, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
    TempDir root;
    MakeDateDir(root, "20250304");
    gNow = LocalTime(2025, 3, c.day, c.hour, c.minute);
    ASSERT_TRUE(archive::RunCompressionPass(root.path() + "/", FixedClock));
    EXPECT_EQ(Exists(root / "20250304.zip"), c.archived);
    EXPECT_EQ(Exists(root / "20250304"), !c.archived);
  }
}

// The day and the quiet window are read in the time base of the names:
// with UTC names, a directory is past only once its UTC day has ended.
TEST(CompressionPassTest, DaysAreReadInTheTimeBaseOfTheNames) {
  for (bool utc : {true, false}) {
    SCOPED_TRACE(utc ? "UTC names" : "local names");
    TempDir root;
    MakeDateDir(root, "20250305");
    const int status = testsupport::RunInChild([&] {
      setenv("TZ", "XST-14", 1);  // local 01:00 on the 6th is 11:00 UTC on the 5th
      tzset();
      FLAGS_log_utc_time = utc;
      struct tm when = {};
      when.tm_year = 2025 - 1900;
      when.tm_mon = 2;
      when.tm_mday = 5;
      when.tm_hour = 11;
      gNow = timegm(&when);
      ASSERT_TRUE(archive::RunCompressionPass(root.path(), FixedClock));
    });
    EXPECT_TRUE(testsupport::ExitedCleanly(status));
    EXPECT_EQ(Exists(root / "20250305.zip"), !utc);
    EXPECT_EQ(Exists(root / "20250305"), utc);
  }
}

TEST(CompressionPassTest, ReportsMisnamedDirectoriesOnEveryPass) {
  TempDir root;
  for (const char* name : {"crash", "2025030", "2025030a", "202503041"}) MakeDateDir(root, name);
  gNow = LocalTime(2025, 3, 5, 12, 0);
  for (int pass = 0; pass < 2; ++pass) {
    CapturedFd out(1);
    ASSERT_TRUE(archive::RunCompressionPass(root.path(), FixedClock));
    std::vector<std::string> lines = testsupport::SplitLines(out.Stop());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "format is wrong, compress failed, d_name is 2025030",
                         "format is wrong, compress failed, d_name is 202503041",
                         "format is wrong, compress failed, d_name is 2025030a",
                         "format is wrong, compress failed, d_name is crash",
                     }));
  }
  EXPECT_EQ(ListFilesRecursive(root.path()).size(), 5u);  // four logs and the lock file
}

// An archive already beside a past day stands in for the directory only
// when it can be read and holds every file now there, byte for byte.
TEST(CompressionPassTest, ExistingArchiveMustHoldEveryFileOfThePastDay) {
  TempDir root;
  TempDir other;
  // The same content archived elsewhere: it holds the day.
  MakeDateDir(other, "20250303");
  std::string copy = other / "20250303";
  ASSERT_EQ(compressDir(copy), 0);
  const std::string same = ReadFile(other / "20250303.zip");
  MakeDateDir(root, "20250303");
  WriteFile(root / "20250303.zip", same);
  // It misses a file that came later: both stay.
  MakeDateDir(root, "20250302");
  WriteFile(root / "20250302.zip", same);
  WriteFile(root / "20250302/later.log", "later\n");
  // A torn archive, and one that is a directory: nothing is taken as held.
  const std::string torn = std::string("PK\x03\x04", 4) + std::string(60, 'x');
  MakeDateDir(root, "20250301");
  WriteFile(root / "20250301.zip", torn);
  MakeDateDir(root, "20250228");
  MakeDir(root / "20250228.zip");
  // A future day is never touched, archive or not.
  MakeDateDir(root, "20990101");
  WriteFile(root / "20990101.zip", "");

  gNow = LocalTime(2025, 3, 5, 12, 0);
  ASSERT_TRUE(archive::RunCompressionPass(root.path(), FixedClock));
  EXPECT_FALSE(Exists(root / "20250303"));
  EXPECT_EQ(ReadFile(root / "20250303.zip"), same);
  EXPECT_EQ(ReadFile(root / "20250302/later.log"), "later\n");
  EXPECT_EQ(ReadFile(root / "20250302.zip"), same);
  EXPECT_EQ(ReadFile(root / "20250301/common-app.log"), "line of 20250301\n");
  EXPECT_EQ(ReadFile(root / "20250301.zip"), torn);
  EXPECT_EQ(ReadFile(root / "20250228/common-app.log"), "line of 20250228\n");
  EXPECT_EQ(ReadFile(root / "20990101/common-app.log"), "line of 20990101\n");
}

// The bytes of an existing archive are checked to the last one, however
// long the file: a change past the first part of a large file keeps the day.
TEST(CompressionPassTest, ExistingArchiveIsCheckedToTheLastByteOfLargeFiles) {
  std::string text;
  for (int i = 0; text.size() < (1u << 20) + 3; ++i) text += "line " + std::to_string(i) + "\n";
  TempDir elsewhere;
  MakeDir(elsewhere / "20250304");
  WriteFile(elsewhere / "20250304/big.log", text);
  std::string copy = elsewhere / "20250304";
  ASSERT_EQ(compressDir(copy), 0);
  const std::string archive = ReadFile(elsewhere / "20250304.zip");

  std::string changed = text;
  changed[changed.size() - 2] ^= 1;  // same size, one bit near the end
  struct Case {
    const char* what;
    std::string content;
    bool held;
  } cases[] = {{"same bytes", text, true}, {"last line changed", changed, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    MakeDir(root / "20250304");
    WriteFile(root / "20250304/big.log", c.content);
    WriteFile(root / "20250304.zip", archive);
    gNow = LocalTime(2025, 3, 5, 12, 0);
    ASSERT_TRUE(archive::RunCompressionPass(root.path(), FixedClock));
    EXPECT_EQ(Exists(root / "20250304"), !c.held);
    if (!c.held) {
      EXPECT_EQ(ReadFile(root / "20250304/big.log"), c.content);
    }
    EXPECT_EQ(ReadFile(root / "20250304.zip"), archive);
  }
}

// The host's "backup" beside "backup.zip", a link named like a day, and
// other names under the root are never archived or deleted, whatever lies
// beside them; temporaries of a pass whose process ended are removed.
TEST(CompressionPassTest, LeavesEverythingItDoesNotNameAlone) {
  TempDir root;
  TempDir outside;
  MakeDir(root / "backup");
  WriteFile(root / "backup/photo.jpg", "jpeg");
  WriteFile(root / "backup.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  MakeDir(root / "20250230");  // eight digits, no such day
  WriteFile(root / "20250230/x.log", "x");
  WriteFile(root / "20250230.zip", "");
  MakeDateDir(outside, "20250302");
  ASSERT_EQ(symlink((outside / "20250302").c_str(), (root / "20250302").c_str()), 0);
  const std::string ended = "20250301.zip.tmp" + std::to_string(testsupport::EndedPid()) + "-0";
  const std::string live = "20250301.zip.tmp" + std::to_string(getppid()) + "-0";
  WriteFile(root / ended, "PK");
  WriteFile(root / live, "PK");
  WriteFile(root / "20250301.zip.tmpnotes", "mine");

  gNow = LocalTime(2025, 3, 5, 12, 0);
  CapturedFd out(1);
  ASSERT_TRUE(archive::RunCompressionPass(root.path(), FixedClock));
  std::vector<std::string> lines = testsupport::SplitLines(out.Stop());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"format is wrong, compress failed, d_name is 20250230",
                                             "format is wrong, compress failed, d_name is backup"}));
  EXPECT_EQ(ReadFile(root / "backup/photo.jpg"), "jpeg");
  EXPECT_EQ(ReadFile(root / "20250230/x.log"), "x");
  EXPECT_EQ(ReadFile(outside / "20250302/common-app.log"), "line of 20250302\n");
  EXPECT_FALSE(Exists(root / "20250302.zip"));
  EXPECT_FALSE(Exists(root / ended));
  EXPECT_TRUE(Exists(root / live));
  EXPECT_TRUE(Exists(root / "20250301.zip.tmpnotes"));
}

TEST(CompressionPassTest, MissingOrEmptyLogDirectoryDoesNothing) {
  TempDir root;
  EXPECT_FALSE(archive::RunCompressionPass(root / "missing", FixedClock));
  EXPECT_FALSE(archive::RunCompressionPass("", FixedClock));
  EXPECT_TRUE(ListDir(root.path()).empty());
}

// One pass per log directory at a time, here against another process that
// holds the directory's pass lock.
TEST(CompressionPassTest, SkipsWhileAnotherProcessHoldsTheDirectory) {
  TempDir root;
  MakeDateDir(root, "20250304");
  gNow = LocalTime(2025, 3, 5, 12, 0);
  ASSERT_TRUE(archive::RunCompressionPass(root.path(), FixedClock));  // creates the lock file
  MakeDateDir(root, "20250303");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open((root / ".compress.lock").c_str(), O_RDWR);
    char c = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_FALSE(archive::RunCompressionPass(root.path(), FixedClock));
  EXPECT_TRUE(Exists(root / "20250303"));
  EXPECT_FALSE(Exists(root / "20250303.zip"));

  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(archive::RunCompressionPass(root.path(), FixedClock));
  EXPECT_TRUE(Exists(root / "20250303.zip"));
  EXPECT_FALSE(Exists(root / "20250303"));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// Two threads of one process: the lock belongs to the open file, so it
// keeps them apart as well, and every directory ends up archived once.
TEST(CompressionPassTest, ConcurrentPassesArchiveEachDirectoryOnce) {
  TempDir root;
  for (int day = 1; day <= 28; ++day) {
    char name[16];
    snprintf(name, sizeof(name), "202502%02d", day);
    MakeDateDir(root, name);
  }
  gNow = LocalTime(2025, 3, 5, 12, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 5; ++j) archive::RunCompressionPass(root.path(), FixedClock);
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> names = ListDir(root.path());
  ASSERT_EQ(names.size(), 29u);
  for (int day = 1; day <= 28; ++day) {
    char name[16];
    snprintf(name, sizeof(name), "202502%02d", day);
    std::vector<ZipEntry> entries = ReadArchive(root / name + ".zip");
    ASSERT_EQ(entries.size(), 1u) << name;
    EXPECT_EQ(entries[0].content, "line of " + std::string(name) + "\n");
  }
}

// --- the thread -------------------------------------------------------------

TEST(CompressionThreadTest, FirstPassRunsAtOnceAndOneThreadPerDirectory) {
  if (InQuietWindowNow()) GTEST_SKIP() << "too near the pass's quiet window (23:50 to 00:10)";
  TempDir root;
  MakeDateDir(root, "20000101");
  int status = testsupport::RunInChild([&] {
    EXPECT_FALSE(archive::StartCompressionThread(nullptr));
    EXPECT_FALSE(archive::StartCompressionThread(""));
    ASSERT_TRUE(archive::StartCompressionThread(root.path().c_str()));
    EXPECT_FALSE(archive::StartCompressionThread((root.path() + "/").c_str()));
    // Wait for the thread's first pass; the test's timeout bounds this.
    while (!Exists(root / "20000101.zip") || Exists(root / "20000101")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<ZipEntry> entries = ReadArchive(root / "20000101.zip");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "20000101/common-app.log");
  });
  EXPECT_TRUE(testsupport::ExitedCleanly(status));
}

}  // namespace
