// The platform's system-call wrappers: each fails when its kind of call is
// armed and is the plain call otherwise; the directory test never follows
// a link; the listing leaves out "." and ".."; the lock query sees locks.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "testing/fault_injection.h"
#include "platform/file_lock.h"
#include "platform/file_ops.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "support/test_support.h"

namespace {

using platform::FileOp;
using testsupport::TempDir;
using testsupport::WriteFile;

// Each row pairs a wrapper with the fault kind that must make it fail, so one loop can check them
// all. The call reduces its outcome to a bool, because the wrappers signal success differently: a
// descriptor, a pointer, a byte count or 0.
struct WrapperCase {
  const char* name;
  FileOp op;
  // Makes the call once; true when it succeeded.
  std::function<bool(const TempDir&)> call;
};

// The test runs each call three times in the same directory, so a row must clean up whatever would
// make its next run fail.
std::vector<WrapperCase> Cases() {
  // The rows capture this by copy, since their lambdas are called after this function has
  // returned; a reference would dangle.
  auto file_of = [](const TempDir& dir) { return dir / "file"; };
  return {
      {"Open", FileOp::kOpen,
       [=](const TempDir& d) {
         int fd = platform::Open(file_of(d).c_str(), O_RDONLY | O_CLOEXEC);
         // Closing -1 would set errno to EBADF and hide the armed error that the test reads next.
         if (fd >= 0) close(fd);
         return fd >= 0;
       }},
      {"OpenFileStream", FileOp::kOpen,
       [=](const TempDir& d) {
         FILE* f = platform::OpenFileStream(file_of(d).c_str(), "rbe");
         if (f != nullptr) fclose(f);
         return f != nullptr;
       }},
      {"Read", FileOp::kRead,
       [=](const TempDir& d) {
         // Setup uses the plain open, so a failure can only come from the wrapper under test.
         int fd = open(file_of(d).c_str(), O_RDONLY | O_CLOEXEC);
         char c;
         // The test file is not empty, so an unarmed read of one byte returns 1; at the end of a
         // file it would return 0.
         const bool ok = platform::Read(fd, &c, 1) == 1;
         close(fd);
         return ok;
       }},
      {"Write", FileOp::kDescriptorWrite,
       [=](const TempDir& d) {
         int fd = open(file_of(d).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         const bool ok = platform::Write(fd, "x", 1) == 1;
         close(fd);
         return ok;
       }},
      {"Fstat", FileOp::kStat,
       [=](const TempDir& d) {
         int fd = open(file_of(d).c_str(), O_RDONLY | O_CLOEXEC);
         struct stat st;
         const bool ok = platform::Fstat(fd, &st) == 0;
         close(fd);
         return ok;
       }},
      {"Lstat", FileOp::kStat,
       [=](const TempDir& d) {
         struct stat st;
         return platform::Lstat(file_of(d).c_str(), &st) == 0;
       }},
      {"Fcntl", FileOp::kFcntl,
       [=](const TempDir& d) {
         int fd = open(file_of(d).c_str(), O_RDONLY | O_CLOEXEC);
         // The descriptor was opened with O_CLOEXEC, so F_GETFD gives FD_CLOEXEC, which shows that
         // the real result is passed through.
         const bool ok = platform::Fcntl(fd, F_GETFD) == FD_CLOEXEC;
         close(fd);
         return ok;
       }},
      {"Access", FileOp::kAccess,
       [=](const TempDir& d) { return platform::Access(file_of(d).c_str(), R_OK) == 0; }},
      {"RealPath", FileOp::kRealPath,
       [=](const TempDir& d) {
         char real[PATH_MAX];
         return platform::RealPath(file_of(d).c_str(), real) != nullptr;
       }},
      {"Symlink", FileOp::kLink,
       [](const TempDir& d) {
         // The first run leaves a link behind; without this removal a later run would fail with
         // EEXIST. When there is no link, the failed unlink does no harm.
         unlink((d / "link").c_str());
         return platform::Symlink("file", (d / "link").c_str()) == 0;
       }},
      {"OpenDirectory", FileOp::kListDirectory,
       [](const TempDir& d) {
         DIR* dir = platform::OpenDirectory(d.path().c_str());
         if (dir != nullptr) platform::CloseDirectory(dir);
         return dir != nullptr;
       }},
      {"DirectoryListing", FileOp::kListDirectory,
       [](const TempDir& d) {
         platform::DirectoryListing listing(d.path().c_str());
         // Next returns null at the end and on a failure alike, so only is_open and failed, asked
         // after the loop, tell the two apart.
         while (listing.Next() != nullptr) {
         }
         return listing.is_open() && !listing.failed();
       }},
      {"Flock", FileOp::kLock,
       [=](const TempDir& d) {
         int fd = open(file_of(d).c_str(), O_RDONLY | O_CLOEXEC);
         // Closing the descriptor drops the lock, so the next run can take it again; LOCK_NB makes
         // a conflict fail instead of hanging the test.
         const bool ok = platform::Flock(fd, LOCK_EX | LOCK_NB) == 0;
         close(fd);
         return ok;
       }},
      {"LockWholeFileForWriting", FileOp::kLock,
       [=](const TempDir& d) {
         int fd = open(file_of(d).c_str(), O_WRONLY | O_CLOEXEC);
         const bool ok = platform::LockWholeFileForWriting(fd) == 0;
         close(fd);
         return ok;
       }},
      {"Uname", FileOp::kUname,
       [](const TempDir&) {
         struct utsname name;
         return platform::Uname(&name) == 0;
       }},
      {"Socket", FileOp::kConnect,
       [](const TempDir&) {
         int fd = platform::Socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
         if (fd >= 0) close(fd);
         return fd >= 0;
       }},
  };
}

// Armed, a call fails with the armed error and is counted; the next call
// of the kind, and a call of any other kind meanwhile, is the plain call.
TEST(SystemWrappersTest, EachFailsOnceWhenItsKindIsArmed) {
  for (const WrapperCase& c : Cases()) {
    TempDir dir;
    WriteFile(dir / "file", "content\n");
    // Any kind but the row's own will do: kUname in general, and kOpen for the Uname row.
    const FileOp other = c.op == FileOp::kUname ? FileOp::kOpen : FileOp::kUname;
    platform::InjectFault(other, 1, EIO);
    EXPECT_TRUE(c.call(dir)) << c.name << " fails on another kind";
    // The fault of the other kind was not taken, so it is cleared before the row's own kind is
    // armed.
    platform::ClearInjectedFaults();
    platform::InjectFault(c.op, 1, ENOSPC);
    // Cleared so that an ENOSPC seen below must come from this call.
    errno = 0;
    EXPECT_FALSE(c.call(dir)) << c.name;
    EXPECT_EQ(errno, ENOSPC) << c.name;
    EXPECT_EQ(platform::InjectedFaultsTaken(), 1) << c.name;
    EXPECT_TRUE(c.call(dir)) << c.name << " after the failure";
    platform::ClearInjectedFaults();
  }
}

// An injected close failure still releases the descriptor.
TEST(SystemWrappersTest, FailedCloseReleasesTheDescriptor) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  int fd = open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  platform::InjectFault(FileOp::kClose, 1, EIO);
  EXPECT_EQ(platform::Close(fd), -1);
  EXPECT_EQ(errno, EIO);
  platform::ClearInjectedFaults();
  // Nothing may open a descriptor between the close and this check: it could be given the same
  // number, and F_GETFD would then succeed.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(DirectoryTest, IsDirectoryNeverFollowsALink) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub", (dir / "to-sub").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir / "dangling").c_str()), 0);
  // "to-sub" is the telling case: its target is a directory, so a test that followed links would
  // answer true.
  const struct {
    const char* name;
    bool directory;
  } cases[] = {{"sub", true},      {"file", false},     {"to-sub", false},
               {"dangling", false}, {"missing", false}, {"sub/", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::IsDirectory((dir / c.name).c_str()), c.directory) << c.name;
  }
}

TEST(DirectoryTest, ListingLeavesOutDotsAndReportsFailures) {
  TempDir dir;
  WriteFile(dir / "a", "");
  ASSERT_EQ(mkdir((dir / "b").c_str(), 0755), 0);
  // The names are copied into strings because they are compared after the listing is destroyed.
  std::vector<std::string> names;
  {
    platform::DirectoryListing listing(dir.path().c_str());
    ASSERT_TRUE(listing.is_open());
    while (const char* name = listing.Next()) names.push_back(name);
    EXPECT_FALSE(listing.failed());
  }
  // Directory order is unspecified, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

  platform::DirectoryListing missing((dir / "none").c_str());
  EXPECT_FALSE(missing.is_open());
  // Next may be called on a listing that did not open, and simply reports the end.
  EXPECT_EQ(missing.Next(), nullptr);

  // A read that fails part way ends the listing and says so.
  platform::DirectoryListing broken(dir.path().c_str());
  // Armed only once the listing exists, because opening a directory counts as kListDirectory too
  // and could take the fault in place of the read.
  platform::InjectFault(FileOp::kListDirectory, 1, EIO);
  EXPECT_EQ(broken.Next(), nullptr);
  EXPECT_TRUE(broken.failed());
  platform::ClearInjectedFaults();
}

// The query goes by open file description, so it sees a lock this process
// holds through another descriptor, and no lock once that is gone.
TEST(FileLockTest, QuerySeesRecordLocksOfThisProcess) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  int query_fd = open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(query_fd, 0);
  EXPECT_FALSE(platform::WholeFileLocked(query_fd));
  int writer = open((dir / "file").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(platform::LockWholeFileForWriting(writer), 0);
  EXPECT_TRUE(platform::WholeFileLocked(query_fd));
  // A query that cannot be made answers "not locked", as the callers rely on.
  platform::InjectFault(FileOp::kLock, 1, EIO);
  // The writer still holds its lock here, so the answer changes from true to false only because of
  // the fault.
  EXPECT_FALSE(platform::WholeFileLocked(query_fd));
  platform::ClearInjectedFaults();
  // Closing the descriptor is what releases the lock; there is no explicit unlock.
  close(writer);
  EXPECT_FALSE(platform::WholeFileLocked(query_fd));
  close(query_fd);
}

}  // namespace
