// FormatPrintf against vsnprintf on formats typical of log lines.
//
// Without arguments: Google Benchmark timings of both. With
//   --loop <format index> <fast|libc> <calls>
// it makes that many calls and nothing else, for counting instructions
// under callgrind (bench/printf_format_instructions.sh takes the
// difference of two such runs); --names lists the formats in index order.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text/printf_format.h"

namespace {

char gBuffer[2048];

__attribute__((noinline)) int Fast(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = logcore::FormatPrintf(gBuffer, sizeof(gBuffer), format, ap);
  va_end(ap);
  return n;
}

__attribute__((noinline)) int Libc(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(gBuffer, sizeof(gBuffer), format, ap);
  va_end(ap);
  return n;
}

using Formatter = int (*)(const char*, ...);

// One call of each typical format; the index names it in reports.
const char* const kNames[] = {
    "connected_s_d_u", "line_lld_d", "file_line_msg", "hex_size_padded", "no_conversion",
    "float_fallback",
};
constexpr int kFormats = sizeof(kNames) / sizeof(kNames[0]);

int CallOne(Formatter f, int which, long long i) {
  switch (which) {
    case 0:
      return f("connected to %s port %d after %u ms", "db.local", 5432, static_cast<unsigned>(i));
    case 1:
      return f("line %lld of thread %d with a typical payload", i, 3);
    case 2:
      return f("%s:%d %s", "session_manager.cpp", 412, "renewed the token for the account");
    case 3:
      return f("id=%08x size=%zu name=%-12s|", static_cast<unsigned>(i), static_cast<std::size_t>(i),
               "worker");
    case 4:
      return f("flushed every pending record to the store");
    default:
      return f("took %.2f ms for %d items", 1.25, 40);
  }
}

void BM_Format(benchmark::State& state, Formatter f) {
  const int which = static_cast<int>(state.range(0));
  long long i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CallOne(f, which, i++));
    benchmark::ClobberMemory();
  }
  state.SetLabel(kNames[which]);
}

void Register() {
  for (int i = 0; i < kFormats; ++i) {
    benchmark::RegisterBenchmark("BM_FormatPrintf", BM_Format, &Fast)->Arg(i);
    benchmark::RegisterBenchmark("BM_vsnprintf", BM_Format, &Libc)->Arg(i);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--names") == 0) {
    for (const char* name : kNames) std::printf("%s\n", name);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "--loop") == 0) {
    const int which = std::atoi(argv[2]);
    const Formatter f = std::strcmp(argv[3], "fast") == 0 ? &Fast : &Libc;
    const long long calls = std::atoll(argv[4]);
    long long total = 0;
    for (long long i = 0; i < calls; ++i) total += CallOne(f, which, i);
    return total < 0 ? 1 : 0;
  }
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
