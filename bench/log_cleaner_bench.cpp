// A cleaner pass and a re-arrangement walk over log directories of 1,000
// and 10,000 entries, to show how the cost a rotation pays grows with the
// number of entries (items/s staying flat means linear growth).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/config/core_state.h"
#include "logcore/flags.h"
#include "logcore/log_cleaner.h"
#include "logcore/log_rearrange.h"

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

std::string MakeRoot() {
  char pattern[] = "/tmp/liblog-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  return pattern;
}

void Touch(const std::string& path) { close(open(path.c_str(), O_WRONLY | O_CREAT, 0644)); }

// Both passes print lines per entry; keep the terminal out of the timing.
class QuietStdout {
 public:
  QuietStdout() {
    fflush(stdout);
    saved_ = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
  }
  ~QuietStdout() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

// entries files in date directories of 100 files each, all recent enough
// and small enough to stay.
void BM_CleanerPass(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const std::string root = MakeRoot();
  for (int d = 0; d < entries / 100; ++d) {
    char name[16];
    snprintf(name, sizeof(name), "2025%02d%02d", d / 28 + 1, d % 28 + 1);  // real days only
    const std::string dir = root + "/" + name;
    mkdir(dir.c_str(), 0755);
    for (int f = 0; f < 100; ++f) Touch(dir + "/common-app-" + std::to_string(f) + ".log");
  }
  logcore::EnableLogCleaner(100000);  // nothing is overdue
  FLAGS_total_log_limit = 200;
  {
    QuietStdout quiet;
    for (auto _ : state) logcore::RunLogCleaner(true, root + "/common-app-");
  }
  state.SetItemsProcessed(state.iterations() * entries);
  nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}
BENCHMARK(BM_CleanerPass)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// entries files of this program left directly in the log directory by a
// process that still runs (pid 1, read after the name's last '.'): the walk
// looks at every one and moves none, so every iteration walks the same
// directory.
void BM_RearrangeWalk(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const std::string root = MakeRoot();
  logcore::gCommonFilePrefix = "common-app-";
  logcore::gTraceFilePrefix = "trace-app-";
  for (int f = 0; f < entries; ++f) {
    char name[96];
    snprintf(name, sizeof(name), "common-app-202503%02d-%06d.1", f % 28 + 1, f);
    Touch(root + "/" + name);
  }
  {
    QuietStdout quiet;
    for (auto _ : state) logcore::re_arrange_log_file(root, 0);
  }
  state.SetItemsProcessed(state.iterations() * entries);
  nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}
BENCHMARK(BM_RearrangeWalk)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
