// Load through the front end: many threads writing at once through both
// entry points while small files force rotation after rotation; every line
// must come out exactly once, intact and in its writer's order.
#include <gtest/gtest.h>

#include <atomic>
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

constexpr int kThreads = 16;

// Half of each writer's lines go through vostelLogPrint (the level lock),
// half straight through vostelLogWrite, interleaved.
void WriteLines(const std::string& writer, long lines, std::atomic<int>* failures) {
  char text[256];
  for (long seq = 0; seq < lines; ++seq) {
    stress::FormatLine(text, sizeof(text), writer, seq);
    const int rc = seq % 2 == 0 ? vostelLogPrint(0, 5, "st", "%s", text)
                                : vostelLogWrite(0, 6, "st", text);
    if (rc != 0) failures->fetch_add(1);
  }
}

TEST(StressThreads, EveryLineOnceInOrderAcrossRotations) {
  TempDir tmp;
  const long lines = stress::LinesPerWriter(100000);
  EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
    logcore::PidHasChanged();
    ASSERT_EQ(0, vostelLogInit(tmp.path().c_str(), false));
    // The backend sets 10 MB; 1 MB files rotate many times in this run.
    FLAGS_max_log_size = 1;
    FLAGS_total_log_limit = 2000;  // keep the cleaner from taking lines we count

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back(WriteLines, "t" + std::to_string(t), lines, &failures);
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
    vostelLogClose();

    const stress::ScanResult scan = stress::Scan(tmp.path());
    std::map<std::string, long> expected;
    for (int t = 0; t < kThreads; ++t) expected["t" + std::to_string(t)] = lines;
    stress::ExpectExactlyOnceInOrder(scan, expected);
    EXPECT_GE(scan.files, 2u) << "no rotation happened";
    printf("stress: %d threads x %ld lines = %zu lines in %zu files\n", kThreads, lines,
           scan.lines, scan.files);
  })));
}

}  // namespace
