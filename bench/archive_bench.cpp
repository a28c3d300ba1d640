// compressDir on 20 MB of log text, beside zlib's own level-9 deflate of the
// same bytes: the difference is what the zip glue costs.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vostel/archive.h"

namespace {

// Both benchmarks derive their byte rates from these constants, so the two stay comparable only
// while each iteration compresses exactly kFiles texts of kFileBytes.
constexpr size_t kFileBytes = 1u << 20;  // 20 files of 1 MB: 20 MB
constexpr int kFiles = 20;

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
  char pattern[] = "/tmp/liblog-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  return pattern;
}

void WriteDateDir(const std::string& dir) {
  mkdir(dir.c_str(), 0755);
  for (int i = 0; i < kFiles; ++i) {
    std::string path = dir + "/common-app-" + std::to_string(i) + ".log";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(Texts()[i].data(), 1, Texts()[i].size(), f);
    fclose(f);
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
