// The log file's byte buffer with bytes the caller keeps until the next
// flush: whatever follows them (another append, a flush, a close), the
// file gets every byte once, in order, and never bytes the caller has since
// reused. The flush of a dying process writes kept bytes only on the
// thread that kept them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/append_stream.h"
#include "support/test_support.h"

namespace {

using testsupport::ReadFile;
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

}  // namespace
