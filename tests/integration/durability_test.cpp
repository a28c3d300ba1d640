// Crash durability: a writing process killed with SIGKILL at a random
// moment. Every line whose write call had returned must be on disk, and
// the only partial line allowed is the very last one written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "logcore/flags.h"
#include "logcore/utilities.h"
#include "support/stress_support.h"
#include "support/test_support.h"
#include "vostel/log.h"

namespace {

using testsupport::TempDir;

constexpr int kWriters = 4;

// Shared with the child: per writer, the highest sequence number whose
// write call has returned (-1 for none yet).
struct Progress {
  std::atomic<long> returned[kWriters];
  std::atomic<int> started;
};

[[noreturn]] void RunWritingChild(const std::string& root, Progress* progress) {
  logcore::PidHasChanged();
  if (vostelLogInit(root.c_str(), false) != 0) _exit(3);
  FLAGS_max_log_size = 1;  // rotations happen too, so a kill can land in one
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([t, progress] {
      const std::string writer = "k" + std::to_string(t);
      char text[256];
      progress->started.fetch_add(1);
      for (long seq = 0;; ++seq) {
        stress::FormatLine(text, sizeof(text), writer, seq);
        const int rc = seq % 2 == 0 ? vostelLogPrint(0, 5, "st", "%s", text)
                                    : vostelLogWrite(0, 6, "st", text);
        if (rc != 0) _exit(4);
        progress->returned[t].store(seq);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  _exit(0);
}

TEST(Durability, KilledWriterKeepsEveryReturnedLine) {
  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_ms(20, 400);
  SCOPED_TRACE("seed " + std::to_string(seed));

  for (int round = 0; round < 6; ++round) {
    TempDir tmp;
    void* shared = mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, shared);
    Progress* progress = new (shared) Progress;
    for (auto& r : progress->returned) r.store(-1);
    progress->started.store(0);

    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunWritingChild(tmp.path(), progress);

    while (progress->started.load() < kWriters) usleep(1000);
    const int delay = delay_ms(random);
    usleep(static_cast<useconds_t>(delay) * 1000);
    ASSERT_EQ(0, kill(child, SIGKILL));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    const stress::ScanResult scan = stress::Scan(tmp.path());
    long total = 0;
    for (int t = 0; t < kWriters; ++t) {
      const std::string writer = "k" + std::to_string(t);
      const long returned = progress->returned[t].load();
      auto it = scan.seqs.find(writer);
      const std::vector<long> none;
      const std::vector<long>& seqs = it == scan.seqs.end() ? none : it->second;
      // The lines on disk are the writer's first ones, without a gap, and
      // reach at least the last one whose call returned.
      EXPECT_GE(static_cast<long>(seqs.size()), returned + 1)
          << writer << " after " << delay << " ms";
      for (size_t i = 0; i < seqs.size(); ++i) {
        if (seqs[i] != static_cast<long>(i)) {
          ADD_FAILURE() << writer << ": line " << i << " is seq " << seqs[i];
          break;
        }
      }
      total += static_cast<long>(seqs.size());
    }
    EXPECT_LE(scan.torn.size(), 1u);
    for (const stress::Torn& torn : scan.torn) {
      EXPECT_TRUE(torn.at_end) << "partial line inside " << torn.file << ": " << torn.text;
    }
    printf("durability: killed after %d ms, %ld lines in %zu files, %zu partial\n", delay,
           total, scan.files, scan.torn.size());
    munmap(shared, sizeof(Progress));
  }
}

}  // namespace
