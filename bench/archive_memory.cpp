// The archiver's peak memory: compressDir packs a day directory of 100 MB
// of log text (ten files of 10 MB, as a day of rotations leaves them) in a
// child process, and the child's peak resident set is set against that of
// a child that only exits. The difference is what the archiving held.
//
// Usage: archive_memory [--megabytes N] [--summary FILE]
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "vostel/archive.h"

namespace {

void Fail(const char* what, const std::string& detail) {
  fprintf(stderr, "archive_memory: %s: %s\n", what, detail.c_str());
  exit(1);
}

// Lines shaped like the library's own, written in small pieces so that the
// parent (and every child it forks) stays small.
void WriteLogFile(const std::string& path, size_t bytes, unsigned seed) {
  static const char* kTags[] = {"net", "ui", "sync", "db", "render", "auth"};
  static const char* kWords[] = {"request", "done", "retry", "queue", "frame", "cache", "open",
                                 "closed", "user", "timeout", "bytes", "ok"};
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) Fail("cannot create", path);
  size_t written = 0;
  unsigned n = 0;
  char line[256];
  while (written < bytes) {
    seed = seed * 1103515245u + 12345u;
    const unsigned r = seed >> 8;
    const int len = snprintf(line, sizeof(line),
                             "2025-03-04 %02u:%02u:%02u.%06u+00:00 INFO [%u:%u] [%s] %s %s %u %s "
                             "for client c%u in %ums\n",
                             n / 3600 % 24, n / 60 % 60, n % 60, r % 1000000, 4242u, 4242u + r % 8,
                             kTags[r % 6], kWords[r % 12], kWords[(r >> 4) % 12], r % 100000,
                             kWords[(r >> 8) % 12], r % 977, r % 5000);
    fwrite(line, 1, static_cast<size_t>(len), f);
    written += static_cast<size_t>(len);
    ++n;
  }
  if (fclose(f) != 0) Fail("cannot write", path);
}

// Runs fn in a child; returns the child's peak resident set in KiB and its
// wall time in seconds. The child's exit status must be 0.
template <typename Fn>
long PeakOfChild(Fn fn, double* seconds) {
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  const pid_t pid = fork();
  if (pid < 0) Fail("fork", strerror(errno));
  if (pid == 0) _exit(fn());
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) Fail("wait4", strerror(errno));
  clock_gettime(CLOCK_MONOTONIC, &b);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("child failed", std::to_string(status));
  if (seconds != nullptr) *seconds = (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) * 1e-9;
  return usage.ru_maxrss;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

int main(int argc, char** argv) {
  int megabytes = 100;
  std::string summary;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--megabytes") == 0) {
      megabytes = atoi(argv[i + 1]);
    } else if (strcmp(argv[i], "--summary") == 0) {
      summary = argv[i + 1];
    } else {
      Fail("unknown option", argv[i]);
    }
  }
  if (megabytes < 1) Fail("megabytes", "at least 1");
  char pattern[] = "/tmp/liblog-archive-memory-XXXXXX";
  if (mkdtemp(pattern) == nullptr) Fail("mkdtemp", pattern);
  const std::string root = pattern;
  const std::string day = root + "/20250304";
  if (mkdir(day.c_str(), 0755) != 0) Fail("mkdir", day);
  const int files = megabytes >= 10 ? 10 : 1;
  const size_t per_file = static_cast<size_t>(megabytes) * (1u << 20) / files;
  for (int i = 0; i < files; ++i) {
    char name[96];
    snprintf(name, sizeof(name), "/common-app-20250304-%02d0000.4242.log", i);
    WriteLogFile(day + name, per_file, 7u + 31u * static_cast<unsigned>(i));
  }

  const long idle = PeakOfChild([] { return 0; }, nullptr);
  double seconds = 0;
  const long busy = PeakOfChild(
      [&day] {
        std::string dir = day;
        return compressDir(dir) == 0 ? 0 : 1;
      },
      &seconds);

  struct stat st;
  const std::string zip = day + ".zip";
  if (stat(zip.c_str(), &st) != 0 || !isZipFile(zip)) Fail("no archive", zip);
  if (stat(day.c_str(), &st) == 0) Fail("day directory left after archiving", day);
  stat(zip.c_str(), &st);
  const double total_mb = static_cast<double>(per_file) * files / (1 << 20);
  const double peak_mb = static_cast<double>(busy - idle) / 1024;
  printf("| day archived | %d files, %.1f MB of log text, archive %.1f MB |\n", files, total_mb,
         static_cast<double>(st.st_size) / (1 << 20));
  printf("| compressDir, wall time | %.2f s (%.1f MB/s) |\n", seconds, total_mb / seconds);
  printf("| peak resident set above an idle child | %.2f MB (%ld KiB against %ld KiB) |\n",
         peak_mb, busy, idle);
  if (!summary.empty()) {
    FILE* f = fopen(summary.c_str(), "a");
    if (f == nullptr) Fail("cannot open", summary);
    fprintf(f, "archive_peak_mb %.3f\narchive_mb_per_s %.2f\n", peak_mb, total_mb / seconds);
    fclose(f);
  }
  nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
