// A disk that fills up under the log root, then gets space back: a small
// tmpfs mounted for the test (root only; otherwise skipped). Lines that
// found no space may be lost, but no file may hold a partial line except
// at its end, and once space is back the lines must land again.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "logcore/flags.h"
#include "logcore/utilities.h"
#include "support/stress_support.h"
#include "support/test_support.h"
#include "vostel/log.h"

namespace {

using testsupport::ExitedCleanly;
using testsupport::ListDir;
using testsupport::RunInChild;
using testsupport::TempDir;
using testsupport::WriteFile;

// A tmpfs of a few hundred kilobytes at <tmp>/disk, unmounted again at the
// end of the test.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& dir) : dir_(dir) {
    mkdir(dir_.c_str(), 0755);
    if (geteuid() != 0) {
      reason_ = "needs root to mount a tmpfs";
    } else if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=384k,mode=0755") != 0) {
      reason_ = std::string("cannot mount a tmpfs: ") + strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string reason_;
};

void WriteBatch(const std::string& writer, long count, int* refused) {
  char text[256];
  for (long seq = 0; seq < count; ++seq) {
    stress::FormatLine(text, sizeof(text), writer, seq);
    if (vostelLogWrite(0, 5, "st", text) != 0) ++*refused;
  }
}

void RunDiskFills(bool stop_if_full) {
  TempDir tmp;
  SmallDisk disk(tmp / "disk");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  const std::string root = tmp / "disk/logs";
  // Room that the test gives back once the disk is full.
  WriteFile(tmp / "disk/ballast", std::string(128 * 1024, 'b'));

  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    logcore::PidHasChanged();
    ASSERT_EQ(0, vostelLogInit(root.c_str(), false));
    FLAGS_stop_logging_if_full_disk = stop_if_full;
    FLAGS_logbufsecs = 0;  // a stopped disk is tried again at the next line
    int refused = 0;
    WriteBatch("full", 6000, &refused);  // about 700 KB: far more than fits
    ASSERT_EQ(0, unlink((tmp / "disk/ballast").c_str()));
    WriteBatch("after", 200, &refused);
    EXPECT_EQ(0, refused);  // the file backend reports nothing to the caller
    vostelLogClose();
  })));

  const stress::ScanResult scan = stress::Scan(root);
  for (const stress::Torn& torn : scan.torn) {
    EXPECT_TRUE(torn.at_end) << "partial line inside " << torn.file << ": " << torn.text;
  }
  // Lines of the full disk: lost ones are allowed, but what is there is
  // each writer's lines in order, each once.
  for (const auto& [writer, seqs] : scan.seqs) {
    for (size_t i = 1; i < seqs.size(); ++i) {
      ASSERT_LT(seqs[i - 1], seqs[i]) << writer << " out of order or repeated";
    }
  }
  auto full = scan.seqs.find("full");
  ASSERT_NE(full, scan.seqs.end());
  EXPECT_LT(full->second.size(), 6000u) << "the disk never filled";
  // With space back, the later lines land (the stop flag may drop the one
  // line whose write notices that space is back).
  auto after = scan.seqs.find("after");
  ASSERT_NE(after, scan.seqs.end()) << "no line written after space came back";
  EXPECT_GE(after->second.size(), stop_if_full ? 199u : 200u);
  EXPECT_EQ(199, after->second.back());
  printf("disk full (stop flag %d): %zu of 6000 lines fitted, %zu of 200 after space came "
         "back, %zu partial line(s)\n",
         stop_if_full, full->second.size(), after->second.size(), scan.torn.size());
  // Nothing but the log root on the disk.
  EXPECT_EQ(std::vector<std::string>{"logs"}, ListDir(tmp / "disk"));
}

TEST(FaultDiskFull, WithoutStopFlag) { RunDiskFills(false); }

TEST(FaultDiskFull, WithStopFlag) { RunDiskFills(true); }

}  // namespace
