// One cleaner pass over a log directory of 10,000 entries (100 date
// directories of 100 files each) that all stay: the cost a rotation pays.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "logcore/flags.h"
#include "logcore/log_cleaner.h"

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void BM_CleanerPass10000(benchmark::State& state) {
  char pattern[] = "/tmp/liblog-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  std::string root = pattern;
  for (int d = 0; d < 100; ++d) {
    char name[16];
    snprintf(name, sizeof(name), "2025%04d", d + 100);
    std::string dir = root + "/" + name;
    mkdir(dir.c_str(), 0755);
    for (int f = 0; f < 100; ++f) {
      std::string path = dir + "/common-app-" + std::to_string(f) + ".log";
      close(open(path.c_str(), O_WRONLY | O_CREAT, 0644));
    }
  }
  logcore::EnableLogCleaner(100000);  // nothing is overdue
  FLAGS_total_log_limit = 200;
  // The pass prints a line group per entry; keep the terminal out of it.
  fflush(stdout);
  int saved = dup(1);
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  for (auto _ : state) {
    logcore::RunLogCleaner(true, root + "/common-app-");
  }
  fflush(stdout);
  dup2(saved, 1);
  close(null_fd);
  close(saved);
  state.SetItemsProcessed(state.iterations() * 10000);
  nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}
BENCHMARK(BM_CleanerPass10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
