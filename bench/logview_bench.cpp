// How fast logview reads a large log directory, and how much memory it
// needs. The directory (1 GiB of log text by default, LOGVIEW_BENCH_MB to
// change it) is generated once in a temporary directory: nine past days in
// zip archives, as the compression thread leaves them, and today in its date
// directory. Four processes write at once, each rotating at 10 MiB.
//
// Each run executes the installed-style program (not an in-process call), so
// the peak resident size that wait4 reports is the viewer's alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDays = 10;
constexpr int kProcesses = 4;
constexpr uint64_t kFileLimit = 10ull << 20;

uint64_t TotalBytes() {
  const char* mb = std::getenv("LOGVIEW_BENCH_MB");
  return (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 1024ull) << 20;
}

struct Dataset {
  std::string root;
  uint64_t bytes = 0;  // uncompressed log text
};

// Writes to a zip entry or a file; starts a new one at each rotation.
class DayWriter {
 public:
  DayWriter(const std::string& root, const std::string& date, bool archive)
      : root_(root), date_(date) {
    if (archive) {
      zip_ = zipOpen64((root + "/" + date + ".zip").c_str(), 0);
    } else {
      mkdir((root + "/" + date).c_str(), 0755);
    }
  }
  ~DayWriter() {
    if (zip_ != nullptr) zipClose(zip_, nullptr);
  }

  // Keeps one entry open at a time in an archive, so lines are buffered per
  // process and written out file by file.
  void Append(int process, const std::string& line) {
    std::string& buf = pending_[process];
    buf += line;
    if (buf.size() >= kFileLimit) Rotate(process);
  }
  void Finish() {
    for (int p = 0; p < kProcesses; ++p)
      if (!pending_[p].empty()) Rotate(p);
  }

 private:
  void Rotate(int process) {
    char name[128];
    std::snprintf(name, sizeof name, "%s/common-bench-%s-%06d.%d.log", date_.c_str(),
                  date_.c_str(), sequence_++, 1000 + process);
    std::string& buf = pending_[process];
    if (zip_ != nullptr) {
      zip_fileinfo info{};
      zipOpenNewFileInZip(zip_, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9);
      zipWriteInFileInZip(zip_, buf.data(), static_cast<unsigned>(buf.size()));
      zipCloseFileInZip(zip_);
    } else {
      FILE* f = std::fopen((root_ + "/" + name).c_str(), "w");
      std::fwrite(buf.data(), 1, buf.size(), f);
      std::fclose(f);
    }
    buf.clear();
  }
  std::string root_, date_;
  zipFile zip_ = nullptr;
  std::string pending_[kProcesses];
  int sequence_ = 0;
};

void WriteDay(const std::string& root, int day, uint64_t bytes, bool archive) {
  char date[32];
  std::snprintf(date, sizeof date, "202503%02d", day + 1);
  DayWriter writer(root, date, archive);
  static const char* const kSev[] = {"INFO", "INFO", "INFO", "WARN", "ERROR"};
  static const char* const kTags[] = {"net", "ui", "db", "sync"};
  uint64_t written = 0;
  char line[256];
  for (uint64_t i = 0; written < bytes; ++i) {
    int p = static_cast<int>(i % kProcesses);
    uint64_t micros = i * 60000;  // about 1.4 million lines a day
    int n = std::snprintf(line, sizeof line,
                          "2025-03-%02d %02d:%02d:%02d.%06d %s [%d:%d] [%s] request %llu took %llu "
                          "ms on connection %llu\n",
                          day + 1, static_cast<int>(micros / 3600000000ull % 24),
                          static_cast<int>(micros / 60000000 % 60),
                          static_cast<int>(micros / 1000000 % 60), static_cast<int>(micros % 1000000),
                          kSev[i % 5], 1000 + p, 2000 + static_cast<int>(i % 7), kTags[i % 4],
                          static_cast<unsigned long long>(i), static_cast<unsigned long long>(i % 977),
                          static_cast<unsigned long long>(i % 31));
    writer.Append(p, std::string(line, static_cast<size_t>(n)));
    written += static_cast<uint64_t>(n);
  }
  writer.Finish();
}

bool generated = false;

const Dataset& GetDataset() {
  static Dataset data = [] {
    generated = true;
    Dataset d;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/logview-bench-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    d.root = mkdtemp(buf.data());
    d.bytes = TotalBytes();
    // Generated in a child process, so this process stays small: a spawned
    // viewer's peak resident size includes the pages of the process that
    // spawned it, up to its exec.
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<std::thread> writers;
      for (int day = 0; day < kDays; ++day)
        writers.emplace_back(WriteDay, d.root, day, d.bytes / kDays, day + 1 < kDays);
      for (auto& t : writers) t.join();
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return d;
  }();
  return data;
}

// Runs the program with its output sent to /dev/null; returns its peak
// resident size in KiB, or -1 when it failed.
long RunViewer(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = LOGVIEW_PROGRAM;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

void Report(benchmark::State& state, const std::vector<std::string>& args, uint64_t bytes) {
  long peak = 0;
  for (auto _ : state) {
    long rss = RunViewer(args);
    if (rss < 0) {
      state.SkipWithError("logview failed");
      return;
    }
    peak = std::max(peak, rss);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}

// Every line, merged and printed.
void BM_PrintEverything(benchmark::State& state) {
  const Dataset& d = GetDataset();
  Report(state, {"--color=never", d.root}, d.bytes);
}

// The same as JSON Lines, for a collector; the target is at least half the
// text output's speed.
void BM_PrintEverythingJson(benchmark::State& state) {
  const Dataset& d = GetDataset();
  Report(state, {"--format=json", d.root}, d.bytes);
}

// The support engineer's question over the whole directory: one process, WARN
// and above. Everything is still read; little is printed.
void BM_OneProcessWarnAndAbove(benchmark::State& state) {
  const Dataset& d = GetDataset();
  Report(state, {"--pid", "1001", "--level", "WARN", d.root}, d.bytes);
}

// A quarter of the days: peak memory should not differ from the whole set.
void BM_PrintQuarter(benchmark::State& state) {
  const Dataset& d = GetDataset();
  std::vector<std::string> args = {"--color=never"};
  for (int day = 0; day < kDays / 4; ++day) {
    char name[32];
    std::snprintf(name, sizeof name, "/202503%02d.zip", day + 1);
    args.push_back(d.root + name);
  }
  Report(state, args, d.bytes / kDays * (kDays / 4));
}

BENCHMARK(BM_PrintQuarter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PrintEverything)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PrintEverythingJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_OneProcessWarnAndAbove)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (generated) std::filesystem::remove_all(GetDataset().root);
  return 0;
}
