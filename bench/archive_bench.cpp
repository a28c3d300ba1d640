// compressDir on 20 MB of log text, beside zlib's own level-9 deflate of the
// same bytes (the difference is what the zip glue costs), and on a 100 MB
// day of files at the rotation size, run in a fresh process so that its
// peak resident memory can be read on its own.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vostel/archive.h"

namespace {

constexpr size_t kFileBytes = 1u << 20;  // 20 files of 1 MB: 20 MB
constexpr int kFiles = 20;
// A 100 MB day of three processes: files that rotated at the file log's
// 10 MB and each process's last, shorter one (sizes in MB).
constexpr int kDayFileMegabytes[] = {10, 10, 10, 6, 10, 10, 10, 10, 4, 10, 7, 3};
constexpr size_t kDayBytes = 100u << 20;

// Lines shaped like the library's own: prefix, tag, varying numbers.
std::string MakeLogText(size_t bytes, unsigned seed) {
  static const char* kTags[] = {"net", "ui", "sync", "db", "render", "auth"};
  static const char* kWords[] = {"request", "done", "retry", "queue", "frame", "cache", "open",
                                 "closed", "user", "timeout", "bytes", "ok"};
  std::string text;
  // The loop may overshoot by less than one line buffer, so the extra 256 bytes avoid a
  // reallocation.
  text.reserve(bytes + 256);
  char line[256];
  unsigned n = 0;
  while (text.size() < bytes) {
    // Unsigned wrap-around makes this a repeatable generator: the same seed gives the same text.
    // The low bits of such a sequence repeat quickly, so r drops eight of them.
    seed = seed * 1103515245u + 12345u;
    unsigned r = seed >> 8;
    // The clock advances one second per line: n = 3661 prints 01:01:01.
    int len = snprintf(line, sizeof(line),
                       "2025-03-04 %02u:%02u:%02u.%06u INFO [%u:%u] [%s] %s %s %u %s for client "
                       "c%u in %ums\n",
                       n / 3600 % 24, n / 60 % 60, n % 60, r % 1000000, 4242u, 4242u + r % 8,
                       kTags[r % 6], kWords[r % 12], kWords[(r >> 4) % 12], r % 100000,
                       kWords[(r >> 8) % 12], r % 977, r % 5000);
    text.append(line, static_cast<size_t>(len));
    ++n;
  }
  // Cuts the last line short, if need be, to make the size exact.
  text.resize(bytes);
  return text;
}

// Built on the first call and kept until exit, so both benchmarks compress identical bytes. Seeds
// run 7, 38, 69 and so on, giving each file its own text.
const std::vector<std::string>& Texts() {
  static std::vector<std::string>* texts = [] {
    auto* v = new std::vector<std::string>;
    for (int i = 0; i < kFiles; ++i) v->push_back(MakeLogText(kFileBytes, 7u + 31u * i));
    return v;
  }();
  return *texts;
}

std::string MakeRoot() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                        "/liblog-bench-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) abort();
  return pattern;
}

void WriteFileOrDie(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
    abort();
  }
}

void WriteDateDir(const std::string& dir) {
  mkdir(dir.c_str(), 0755);
  for (int i = 0; i < kFiles; ++i) {
    WriteFileOrDie(dir + "/common-app-" + std::to_string(i) + ".log", Texts()[i]);
  }
}

// Built one file at a time, so that the bench itself never holds the day.
void WriteDay(const std::string& dir) {
  mkdir(dir.c_str(), 0755);
  unsigned i = 0;
  for (int megabytes : kDayFileMegabytes) {
    WriteFileOrDie(dir + "/common-app-" + std::to_string(i) + ".log",
                   MakeLogText(static_cast<size_t>(megabytes) << 20, 101u + 17u * i));
    ++i;
  }
}

void BM_CompressDir(benchmark::State& state) {
  std::string root = MakeRoot();
  std::string date_dir = root + "/20250304";
  for (auto _ : state) {
    state.PauseTiming();
    unlink((date_dir + ".zip").c_str());
    WriteDateDir(date_dir);
    state.ResumeTiming();
    // Passing a copy keeps date_dir intact for the paths built from it later.
    std::string dir = date_dir;
    if (compressDir(dir) != 0) state.SkipWithError("compressDir failed");
  }
  struct stat st;
  if (stat((date_dir + ".zip").c_str(), &st) == 0) {
    // Input size over archive size from the last iteration: 20971520 bytes packed into 2097152
    // give 10.
    state.counters["ratio"] = static_cast<double>(kFiles * kFileBytes) / st.st_size;
  }
  unlink((date_dir + ".zip").c_str());
  // rmdir removes only an empty directory, so date_dir must be gone by now as well.
  rmdir(root.c_str());
  state.SetBytesProcessed(state.iterations() * kFiles * kFileBytes);
}
BENCHMARK(BM_CompressDir)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peak resident memory of this process's own address space, in KiB.
// Not ru_maxrss: that keeps, across exec, the peak of the process before it
// (here a fork of the bench, holding the bench's memory).
long PeakRssKib() {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == nullptr) abort();
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof(line), status) != nullptr) {
    if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  fclose(status);
  if (kib < 0) abort();
  return kib;
}

struct ChildRun {
  int result;
  double seconds;
  long peak_growth_kib;  // peak resident memory after compressDir less before it
};

constexpr const char* kFreshProcessFlag = "--compress-in-fresh-process";

// The measured side: compressDir of dir, in a process that has done nothing
// else, so that no memory freed earlier in the bench can be reused unseen.
// The pages of code the call brings in count too: the figure errs high.
int CompressAndReport(const char* dir) {
  ChildRun run;
  const long before = PeakRssKib();
  const auto start = std::chrono::steady_clock::now();
  std::string target = dir;
  run.result = compressDir(target);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_growth_kib = PeakRssKib() - before;
  printf("%d %.9f %ld\n", run.result, run.seconds, run.peak_growth_kib);
  return 0;
}

// Runs this program again on dir and reads back what it measured.
ChildRun CompressInFreshProcess(const std::string& dir) {
  ChildRun run{-1, 0, 0};
  int fds[2];
  if (pipe(fds) != 0) abort();
  pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl("/proc/self/exe", "archive_bench", kFreshProcessFlag, dir.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  FILE* out = fdopen(fds[0], "r");
  const bool got =
      out != nullptr && fscanf(out, "%d %lf %ld", &run.result, &run.seconds, &run.peak_growth_kib) == 3;
  if (out != nullptr) fclose(out);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) run.result = -1;
  return run;
}

// The 100 MB day: time of the call and its peak memory (MB = 2^20 bytes).
void BM_CompressDay100MB(benchmark::State& state) {
  std::string root = MakeRoot();
  std::string date_dir = root + "/20250304";
  long peak_kib = 0;
  for (auto _ : state) {
    unlink((date_dir + ".zip").c_str());
    WriteDay(date_dir);
    ChildRun run = CompressInFreshProcess(date_dir);
    if (run.result != 0) {
      state.SkipWithError("compressDir failed");
      break;
    }
    state.SetIterationTime(run.seconds);
    if (run.peak_growth_kib > peak_kib) peak_kib = run.peak_growth_kib;
  }
  state.counters["peak_MB"] = static_cast<double>(peak_kib) / 1024.0;
  unlink((date_dir + ".zip").c_str());
  rmdir(root.c_str());
  state.SetBytesProcessed(state.iterations() * kDayBytes);
}
BENCHMARK(BM_CompressDay100MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Raw deflate at level 9 with zlib's defaults, as the zip writer asks of it.
void BM_ZlibLevel9(benchmark::State& state) {
  std::vector<unsigned char> out(compressBound(kFileBytes));
  for (auto _ : state) {
    for (const std::string& text : Texts()) {
      z_stream zs = {};
      // Negative window bits select raw deflate, without zlib's header and checksum.
      deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
      zs.avail_in = static_cast<uInt>(text.size());
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      // At Z_STREAM_END the whole input is consumed and next_in stands text.size() bytes past its
      // start, hence the subtraction in the CRC call.
      if (deflate(&zs, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate failed");
      // The zip writer also computes each entry's CRC.
      benchmark::DoNotOptimize(crc32(0, zs.next_in - text.size(), text.size()));
      deflateEnd(&zs);
    }
  }
  state.SetBytesProcessed(state.iterations() * kFiles * kFileBytes);
}
BENCHMARK(BM_ZlibLevel9)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], kFreshProcessFlag) == 0) return CompressAndReport(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
