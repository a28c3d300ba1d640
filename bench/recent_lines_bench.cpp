// What a line costs with the recent-lines ring, in instructions: run under
// callgrind by bench/recent_lines_instructions.sh, which subtracts a run of
// N lines from one of 2N, so set-up and exit cancel out.
//
// Usage: recent_lines_bench <log root> <off|on> <below|above> <threads> <lines per thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "vostel/log.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s ROOT off|on below|above THREADS LINES\n", argv[0]);
    return 2;
  }
  const bool on = std::strcmp(argv[2], "on") == 0;
  const int prio = std::strcmp(argv[3], "below") == 0 ? VOSTEL_LOG_DEBUG : VOSTEL_LOG_INFO;
  const int threads = std::atoi(argv[4]);
  const long lines = std::atol(argv[5]);
  if (vostelLogInit(argv[1], false) != 0) return 1;
#ifndef RECENT_LINES_BASELINE
  if (on && vostelLogKeepRecent(256 * 1024, VOSTEL_LOG_DEBUG) != 0) return 1;
#else
  // A tree from before the ring (BASELINE=<revision> in the script).
  if (on) return 1;
#endif
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([=] {
      for (long i = 0; i < lines; ++i)
        vostelLogPrint(VOSTEL_LOG_ID_MAIN, prio, "bench", "request %ld done in %d ms", i, 42);
    });
  }
  for (std::thread& w : writers) w.join();
  return 0;
}
