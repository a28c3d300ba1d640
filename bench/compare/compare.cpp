// Side-by-side cost of one log line: liblog against a hand-made floor, a
// bare write(2) and spdlog, all writing the same lines with one write(2)
// per line, in one process on one machine.
//
// Every variant runs between two runs of the floor and the order of the
// variants rotates from round to round, so each figure comes with the
// floor measured right around it: the ratios hold on a noisy machine even
// when the absolute rates drift.
//
// After every run the file(s) are read back; a missing, repeated or
// malformed line fails the whole program.
//
// Usage:
//   compare [--rounds R] [--lines N] [--threads T[,T...]]
//       the full comparison, a table on standard output
//   compare --variant V --threads T --lines N
//       one run of one variant (for callgrind and strace); the loop that
//       writes the lines is the function TimedLoop
//   variants: floor write spdlog print logwrite, and loggerd (alone only:
//   vostelLogPrint through the loggerd backend to a socket of this
//   program's own, for the instruction and system call counts)
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef LIBLOG_HAVE_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

#include "vostel/log.h"

// Heap allocations, counted per thread.
#include "../alloc_counter.h"

namespace {

// --- the lines -------------------------------------------------------------

// A tag of 7 characters and a message of about 90 with an integer and a
// short string, as a client writes them.
const char kTag[] = "netconn";
#define LINE_FORMAT "request %d served for client c%d: status ok, 4096 bytes through the pool in %s"
const char kPoolName[] = "keepalive";
#define SPDLOG_FORMAT "[{}] request {} served for client c{}: status ok, 4096 bytes through the pool in {}"

enum Variant { kFloor, kWrite, kSpdlog, kPrint, kLogWrite, kLoggerd, kVariantCount };
// The variants of the side-by-side table; loggerd runs only alone.
constexpr int kTableVariants = kLoggerd;
const char* const kVariantNames[kVariantCount] = {"floor", "write",    "spdlog",
                                                  "print", "logwrite", "loggerd"};
const char* const kVariantTitles[kVariantCount] = {
    "floor (prefix by hand, write(2) under a mutex)", "bare write(2) of a ready line",
    "spdlog basic_file_sink_mt, flush every line", "vostelLogPrint", "vostelLogWrite",
    "vostelLogPrint through the loggerd backend"};

bool Available(Variant v) {
#ifdef LIBLOG_HAVE_SPDLOG
  (void)v;
  return true;
#else
  return v != kSpdlog;
#endif
}

int64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// --- the floor: what one line needs at the least ----------------------------

// The same prefix as liblog writes, with the date and time of day kept per
// second and digits written by hand; one write(2) per line under a mutex.
struct Floor {
  int fd = -1;
  std::mutex mutex;
  int pid = 0;
};

thread_local time_t tFloorSecond = -1;
thread_local char tFloorDate[20];  // "YYYY-MM-DD HH:MM:SS"
thread_local char tFloorZone[8];   // "+hh:mm", the offset from UTC
thread_local int tFloorTid = 0;

char* Digits(char* out, unsigned value, int width) {
  char d[12];
  int n = 0;
  do {
    d[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < width) d[n++] = '0';
  while (n > 0) *out++ = d[--n];
  return out;
}

void FloorLine(Floor* floor, int seq, int thread) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != tFloorSecond) {
    struct tm t;
    localtime_r(&ts.tv_sec, &t);
    char* p = tFloorDate;
    p = Digits(p, static_cast<unsigned>(t.tm_year + 1900), 4);
    *p++ = '-';
    p = Digits(p, static_cast<unsigned>(t.tm_mon + 1), 2);
    *p++ = '-';
    p = Digits(p, static_cast<unsigned>(t.tm_mday), 2);
    *p++ = ' ';
    p = Digits(p, static_cast<unsigned>(t.tm_hour), 2);
    *p++ = ':';
    p = Digits(p, static_cast<unsigned>(t.tm_min), 2);
    *p++ = ':';
    Digits(p, static_cast<unsigned>(t.tm_sec), 2);
    const long east = t.tm_gmtoff;
    const unsigned minutes = static_cast<unsigned>(east < 0 ? -east : east) / 60;
    p = tFloorZone;
    *p++ = east < 0 ? '-' : '+';
    p = Digits(p, minutes / 60, 2);
    *p++ = ':';
    Digits(p, minutes % 60, 2);
    tFloorSecond = ts.tv_sec;
  }
  if (tFloorTid == 0) tFloorTid = gettid();
  char line[2200];
  char* p = line;
  memcpy(p, tFloorDate, 19);
  p += 19;
  *p++ = '.';
  p = Digits(p, static_cast<unsigned>(ts.tv_nsec / 1000), 6);
  memcpy(p, tFloorZone, 6);
  p += 6;
  memcpy(p, " INFO [", 7);
  p += 7;
  p = Digits(p, static_cast<unsigned>(floor->pid), 1);
  *p++ = ':';
  p = Digits(p, static_cast<unsigned>(tFloorTid), 1);
  memcpy(p, "] [", 3);
  p += 3;
  memcpy(p, kTag, sizeof(kTag) - 1);
  p += sizeof(kTag) - 1;
  *p++ = ']';
  *p++ = ' ';
  const size_t room = sizeof(line) - static_cast<size_t>(p - line) - 1;
  int n = snprintf(p, room, LINE_FORMAT, seq, thread, kPoolName);
  p += std::min<size_t>(static_cast<size_t>(n), room - 1);
  *p++ = '\n';
  std::lock_guard<std::mutex> guard(floor->mutex);
  if (write(floor->fd, line, static_cast<size_t>(p - line)) < 0) abort();
}

// --- one run -----------------------------------------------------------------

struct RunResult {
  double seconds = 0;
  long long lines = 0;
  double allocations_per_line = 0;
  long long delivered = 0;  // loggerd: datagrams that reached the receiver
  std::vector<uint32_t> latencies_ns;
};

struct Target {
  Variant variant;
  std::string dir;  // fresh per run
  Floor floor;
  int bare_fd = -1;
  std::string ready_line;
  // loggerd: the receiving thread and what it saw.
  std::thread drain;
  std::atomic<bool> stop_drain{false};
  long long loggerd_received = 0;
  long long loggerd_malformed = 0;
#ifdef LIBLOG_HAVE_SPDLOG
  std::shared_ptr<spdlog::logger> spdlog_logger;
#endif
};

// Writes the lines of one thread. Kept out of line so that callgrind can
// count exactly this function and what it calls (--toggle-collect).
__attribute__((noinline)) void TimedLoop(Target* target, int thread, int first, int count,
                                         uint32_t* latency) {
  char message[2048];
  for (int seq = first; seq < first + count; ++seq) {
    const int64_t start = latency != nullptr ? NowNs() : 0;
    switch (target->variant) {
      case kFloor:
        FloorLine(&target->floor, seq, thread);
        break;
      case kWrite:
        if (write(target->bare_fd, target->ready_line.data(), target->ready_line.size()) < 0)
          abort();
        break;
      case kSpdlog:
#ifdef LIBLOG_HAVE_SPDLOG
        target->spdlog_logger->info(SPDLOG_FORMAT, kTag, seq, thread, kPoolName);
#endif
        break;
      case kPrint:
      case kLoggerd:
        vostelLogPrint(0, VOSTEL_LOG_INFO, kTag, LINE_FORMAT, seq, thread, kPoolName);
        break;
      case kLogWrite:
        // The host formats its own message; the library then copies it.
        snprintf(message, sizeof(message), LINE_FORMAT, seq, thread, kPoolName);
        vostelLogWrite(0, VOSTEL_LOG_INFO, kTag, message);
        break;
      default:
        break;
    }
    if (latency != nullptr) latency[seq - first] = static_cast<uint32_t>(NowNs() - start);
  }
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void RemoveTree(const std::string& dir) { nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

void Fail(const char* what, const std::string& detail) {
  fprintf(stderr, "compare: %s: %s\n", what, detail.c_str());
  exit(1);
}

void CollectFiles(const std::string& dir, std::vector<std::string>* files) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      CollectFiles(path, files);
    } else if (S_ISREG(st.st_mode)) {
      files->push_back(path);
    }
  }
  closedir(d);
}

// Every line of every thread exactly once; within one file each thread's
// lines in the order written. Header lines of new files are skipped.
void ReadBack(const Target& target, int threads, int lines) {
  if (target.variant == kLoggerd) {
    // The daemon's queue holds a few datagrams only, and the backend's
    // socket does not wait: lines sent while the drain is behind are
    // dropped by the kernel (after the same work in the library). What did
    // arrive must be well-formed and unrepeated.
    if (target.loggerd_malformed > 0)
      Fail("malformed or repeated datagrams", std::to_string(target.loggerd_malformed));
    return;
  }
  std::vector<std::string> files;
  CollectFiles(target.dir, &files);
  long long seen_total = 0;
  if (target.variant == kWrite) {
    for (const std::string& file : files) {
      FILE* f = fopen(file.c_str(), "r");
      char* buf = nullptr;
      size_t cap = 0;
      ssize_t n;
      while ((n = getline(&buf, &cap, f)) > 0) {
        if (static_cast<size_t>(n) != target.ready_line.size() ||
            memcmp(buf, target.ready_line.data(), static_cast<size_t>(n)) != 0)
          Fail("corrupt line", file);
        ++seen_total;
      }
      free(buf);
      fclose(f);
    }
    if (seen_total != static_cast<long long>(threads) * lines)
      Fail("lost lines", std::to_string(seen_total) + " of " +
                             std::to_string(static_cast<long long>(threads) * lines));
    return;
  }
  std::vector<std::vector<char>> seen(threads, std::vector<char>(lines, 0));
  for (const std::string& file : files) {
    FILE* f = fopen(file.c_str(), "r");
    if (f == nullptr) Fail("cannot read back", file);
    std::vector<int> last(threads, -1);
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) > 0) {
      if (buf[n - 1] != '\n') Fail("line without newline", file);
      const char* request = strstr(buf, "] request ");
      if (request == nullptr) continue;  // a file header line
      int seq = -1, thread = -1;
      if (sscanf(request, "] request %d served for client c%d:", &seq, &thread) != 2 || thread < 0 ||
          thread >= threads || seq < 0 || seq >= lines)
        Fail("malformed line", buf);
      if (!(buf[0] >= '1' && buf[0] <= '2' && buf[4] == '-' && buf[10] == ' ' && buf[19] == '.'))
        Fail("malformed prefix", buf);
      if (seen[thread][seq]) Fail("repeated line", buf);
      if (seq <= last[thread]) Fail("lines out of order", buf);
      last[thread] = seq;
      seen[thread][seq] = 1;
      ++seen_total;
    }
    free(buf);
    fclose(f);
  }
  if (seen_total != static_cast<long long>(threads) * lines)
    Fail("lost lines", std::string(kVariantNames[target.variant]) + ": " +
                           std::to_string(seen_total) + " of " +
                           std::to_string(static_cast<long long>(threads) * lines));
}

std::string gRoot;
int gRunCounter = 0;
bool gLiblogInitialised = false;

void Prepare(Target* target, int pid) {
  target->dir = gRoot + "/run" + std::to_string(gRunCounter++);
  switch (target->variant) {
    case kFloor:
    case kWrite: {
      mkdir(target->dir.c_str(), 0755);
      const std::string file = target->dir + "/lines.log";
      const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0) Fail("cannot open", file);
      target->floor.fd = fd;
      target->floor.pid = pid;
      target->bare_fd = fd;
      char message[512];
      snprintf(message, sizeof(message), LINE_FORMAT, 12345, 0, kPoolName);
      target->ready_line = std::string("2025-03-07 09:05:02.000417 INFO [") +
                           std::to_string(pid) + ":" + std::to_string(pid) + "] [" + kTag + "] " +
                           message + "\n";
      break;
    }
    case kSpdlog:
#ifdef LIBLOG_HAVE_SPDLOG
    {
      mkdir(target->dir.c_str(), 0755);
      auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(target->dir + "/lines.log", true);
      target->spdlog_logger = std::make_shared<spdlog::logger>("bench", sink);
      target->spdlog_logger->set_pattern("%Y-%m-%d %H:%M:%S.%f%z %l [%P:%t] %v");
      target->spdlog_logger->flush_on(spdlog::level::trace);
    }
#endif
      break;
    case kLoggerd: {
      // The daemon's socket under a root of our own, drained by a thread
      // (whose recv calls strace counts apart from the writers' writev).
      mkdir((gRoot + "/dev").c_str(), 0755);
      mkdir((gRoot + "/dev/socket").c_str(), 0755);
      const std::string path = gRoot + "/dev/socket/loggerd_write";
      const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      struct sockaddr_un address;
      memset(&address, 0, sizeof(address));
      address.sun_family = AF_UNIX;
      strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
      if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0)
        Fail("cannot bind", path);
      int size = 4 << 20;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
      target->bare_fd = fd;
      struct timeval tick = {0, 100000};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof(tick));
      target->drain = std::thread([target] {
        // Datagrams: a 14-byte header, the tag and its NUL, the message.
        std::vector<std::vector<char>> seen;
        char datagram[4096];
        while (!target->stop_drain.load(std::memory_order_acquire)) {
          const ssize_t n = recv(target->bare_fd, datagram, sizeof(datagram) - 1, 0);
          if (n <= 0) continue;
          datagram[n] = '\0';
          int seq = -1, thread = -1;
          if (n < static_cast<ssize_t>(14 + sizeof(kTag)) ||
              sscanf(datagram + 14 + sizeof(kTag), "request %d served for client c%d:", &seq,
                     &thread) != 2 || seq < 0 || thread < 0 || thread > 64) {
            ++target->loggerd_malformed;
            continue;
          }
          if (seen.size() <= static_cast<size_t>(thread)) seen.resize(thread + 1);
          if (seen[thread].size() <= static_cast<size_t>(seq)) seen[thread].resize(seq + 1, 0);
          if (seen[thread][seq]) ++target->loggerd_malformed;
          seen[thread][seq] = 1;
          ++target->loggerd_received;
        }
      });
      setenv("VOSTEL_LOG_DEVICE_ROOT", gRoot.c_str(), 1);
      setenv("VOSTEL_LOG_BACKEND", "loggerd", 1);
      vostelLogInit(target->dir.c_str(), false);
      gLiblogInitialised = true;
      break;
    }
    case kPrint:
    case kLogWrite:
      // A fresh log root per run: the library starts new files there.
      if (!gLiblogInitialised) {
        vostelLogInit(target->dir.c_str(), false);
        gLiblogInitialised = true;
      } else {
        vostelPrefixLogInit(target->dir.c_str(), nullptr);
      }
      break;
    default:
      break;
  }
}

void Finish(Target* target) {
  if (target->floor.fd >= 0) close(target->floor.fd);
  if (target->variant == kLoggerd) {
    usleep(200000);  // let the drain take what is queued
    target->stop_drain.store(true, std::memory_order_release);
    target->drain.join();
    vostelLogClose();
  }
#ifdef LIBLOG_HAVE_SPDLOG
  target->spdlog_logger.reset();
#endif
}

RunResult Run(Variant variant, int threads, int lines, bool record_latency) {
  Target target;
  target.variant = variant;
  Prepare(&target, getpid());

  // Line 0 of each thread sets up what later lines reuse (the thread
  // record, the open file); it is read back like the others but not timed.
  // The timed lines start together in all threads.
  RunResult result;
  result.lines = static_cast<long long>(threads) * lines;
  if (record_latency) result.latencies_ns.resize(static_cast<size_t>(result.lines));
  std::vector<unsigned long long> allocations(threads, 0);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<int64_t> ends(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      uint32_t* latency =
          record_latency ? &result.latencies_ns[static_cast<size_t>(t) * lines] : nullptr;
      TimedLoop(&target, t, 0, 1, nullptr);
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) {
      }
      const unsigned long long before = tAllocations;
      TimedLoop(&target, t, 1, lines, latency);
      allocations[t] = tAllocations - before;
      ends[t] = NowNs();
    });
  }
  while (ready.load() != threads) {
  }
  const int64_t start = NowNs();
  go.store(true, std::memory_order_release);
  for (std::thread& w : workers) w.join();
  const int64_t end = *std::max_element(ends.begin(), ends.end());
  result.seconds = static_cast<double>(end - start) * 1e-9;
  unsigned long long total = 0;
  for (unsigned long long a : allocations) total += a;
  result.allocations_per_line = static_cast<double>(total) / static_cast<double>(result.lines);
  Finish(&target);
  ReadBack(target, threads, lines + 1);
  if (target.variant == kLoggerd) {
    result.delivered = target.loggerd_received;
    close(target.bare_fd);
  }
  RemoveTree(target.dir);
  return result;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Percentile(std::vector<uint32_t>* v, double q) {
  if (v->empty()) return 0;
  size_t k = static_cast<size_t>(q * static_cast<double>(v->size() - 1));
  std::nth_element(v->begin(), v->begin() + static_cast<long>(k), v->end());
  return (*v)[k];
}

struct Summary {
  std::vector<double> rate;           // lines/s of each round
  std::vector<double> vs_floor;       // rate / mean of the floor runs around it
  std::vector<double> vs_spdlog;      // (rate / floor) / (spdlog / floor) of the same round
  std::vector<uint32_t> latencies;    // every timed line of every round
  std::vector<double> allocations;    // per line, each round
};

std::vector<int> ParseList(const char* text) {
  std::vector<int> out;
  for (const char* p = text; *p != '\0';) {
    out.push_back(atoi(p));
    const char* comma = strchr(p, ',');
    if (comma == nullptr) break;
    p = comma + 1;
  }
  return out;
}

Variant ParseVariant(const char* name) {
  for (int v = 0; v < kVariantCount; ++v) {
    if (strcmp(name, kVariantNames[v]) == 0) return static_cast<Variant>(v);
  }
  Fail("unknown variant", name);
  return kFloor;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int lines = 0;
  std::vector<int> thread_counts = {1, 4};
  int single = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value == nullptr) Fail("missing value for", arg);
    if (arg == "--rounds") {
      rounds = atoi(value);
    } else if (arg == "--lines") {
      lines = atoi(value);
    } else if (arg == "--threads") {
      thread_counts = ParseList(value);
    } else if (arg == "--variant") {
      single = ParseVariant(value);
    } else {
      Fail("unknown option", arg);
    }
    ++i;
  }
  if (single >= 0 && !Available(static_cast<Variant>(single)))
    Fail("not built with spdlog", kVariantNames[single]);

  char root[] = "/tmp/liblog-compare-XXXXXX";
  if (mkdtemp(root) == nullptr) Fail("mkdtemp", root);
  gRoot = root;

  // The library prints set-up and rotation lines on standard output; the
  // report goes to the original standard output, those lines nowhere.
  fflush(stdout);
  FILE* report = fdopen(dup(1), "w");
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null_fd, 1);
  close(null_fd);

  if (single >= 0) {
    const int threads = thread_counts.empty() ? 1 : thread_counts[0];
    RunResult r = Run(static_cast<Variant>(single), threads, lines > 0 ? lines : 100000, false);
    fprintf(report, "%s threads=%d lines=%lld seconds=%.4f lines_per_s=%.0f allocs_per_line=%.3f",
            kVariantNames[single], threads, r.lines, r.seconds,
            static_cast<double>(r.lines) / r.seconds, r.allocations_per_line);
    if (single == kLoggerd) fprintf(report, " delivered=%lld", r.delivered);
    fprintf(report, "\n");
    fclose(report);
    RemoveTree(gRoot);
    return 0;
  }

  std::vector<Variant> order;
  for (int v = kWrite; v < kTableVariants; ++v) {
    if (Available(static_cast<Variant>(v))) order.push_back(static_cast<Variant>(v));
  }

  fprintf(report, "cores online: %ld; rounds: %d\n\n", sysconf(_SC_NPROCESSORS_ONLN), rounds);
  fprintf(report,
          "| threads | variant | lines/s (median) | x floor (median, min-max) | x spdlog (median, "
          "min-max) | p50 us | p99 us | p99.9 us | allocs/line |\n");
  fprintf(report, "|---|---|---|---|---|---|---|---|---|\n");
  for (int threads : thread_counts) {
    const int per_thread = lines > 0 ? lines : (threads == 1 ? 100000 : 50000);
    Summary summary[kVariantCount];
    for (int round = 0; round < rounds; ++round) {
      // F V1 F V2 F ... F, the variants rotated by one each round.
      double floor_before = 0;
      {
        RunResult f = Run(kFloor, threads, per_thread, true);
        floor_before = static_cast<double>(f.lines) / f.seconds;
        summary[kFloor].rate.push_back(floor_before);
        summary[kFloor].allocations.push_back(f.allocations_per_line);
        summary[kFloor].latencies.insert(summary[kFloor].latencies.end(), f.latencies_ns.begin(),
                                         f.latencies_ns.end());
      }
      double round_vs_floor[kVariantCount] = {};
      for (size_t k = 0; k < order.size(); ++k) {
        const Variant v = order[(k + static_cast<size_t>(round)) % order.size()];
        RunResult r = Run(v, threads, per_thread, true);
        RunResult f = Run(kFloor, threads, per_thread, true);
        const double rate = static_cast<double>(r.lines) / r.seconds;
        const double floor_after = static_cast<double>(f.lines) / f.seconds;
        summary[kFloor].rate.push_back(floor_after);
        summary[kFloor].allocations.push_back(f.allocations_per_line);
        summary[kFloor].latencies.insert(summary[kFloor].latencies.end(), f.latencies_ns.begin(),
                                         f.latencies_ns.end());
        round_vs_floor[v] = rate / ((floor_before + floor_after) / 2);
        floor_before = floor_after;
        summary[v].rate.push_back(rate);
        summary[v].vs_floor.push_back(round_vs_floor[v]);
        summary[v].allocations.push_back(r.allocations_per_line);
        summary[v].latencies.insert(summary[v].latencies.end(), r.latencies_ns.begin(),
                                    r.latencies_ns.end());
      }
      if (Available(kSpdlog)) {
        for (Variant v : order) summary[v].vs_spdlog.push_back(round_vs_floor[v] / round_vs_floor[kSpdlog]);
      }
      fprintf(stderr, "threads %d: round %d of %d done\n", threads, round + 1, rounds);
    }
    for (int v = 0; v < kVariantCount; ++v) {
      Summary& s = summary[v];
      if (s.rate.empty()) continue;
      char vs_floor[64] = "1 (reference)";
      char vs_spdlog[64] = "-";
      if (!s.vs_floor.empty()) {
        snprintf(vs_floor, sizeof(vs_floor), "%.3f (%.3f-%.3f)", Median(s.vs_floor),
                 *std::min_element(s.vs_floor.begin(), s.vs_floor.end()),
                 *std::max_element(s.vs_floor.begin(), s.vs_floor.end()));
      }
      if (!s.vs_spdlog.empty()) {
        snprintf(vs_spdlog, sizeof(vs_spdlog), "%.3f (%.3f-%.3f)", Median(s.vs_spdlog),
                 *std::min_element(s.vs_spdlog.begin(), s.vs_spdlog.end()),
                 *std::max_element(s.vs_spdlog.begin(), s.vs_spdlog.end()));
      }
      const double p50 = Percentile(&s.latencies, 0.5) / 1000;
      const double p99 = Percentile(&s.latencies, 0.99) / 1000;
      const double p999 = Percentile(&s.latencies, 0.999) / 1000;
      fprintf(report, "| %d | %s | %.0f | %s | %s | %.2f | %.2f | %.2f | %.3f |\n", threads,
              kVariantTitles[v], Median(s.rate), vs_floor, vs_spdlog, p50, p99, p999,
              *std::max_element(s.allocations.begin(), s.allocations.end()));
    }
  }
  fprintf(report, "\nEvery run read back: no line lost, repeated or out of order.\n");
  fclose(report);
  vostelLogClose();
  RemoveTree(gRoot);
  return 0;
}
