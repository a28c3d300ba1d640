// The log file's byte buffer with bytes the caller keeps until the next
// flush: whatever follows them (another append, a flush, a close), the
// file gets every byte once, in order, and never bytes the caller has since
// reused. The flush of a dying process writes kept bytes only on the
// thread that kept them.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/append_stream.h"
#include "support/test_support.h"

namespace {

using testsupport::ExitedCleanly;
using testsupport::ReadFile;
using testsupport::RunInChild;
using testsupport::TempDir;

// One step on the stream: append kept bytes (by thread kOwner), append
// copied bytes, flush, the flush of a dying process on the owner's thread
// or on another one, or close.
enum class Op { kKept, kCopied, kFlush, kFailureFlushOwn, kFailureFlushOther, kClose };
constexpr int kOwner = 7;
constexpr int kOther = 8;
struct Step {
  Op op;
  std::string bytes;  // for the appends
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::string file;  // what the file holds at the end
};

TEST(AppendStream, KeptBytesReachTheFileOnceAndInOrder) {
  const std::string block(5000, 'B');  // more than a 4 KB buffer
  const std::vector<Case> cases = {
      {"kept then flushed", {{Op::kKept, "one\n"}, {Op::kFlush, ""}}, "one\n"},
      {"kept then copied", {{Op::kKept, "a\n"}, {Op::kCopied, "b\n"}, {Op::kFlush, ""}}, "a\nb\n"},
      {"copied then kept", {{Op::kCopied, "a\n"}, {Op::kKept, "b\n"}, {Op::kFlush, ""}}, "a\nb\n"},
      {"kept twice", {{Op::kKept, "a\n"}, {Op::kKept, "b\n"}, {Op::kFlush, ""}}, "a\nb\n"},
      {"kept then closed", {{Op::kKept, "last\n"}, {Op::kClose, ""}}, "last\n"},
      {"kept, then more than the buffer",
       {{Op::kKept, "a\n"}, {Op::kCopied, block}, {Op::kFlush, ""}},
       "a\n" + block},
      {"kept, larger than the buffer", {{Op::kKept, block}, {Op::kFlush, ""}}, block},
      {"flushes in between",
       {{Op::kKept, "a\n"}, {Op::kFlush, ""}, {Op::kKept, "b\n"}, {Op::kFlush, ""}},
       "a\nb\n"},
      {"dying on the owner's thread", {{Op::kKept, "own\n"}, {Op::kFailureFlushOwn, ""}},
       "own\n"},
      // Another thread's kept line is left to that thread, which flushes it.
      {"dying on another thread",
       {{Op::kKept, "theirs\n"}, {Op::kFailureFlushOther, ""}, {Op::kFlush, ""}},
       "theirs\n"},
      {"dying with copied bytes only",
       {{Op::kCopied, "copied\n"}, {Op::kFailureFlushOther, ""}},
       "copied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string path = tmp / "file.log";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    platform::AppendStream stream;
    ASSERT_TRUE(stream.Attach(fd));
    // Kept bytes live in the caller's memory, which it reuses (fills with
    // '#') as soon as the stream no longer needs them: after the next
    // append, flush or close.
    std::vector<std::vector<char>> kept;
    auto reuse_kept = [&] {
      for (std::vector<char>& k : kept) memset(k.data(), '#', k.size());
      kept.clear();
    };
    for (const Step& step : c.steps) {
      switch (step.op) {
        case Op::kKept:
          kept.emplace_back(step.bytes.begin(), step.bytes.end());
          EXPECT_EQ(step.bytes.size(),
                    stream.AppendKept(kept.back().data(), kept.back().size(), kOwner));
          break;
        case Op::kCopied: {
          std::vector<char> copy(step.bytes.begin(), step.bytes.end());
          EXPECT_EQ(step.bytes.size(), stream.Append(copy.data(), copy.size()));
          memset(copy.data(), '#', copy.size());
          // Appending after kept bytes has taken them in.
          reuse_kept();
          break;
        }
        case Op::kFlush:
          EXPECT_TRUE(stream.Flush());
          EXPECT_EQ(0u, stream.buffered());
          reuse_kept();
          break;
        case Op::kFailureFlushOwn:
          EXPECT_TRUE(stream.FlushInFailure(kOwner));
          EXPECT_EQ(0u, stream.buffered());
          reuse_kept();
          break;
        case Op::kFailureFlushOther: {
          const size_t kept_before = kept.empty() ? 0 : stream.buffered();
          EXPECT_TRUE(stream.FlushInFailure(kOther));
          // Copied bytes are written; kept ones stay for their thread.
          EXPECT_EQ(kept_before, stream.buffered());
          // What reached the file so far: never the kept bytes.
          for (const std::vector<char>& k : kept) {
            EXPECT_EQ(std::string::npos,
                      ReadFile(path).find(std::string(k.begin(), k.end())));
          }
          break;
        }
        case Op::kClose:
          stream.Close();
          reuse_kept();
          break;
      }
    }
    stream.Close();
    EXPECT_EQ(c.file, ReadFile(path));
  }
}

// A write(2) that fails or takes only part of the bytes: the flush says
// so with the kernel's error in errno (the core stops writing on ENOSPC by
// it), drops what the file did not take, and the next flush has nothing to
// write. The file keeps what the kernel did take. Run in a child, which
// limits its file size to cut writes short.
TEST(AppendStream, AFailedOrCutWriteDropsTheRestAndSaysWhy) {
  TempDir tmp;
  const std::string cut_path = tmp / "cut.log";
  // The stream's buffer is the file system's block.
  struct stat st;
  ASSERT_EQ(0, stat(tmp.path().c_str(), &st));
  const size_t block = static_cast<size_t>(st.st_blksize);
  const std::string blocks(3 * block + 100, 'B');
  struct FailCase {
    const char* name;
    const char* path;  // opened for appending; null: a read-only descriptor
    bool kept;
    std::string bytes;
    size_t limit;  // the child's file size limit
    int error;
    std::string file;  // what a file at cut_path holds afterwards
  };
  const std::vector<FailCase> cases = {
      {"device full, kept line", "/dev/full", true, "a line\n", 40, ENOSPC, ""},
      {"device full, copied line", "/dev/full", false, "a line\n", 40, ENOSPC, ""},
      {"not open for writing", nullptr, true, "a line\n", 40, EBADF, ""},
      {"cut short, kept line", cut_path.c_str(), true, std::string(100, 'k'), 40, EFBIG,
       std::string(40, 'k')},
      {"cut short, copied line", cut_path.c_str(), false, std::string(100, 'c'), 40, EFBIG,
       std::string(40, 'c')},
      // The full buffer is written, then the whole blocks after it go
      // straight to the file, and that write is cut.
      {"cut short past the buffer", cut_path.c_str(), false, blocks, block + 40, EFBIG,
       blocks.substr(0, block + 40)},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(cut_path.c_str());
    const int status = RunInChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {c.limit, c.limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
      const int fd = c.path != nullptr
                         ? open(c.path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)
                         : open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) _exit(3);
      platform::AppendStream stream;
      if (!stream.Attach(fd)) _exit(4);
      errno = 0;
      const size_t taken = c.kept ? stream.AppendKept(c.bytes.data(), c.bytes.size(), kOwner)
                                  : stream.Append(c.bytes.data(), c.bytes.size());
      // A block past the buffer is written at once: its failure shows as
      // fewer bytes taken, a line that fits as a failed flush.
      const bool written = taken == c.bytes.size() && stream.Flush();
      const int error = errno;
      if (written) _exit(6);
      if (error != c.error) _exit(10 + error);
      if (stream.buffered() != 0) _exit(7);
      errno = 0;
      if (!stream.Flush() || errno != 0) _exit(8);  // nothing left to write
      _exit(0);
    });
    EXPECT_TRUE(ExitedCleanly(status)) << "child status " << status;
    if (c.path == cut_path.c_str()) {
      EXPECT_EQ(c.file, ReadFile(cut_path));
    }
  }
}

// A write(2) interrupted by a signal (a handler without SA_RESTART) is
// made again, from where it stopped: nothing is lost or written twice.
// The stream writes into a full pipe while signals arrive, and a reader
// drains the pipe only once they have.
void OnAlarm(int) {}

TEST(AppendStream, AnInterruptedWriteIsMadeAgain) {
  struct InterruptCase {
    const char* name;
    bool kept;
    size_t size;  // in blocks of the pipe's buffer, or bytes when small
    bool blocks;
  };
  const std::vector<InterruptCase> cases = {
      {"kept line", true, 120, false},
      {"copied line", false, 120, false},
      {"three blocks, written straight", false, 3, true},
  };
  for (const InterruptCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int status = RunInChild([&] {
      int fds[2];
      if (pipe(fds) != 0) _exit(2);
      struct sigaction action = {};
      action.sa_handler = OnAlarm;  // no SA_RESTART: a blocked write fails with EINTR
      sigemptyset(&action.sa_mask);
      if (sigaction(SIGALRM, &action, nullptr) != 0) _exit(3);
      // Fill the pipe, so that the stream's write blocks.
      const int flags = fcntl(fds[1], F_GETFL);
      fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
      std::string filler;
      for (;;) {
        const char chunk[512] = {};
        const ssize_t n = write(fds[1], chunk, sizeof(chunk));
        if (n <= 0) break;
        filler.append(chunk, static_cast<size_t>(n));
      }
      fcntl(fds[1], F_SETFL, flags);
      platform::AppendStream stream;
      if (!stream.Attach(fds[1])) _exit(4);
      const size_t blksize = stream.capacity();
      std::string bytes;
      const size_t size = c.blocks ? c.size * blksize : c.size;
      for (size_t i = 0; i < size; ++i) bytes += static_cast<char>('a' + i % 26);
      const pthread_t writer = pthread_self();
      std::string drained;
      std::thread reader([&] {
        // Signals while the write is blocked, then the drain.
        for (int i = 0; i < 10; ++i) {
          usleep(5000);
          pthread_kill(writer, SIGALRM);
        }
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) {
          drained.append(buf, static_cast<size_t>(n));
        }
      });
      const size_t taken = c.kept ? stream.AppendKept(bytes.data(), bytes.size(), kOwner)
                                  : stream.Append(bytes.data(), bytes.size());
      const bool flushed = taken == bytes.size() && stream.Flush();
      stream.Close();  // the reader then sees the end
      reader.join();
      if (!flushed) _exit(5);
      if (drained != filler + bytes) _exit(6);
      _exit(0);
    });
    EXPECT_TRUE(ExitedCleanly(status)) << "child status " << status;
  }
}

// The lock-free line's append: at the file's end whatever the descriptor's
// offset and whatever other descriptors of the file appended meanwhile, on
// a regular file opened for appending only; at the offset given once the
// descriptor has lost O_APPEND; an error comes back negated as from
// write(2).
TEST(AppendSystemCall, AppendsAtTheEndOfAnAppendingRegularFileOnly) {
  TempDir dir;
  const std::string path = dir.path() + "/log";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const int other = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_TRUE(platform::AppendsWhateverTheOffset(fd));
  EXPECT_EQ(platform::AppendSystemCall(fd, "one\n", 4, 0), 4);
  ASSERT_EQ(write(other, "two\n", 4), 4);
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(platform::AppendSystemCall(fd, "three\n", 6, 0), 6);
  EXPECT_EQ(ReadFile(path), "one\ntwo\nthree\n");

  // O_APPEND taken off behind the writer's back: the offset counts.
  ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_APPEND), 0);
  EXPECT_FALSE(platform::AppendsWhateverTheOffset(fd));
  EXPECT_EQ(platform::AppendSystemCall(fd, "four\n", 5, 14), 5);
  EXPECT_EQ(ReadFile(path), "one\ntwo\nthree\nfour\n");

  const int plain = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  EXPECT_FALSE(platform::AppendsWhateverTheOffset(plain));
  const int reading = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reading, 0);
  EXPECT_EQ(platform::AppendSystemCall(reading, "x", 1, 0), -EBADF);
  EXPECT_FALSE(platform::AppendsWhateverTheOffset(-1));
  EXPECT_EQ(ReadFile(path), "one\ntwo\nthree\nfour\n");

  // A pipe with O_APPEND cannot take a pwrite(2) (ESPIPE): not for it.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, O_APPEND), 0);
  EXPECT_FALSE(platform::AppendsWhateverTheOffset(ends[1]));
  EXPECT_EQ(platform::AppendSystemCall(ends[1], "x", 1, 0), -ESPIPE);
  close(ends[0]);
  close(ends[1]);
  close(reading);
  close(plain);
  close(other);
  close(fd);
}

}  // namespace
