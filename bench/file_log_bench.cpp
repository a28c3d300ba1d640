// Lines through vostelLogPrint with the default backend: throughput and
// heap allocations per line, for one and several threads.
//
// Every allocation of the process goes through the malloc below, which
// counts per thread and hands over to the C library's allocator.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "vostel/log.h"

#include "alloc_counter.h"

namespace {

std::string gLogDir;

void BM_LogPrint(benchmark::State& state) {
  // The thread's first line sets up what every later line reuses.
  vostelLogPrint(0, VOSTEL_LOG_INFO, "bench", "warm-up line of thread %d", state.thread_index());
  const unsigned long long before = tAllocations;
  long long line = 0;
  for (auto _ : state) {
    vostelLogPrint(0, VOSTEL_LOG_INFO, "bench", "line %lld of thread %d with a typical payload",
                   line++, state.thread_index());
  }
  const unsigned long long allocations = tAllocations - before;
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_line"] = benchmark::Counter(
      static_cast<double>(allocations) / static_cast<double>(state.iterations()),
      benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_LogPrint)->Threads(1)->Threads(4)->UseRealTime();

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/liblog-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  gLogDir = dir;
  // The library's own set-up lines go to standard output; keep the report
  // readable by sending them to standard error.
  fflush(stdout);
  const int saved_stdout = dup(1);
  dup2(2, 1);
  vostelLogInit(gLogDir.c_str(), false);
  fflush(stdout);
  dup2(saved_stdout, 1);
  close(saved_stdout);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  vostelLogClose();
  nftw(gLogDir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
