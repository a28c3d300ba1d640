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
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archive/compress_thread.h"
#include "support/test_support.h"
#include "vostel/archive.h"

namespace {

using testsupport::CapturedFd;
using testsupport::ListDir;
using testsupport::ListFilesRecursive;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// One archive entry held by value, so the tests can still check its name, header fields and
// inflated bytes after the archive has been closed.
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
  // EXPECT_NE records the failure but does not stop the function, so this return keeps the null
  // handle away from the calls below.
  if (zip == nullptr) return entries;
  unz_global_info g;
  EXPECT_EQ(unzGetGlobalInfo(zip, &g), UNZ_OK);
  if (global != nullptr) *global = g;
  // Any code other than UNZ_OK ends the walk, the normal end of the list as well as an error. A
  // damaged listing therefore shows up as too few entries, which is why callers check the count.
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    ZipEntry entry;
    // minizip ends the name with a NUL only when it is shorter than the buffer, so this size must
    // stay above the longest entry name a test produces.
    char name[512];
    EXPECT_EQ(unzGetCurrentFileInfo(zip, &entry.info, name, sizeof(name), nullptr, 0, nullptr, 0),
              UNZ_OK);
    entry.name = name;
    EXPECT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
    char buf[4096];
    int n;
    while ((n = unzReadCurrentFile(zip, buf, sizeof(buf))) > 0) entry.content.append(buf, n);
    // The read loop stops on 0 at the end of the data and on a negative error code. Only 0 proves
    // that the whole entry was inflated.
    EXPECT_EQ(n, 0) << "inflating " << entry.name;
    // minizip compares the checksum here, and only if the entry was read to its end, so the close
    // has to follow the complete read loop.
    EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << "CRC of " << entry.name;
    entries.push_back(entry);
  }
  unzClose(zip);
  return entries;
}

// Turns calendar fields into a time in the process's own time zone. Months count from 1 here but
// from 0 in struct tm, and years there count from 1900: 2025, 3 becomes tm_year 125, tm_mon 2.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second = 0) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether summer time applies. With a fixed 0, dates in
  // summer would come out an hour off in zones that have it.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// Sets access and modification time alike, to the whole second. A failed ASSERT leaves just this
// helper; the calling test carries on with the failure recorded.
void SetMtime(const std::string& path, time_t when) {
  struct timeval times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

void MakeDir(const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path; }

// Uses lstat, so a symbolic link counts as present even when its target is gone, and a link is not
// mistaken for what it points to.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A date directory with a file in it, the usual fixture of a pass.
void MakeDateDir(const TempDir& root, const std::string& name) {
  MakeDir(root / name);
  // The text carries the directory's name, so a test can tell from an entry's content which
  // directory it came from. The "/" operator binds tighter than "+", so the path is joined first
  // and the file name appended to it.
  WriteFile(root / name + "/common-app.log", "line of " + name + "\n");
}

// The clock of a pass: a fixed local time chosen by the test.
time_t gNow = 0;
// Reads gNow at each call, so a test sets it before starting a pass. The threads of the concurrent
// test only read it, which is why it needs no lock.
time_t FixedClock() { return gNow; }

// --- compressDir ----------------------------------------------------------

TEST(CompressDirTest, ArchivesEveryFileWithNameMethodLevelAndTime) {
  // Without and with the trailing "/": the same directory, the same archive.
  for (const char* suffix : {"", "/"}) {
    SCOPED_TRACE(std::string("suffix '") + suffix + "'");
    TempDir root;
    MakeDir(root / "20250304");
    MakeDir(root / "20250304/sub");
    // A directory with no files below it gives no entry, yet it has to be removed with the rest of
    // the tree.
    MakeDir(root / "20250304/sub/nothing");
    std::string big(300000, '\0');
    // The pattern repeats every 63 bytes (9 times 7), so it compresses well while still showing
    // misplaced data: byte 0 is 'l' + 0 and byte 1 is 'o' + 1, a 'p'.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>("log line\n"[i % 9] + i % 7);
    WriteFile(root / "20250304/a.log", big);
    WriteFile(root / "20250304/sub/b.log", "second file\n");
    WriteFile(root / "20250304/empty.log", "");
    // Zip times are stored in steps of two seconds. Both times use even seconds, 30 and 58, so
    // they come back exactly; an odd second would not.
    time_t a_time = LocalTime(2025, 3, 4, 10, 20, 30);
    time_t b_time = LocalTime(2025, 3, 4, 23, 59, 58);
    // The times are set after all writing is done, because writing to a file would move its
    // modification time to the present.
    SetMtime(root / "20250304/a.log", a_time);
    SetMtime(root / "20250304/sub/b.log", b_time);
    SetMtime(root / "20250304/empty.log", a_time);

    std::string dir = root / "20250304" + suffix;
    ASSERT_EQ(compressDir(dir), 0);
    // compressDir takes the string by reference and strips the trailing "/" from the caller's
    // copy, so both rounds end with the same value.
    EXPECT_EQ(dir, root / "20250304");
    // The archive is the sole thing left: the source tree is gone and no temporary file stays
    // beside it.
    EXPECT_EQ(ListDir(root.path()), std::vector<std::string>{"20250304.zip"});

    unz_global_info global;
    std::vector<ZipEntry> entries = ReadArchive(root / "20250304.zip", &global);
    EXPECT_EQ(global.size_comment, 0u);
    std::map<std::string, ZipEntry> by_name;
    for (const ZipEntry& e : entries) by_name[e.name] = e;
    // The count is taken on the vector, since two entries of the same name would collapse into one
    // in the map.
    ASSERT_EQ(entries.size(), 3u);  // the empty subdirectory gets no entry
    // These checks come before the lookups below, as operator[] on a map would quietly insert a
    // blank entry for a missing name.
    ASSERT_EQ(by_name.count("20250304/a.log"), 1u);
    ASSERT_EQ(by_name.count("20250304/sub/b.log"), 1u);
    ASSERT_EQ(by_name.count("20250304/empty.log"), 1u);
    EXPECT_EQ(by_name["20250304/a.log"].content, big);
    // Less than 150000 of the 300000 bytes shows that the data was really compressed and not
    // merely stored.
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
      // Method 8 is deflate. It is expected for the empty file too, which could as well have been
      // stored.
      EXPECT_EQ(info.compression_method, 8u);
      EXPECT_EQ(info.flag & 6u, 2u);  // deflate's "maximum compression" bits: level 8 or 9
      EXPECT_EQ(info.size_file_extra, 0u);
      EXPECT_EQ(info.size_file_comment, 0u);
      EXPECT_EQ(info.external_fa, 0u);
      // internal_fa is left out: the writer itself marks entries it finds to be text.
      struct tm local;
      // Zip headers hold local wall-clock time without a zone, so the expected fields are worked
      // out in local time as well.
      localtime_r(&item.second, &local);
      // minizip reports the full year, 2025, where struct tm holds 125. Months count from 0 on
      // both sides and need no adjustment.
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
  // The working directory belongs to the whole process, so it is saved here for the tests that run
  // afterwards.
  ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
  ASSERT_EQ(chdir(root.path().c_str()), 0);
  std::string dir = "20250304";
  int result = compressDir(dir);
  // Going back comes before the result is checked; otherwise a failed assertion would leave later
  // tests inside a temporary directory.
  ASSERT_EQ(chdir(saved), 0);
  ASSERT_EQ(result, 0);
  std::vector<ZipEntry> entries = ReadArchive(root / "20250304.zip");
  ASSERT_EQ(entries.size(), 1u);
  // Entry names start with the directory's own name, even when no parent path was given.
  EXPECT_EQ(entries[0].name, "20250304/common-app.log");
  EXPECT_FALSE(Exists(root / "20250304"));
}

TEST(CompressDirTest, RefusesWhatIsNotADirectory) {
  TempDir root;
  WriteFile(root / "plain", "x");
  for (const std::string& path : {root / "missing", root / "plain", std::string()}) {
    // compressDir wants a modifiable string, hence the copy. The message is compared with the
    // untouched path, so for the empty path it is just " not dir.\n".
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
    // A fixed pseudo-random sequence, the same on every run; unsigned overflow wraps by
    // definition. The top byte is used, so the first value, 1103527590, gives 65, an 'A'. Deflate
    // can hardly shrink such bytes, which keeps the archive well above the size limit set below.
    seed = seed * 1103515245u + 12345u;
    noise += static_cast<char>(seed >> 24);
  }
  WriteFile(root / "20250304/a.log", noise);
  WriteFile(root / "20250304/b.log", noise);
  // Runs in a child because the ignored signal and the lowered hard limit would otherwise stay in
  // force for the tests that follow.
  int status = testsupport::RunInChild([&] {
    // By default this signal ends the process when a file outgrows the limit. Ignored, it lets the
    // write fail with an error instead, which is the case under test.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100000, 100000};  // smaller than what the archive needs
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string dir = root / "20250304";
    CapturedFd err(2);
    EXPECT_EQ(compressDir(dir), -1);
    EXPECT_EQ(err.Stop(), "write in zip failed\n");
  });
  EXPECT_TRUE(testsupport::ExitedCleanly(status));
  // The directory stands alone: neither the archive nor a partly written file under another name
  // was left behind.
  EXPECT_EQ(ListDir(root.path()), std::vector<std::string>{"20250304"});
  EXPECT_EQ(ReadFile(root / "20250304/a.log"), noise);
  EXPECT_EQ(ReadFile(root / "20250304/b.log"), noise);
}

TEST(CompressDirTest, LinksInsideAreArchivedByContentButNeverFollowedOnRemoval) {
  TempDir root;
  TempDir outside;
  WriteFile(outside / "secret.txt", "not a log");
  MakeDateDir(root, "20250304");
  // Links to a directory and to a file outside are both read through, giving the entries
  // dirlink/secret.txt and filelink.
  ASSERT_EQ(symlink(outside.path().c_str(), (root / "20250304/dirlink").c_str()), 0);
  ASSERT_EQ(symlink((outside / "secret.txt").c_str(), (root / "20250304/filelink").c_str()), 0);
  // A link back up and a FIFO: neither may stall or loop the walk.
  ASSERT_EQ(symlink("..", (root / "20250304/up").c_str()), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and here none does.
  ASSERT_EQ(mkfifo((root / "20250304/pipe").c_str(), 0600), 0);
  std::string dir = root / "20250304";
  ASSERT_EQ(compressDir(dir), 0);
  std::vector<std::string> names;
  for (const ZipEntry& entry : ReadArchive(root / "20250304.zip")) {
    names.push_back(entry.name);
    if (entry.name != "20250304/common-app.log") {
      EXPECT_EQ(entry.content, "not a log") << entry.name;
    }
  }
  // Directory order is not defined, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  // Three entries in all: "up" and "pipe" are left out of the archive, yet they do not keep the
  // directory from being removed.
  EXPECT_EQ(names, (std::vector<std::string>{"20250304/common-app.log", "20250304/dirlink/secret.txt",
                                             "20250304/filelink"}));
  EXPECT_FALSE(Exists(root / "20250304"));
  // Removal has to delete the link itself; going through dirlink would have destroyed this file.
  EXPECT_EQ(ReadFile(outside / "secret.txt"), "not a log");
}

// --- isZipFile --------------------------------------------------------------

TEST(IsZipFileTest, AnswersBySignatureAndMinimumSize) {
  TempDir root;
  const std::string local_header("PK\x03\x04", 4);
  const std::string end_record("PK\x05\x06", 4);
  // 22 bytes is the size of a zip end record, and so of the smallest archive. The cases change one
  // condition at a time: 4 + 17 = 21 bytes fails on size alone, 4 + 18 = 22 passes, and 44 bytes
  // with another signature fails on the signature alone.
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
  // Today is 20250305, which itself must stay. The other dates need a comparison of the full date:
  // 20241231 is older despite its larger month and day, and 20250401 is later despite its smaller
  // day.
  gNow = LocalTime(2025, 3, 5, 12, 0);
  ASSERT_TRUE(archive::RunCompressionPass(root.path(), FixedClock));
  // The lock file remains after a pass, and the plain file 20250101 is left alone although its
  // name is an old date.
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
  // Both ends belong to the window: 23:49 and 00:11 archive, 23:50 and 00:10 do not.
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
    // The day is the 5th in every case, so 20250304 is always old enough and the time alone
    // decides the outcome.
    gNow = LocalTime(2025, 3, c.day, c.hour, c.minute);
    ASSERT_TRUE(archive::RunCompressionPass(root.path() + "/", FixedClock));
    EXPECT_EQ(Exists(root / "20250304.zip"), c.archived);
    EXPECT_EQ(Exists(root / "20250304"), !c.archived);
  }
}

TEST(CompressionPassTest, ReportsMisnamedDirectoriesOnEveryPass) {
  TempDir root;
  // The names miss the eight-digit form in different ways: letters, seven digits, seven digits and
  // a letter, nine digits.
  for (const char* name : {"crash", "2025030", "2025030a", "202503041"}) MakeDateDir(root, name);
  gNow = LocalTime(2025, 3, 5, 12, 0);
  // The second round expects the same four lines, so a pass must not remember what it has already
  // reported.
  for (int pass = 0; pass < 2; ++pass) {
    CapturedFd out(1);
    ASSERT_TRUE(archive::RunCompressionPass(root.path(), FixedClock));
    std::vector<std::string> lines = testsupport::SplitLines(out.Stop());
    // Sorting makes the order predictable. By byte value '4' comes before 'a', so 202503041
    // precedes 2025030a.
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

TEST(CompressionPassTest, FinishedArchiveMeansDeleteWithoutArchivingAgain) {
  TempDir root;
  TempDir other;
  // A finished archive of other content, for a directory dated in the future.
  MakeDateDir(other, "20990101");
  std::string other_dir = other / "20990101";
  ASSERT_EQ(compressDir(other_dir), 0);
  std::string archive_bytes = ReadFile(other / "20990101.zip");
  WriteFile(root / "20990101.zip", archive_bytes);
  MakeDateDir(root, "20990101");
  MakeDir(root / "20990101/sub");
  WriteFile(root / "20990101/sub/x.log", "x");

  gNow = LocalTime(2025, 3, 5, 12, 0);
  // By date alone this directory would be kept, being far in the future, so its removal can only
  // come from the archive lying beside it.
  ASSERT_TRUE(archive::RunCompressionPass(root.path(), FixedClock));
  EXPECT_FALSE(Exists(root / "20990101"));
  // Unchanged bytes show that the existing archive was not rebuilt from the directory, whose
  // content differs.
  EXPECT_EQ(ReadFile(root / "20990101.zip"), archive_bytes);
}

// Archives appear under their final name only once they are complete (a
// failed one leaves nothing behind, see above), so any entry of that name
// means the directory was archived before.
TEST(CompressionPassTest, AnEntryNamedLikeTheArchiveMeansTheDirectoryWasArchived) {
  TempDir root;
  TempDir outside;
  // Has the right signature and enough length, but no usable content behind it. The directory is
  // still removed, so the pass does not check whether the archive can be read.
  const std::string torn = std::string("PK\x03\x04", 4) + std::string(60, 'x');
  MakeDateDir(root, "20250303");
  WriteFile(root / "20250303.zip", torn);
  // Whatever its date, and whatever kind of entry the archive name is.
  MakeDateDir(root, "20990101");
  WriteFile(root / "20990101.zip", "");
  MakeDateDir(root, "20990102");
  MakeDir(root / "20990102.zip");
  // No archive and dated in the future: left whole.
  MakeDateDir(root, "20990103");
  // A link named like a date directory, pointing outside the log directory.
  MakeDateDir(outside, "20250302");
  ASSERT_EQ(symlink((outside / "20250302").c_str(), (root / "20250302").c_str()), 0);

  gNow = LocalTime(2025, 3, 5, 12, 0);
  CapturedFd out(1);
  ASSERT_TRUE(archive::RunCompressionPass(root.path(), FixedClock));
  // 20990102.zip is itself a directory, so its name is checked like the others and reported. The
  // exact match also shows that the link and the plain files cause no message.
  EXPECT_EQ(out.Stop(), "format is wrong, compress failed, d_name is 20990102.zip\n");

  for (const char* name : {"20250303", "20990101", "20990102"}) EXPECT_FALSE(Exists(root / name)) << name;
  EXPECT_EQ(ReadFile(root / "20250303.zip"), torn);  // not archived again
  EXPECT_EQ(ReadFile(root / "20990103/common-app.log"), "line of 20990103\n");
  EXPECT_EQ(ReadFile(outside / "20250302/common-app.log"), "line of 20250302\n");
  EXPECT_FALSE(Exists(root / "20250302.zip"));
}

TEST(CompressionPassTest, MissingOrEmptyLogDirectoryDoesNothing) {
  TempDir root;
  EXPECT_FALSE(archive::RunCompressionPass(root / "missing", FixedClock));
  EXPECT_FALSE(archive::RunCompressionPass("", FixedClock));
  // Neither call may create anything, not even the missing directory or a lock file in it.
  EXPECT_TRUE(ListDir(root.path()).empty());
}

// One pass per log directory at a time, here against another process that
// holds the directory's pass lock.
TEST(CompressionPassTest, SkipsWhileAnotherProcessHoldsTheDirectory) {
  TempDir root;
  MakeDateDir(root, "20250304");
  gNow = LocalTime(2025, 3, 5, 12, 0);
  ASSERT_TRUE(archive::RunCompressionPass(root.path(), FixedClock));  // creates the lock file
  // Added after the first pass, so there is work waiting and a skipped pass can be told from one
  // that found nothing to do.
  MakeDateDir(root, "20250303");
  // Two pipes order the processes: the child reports on ready once it has tried for the lock, then
  // holds it until a byte arrives on release.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the file itself, since flock locks belong to the open file and not to the
    // path.
    int fd = open((root / ".compress.lock").c_str(), O_RDWR);
    char c = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    // _exit skips destructors and exit handlers, so the child cannot remove the parent's temporary
    // directory. Ending the process also gives up the lock.
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // The pass returns false at once instead of waiting for the lock, and the checks below show that
  // it touched nothing.
  EXPECT_FALSE(archive::RunCompressionPass(root.path(), FixedClock));
  EXPECT_TRUE(Exists(root / "20250303"));
  EXPECT_FALSE(Exists(root / "20250303.zip"));

  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  // Waiting for the child's end makes sure the lock is free before the next pass tries for it.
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
      // The results are ignored on purpose: a pass that finds the lock taken returns false, and
      // which thread gets it is up to chance.
      for (int j = 0; j < 5; ++j) archive::RunCompressionPass(root.path(), FixedClock);
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> names = ListDir(root.path());
  // 28 archives plus the lock file; no date directory and no temporary file may remain.
  ASSERT_EQ(names.size(), 29u);
  for (int day = 1; day <= 28; ++day) {
    char name[16];
    snprintf(name, sizeof(name), "202502%02d", day);
    std::vector<ZipEntry> entries = ReadArchive(root / name + ".zip");
    // A pass that archived a directory while another was deleting it could lose the file, which
    // the entry count and the content below would show.
    ASSERT_EQ(entries.size(), 1u) << name;
    EXPECT_EQ(entries[0].content, "line of " + std::string(name) + "\n");
  }
}

// --- the thread -------------------------------------------------------------

// The thread reads the real clock; around midnight its pass archives
// nothing by design.
bool InQuietWindowNow() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // Both ends count, as in the pass itself: 23:50 and 00:10 are inside, 00:11 is not.
  return (local.tm_hour == 23 && local.tm_min >= 50) || (local.tm_hour == 0 && local.tm_min <= 10);
}

TEST(CompressionThreadTest, FirstPassRunsAtOnceAndOneThreadPerDirectory) {
  if (InQuietWindowNow()) GTEST_SKIP() << "the pass archives nothing from 23:50 to 00:10";
  TempDir root;
  MakeDateDir(root, "20000101");
  // The child gives the background thread a process of its own, so it does not run on into later
  // tests.
  int status = testsupport::RunInChild([&] {
    EXPECT_FALSE(archive::StartCompressionThread(nullptr));
    EXPECT_FALSE(archive::StartCompressionThread(""));
    ASSERT_TRUE(archive::StartCompressionThread(root.path().c_str()));
    // The trailing "/" does not make it another directory, so a second thread is refused.
    EXPECT_FALSE(archive::StartCompressionThread((root.path() + "/").c_str()));
    // Wait for the thread's first pass; the test's timeout bounds this.
    while (!Exists(root / "20000101.zip") || Exists(root / "20000101")) {
      // The loop waits for the archive to appear and for the directory to vanish, since removal
      // comes after archiving and the first sign alone would be too early.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<ZipEntry> entries = ReadArchive(root / "20000101.zip");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "20000101/common-app.log");
  });
  EXPECT_TRUE(testsupport::ExitedCleanly(status));
}

}  // namespace
