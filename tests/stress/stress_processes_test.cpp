// Load across processes: several processes sharing one log root, and a
// process that forks while its other threads write. Every line of every
// process must come out exactly once, intact and in its writer's order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "logcore/flags.h"
#include "logcore/utilities.h"
#include "support/stress_support.h"
#include "support/test_support.h"
#include "vostel/log.h"

namespace {

using testsupport::ExitedCleanly;
using testsupport::RunInChild;
using testsupport::TempDir;

void WriteLines(const std::string& writer, long lines, std::atomic<long>* written,
                std::atomic<int>* failures) {
  char text[256];
  for (long seq = 0; seq < lines; ++seq) {
    stress::FormatLine(text, sizeof(text), writer, seq);
    const int rc = seq % 2 == 0 ? vostelLogPrint(0, 5, "st", "%s", text)
                                : vostelLogWrite(0, 6, "st", text);
    if (rc != 0) failures->fetch_add(1);
    written->fetch_add(1, std::memory_order_relaxed);
  }
}

void SetUpLogging(const std::string& root) {
  logcore::PidHasChanged();
  ASSERT_EQ(0, vostelLogInit(root.c_str(), false));
  FLAGS_max_log_size = 1;
  FLAGS_total_log_limit = 2000;
}

// Runs threads writers named <name>0, <name>1, ... of lines each.
void RunWriters(const std::string& name, int threads, long lines,
                std::atomic<long>* written) {
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back(WriteLines, name + std::to_string(t), lines, written, &failures);
  }
  for (std::thread& thread : pool) thread.join();
  EXPECT_EQ(0, failures.load()) << name;
}

TEST(StressProcesses, EightProcessesShareOneLogRoot) {
  TempDir tmp;
  constexpr int kProcesses = 8;
  constexpr int kThreadsEach = 2;
  const long lines = stress::LinesPerWriter(100000);
  std::vector<std::function<void()>> bodies;
  for (int p = 0; p < kProcesses; ++p) {
    bodies.push_back([&, p] {
      SetUpLogging(tmp.path());
      std::atomic<long> written{0};
      RunWriters("p" + std::to_string(p) + "t", kThreadsEach, lines, &written);
      vostelLogClose();
    });
  }
  for (int status : stress::RunChildrenAtOnce(bodies)) EXPECT_TRUE(ExitedCleanly(status));

  const stress::ScanResult scan = stress::Scan(tmp.path());
  std::map<std::string, long> expected;
  for (int p = 0; p < kProcesses; ++p) {
    for (int t = 0; t < kThreadsEach; ++t) {
      expected["p" + std::to_string(p) + "t" + std::to_string(t)] = lines;
    }
  }
  stress::ExpectExactlyOnceInOrder(scan, expected);
  EXPECT_GE(scan.files, static_cast<size_t>(kProcesses));
  printf("stress: %d processes x %d threads x %ld lines = %zu lines in %zu files\n",
         kProcesses, kThreadsEach, lines, scan.lines, scan.files);
}

TEST(StressProcesses, ChildrenForkedWhileOtherThreadsWrite) {
  TempDir tmp;
  constexpr int kWriters = 8;
  constexpr int kForks = 8;
  const long lines = stress::LinesPerWriter(100000);
  const long child_lines = std::min(lines, 2000L);
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    SetUpLogging(tmp.path());
    std::atomic<long> written{0};
    std::thread writers(RunWriters, "w", kWriters, lines, &written);

    // Fork at even steps through the run, each time from a process whose
    // other threads are in the middle of writing.
    std::vector<pid_t> children;
    const long total = kWriters * lines;
    for (int k = 0; k < kForks; ++k) {
      while (written.load(std::memory_order_relaxed) < total * (k + 1) / (kForks + 1)) {
        std::this_thread::yield();
      }
      fflush(nullptr);
      pid_t pid = fork();
      if (pid == 0) {
        // Only this thread lives on in the child; it writes its own lines,
        // which go to a file of its own pid. (It starts no threads: the
        // thread sanitizer does not support that after such a fork.)
        std::atomic<long> child_written{0};
        std::atomic<int> failures{0};
        WriteLines("f" + std::to_string(k), child_lines, &child_written, &failures);
        EXPECT_EQ(0, failures.load());
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      }
      ASSERT_GT(pid, 0);
      children.push_back(pid);
    }
    writers.join();
    for (size_t k = 0; k < children.size(); ++k) {
      // A child that is still running after a minute hangs on something it
      // inherited from the writing threads.
      const int status = testsupport::WaitWithGuard(children[k], 60);
      EXPECT_TRUE(ExitedCleanly(status)) << "forked child " << k << " status " << status;
    }
    vostelLogClose();

    const stress::ScanResult scan = stress::Scan(tmp.path());
    std::map<std::string, long> expected;
    for (int t = 0; t < kWriters; ++t) expected["w" + std::to_string(t)] = lines;
    for (int k = 0; k < kForks; ++k) expected["f" + std::to_string(k)] = child_lines;
    stress::ExpectExactlyOnceInOrder(scan, expected);
    printf("stress: %d threads x %ld lines, %d forked children x %ld lines = %zu "
           "lines in %zu files\n",
           kWriters, lines, kForks, child_lines, scan.lines, scan.files);
  })));
}

}  // namespace
