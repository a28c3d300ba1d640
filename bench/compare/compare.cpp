// Side-by-side cost of one log line: liblog against a bare write(2) of a
// ready line, a lock-free floor and spdlog, all writing the same lines with
// one write(2) per line, in one process on one machine.
//
// The bare write(2) is the reference: one O_APPEND append per line is the
// least any of them can do. Every other variant runs between two runs of
// it and the order of the variants rotates from round to round, so each
// figure is a ratio to the write(2) measured right around it: the ratios
// hold on a noisy machine even when the absolute rates drift.
//
// After every run the file(s) are read back; a missing, repeated or
// malformed line fails the whole program.
//
// Usage:
//   compare [--rounds R] [--lines N] [--threads T[,T...]] [--variants V[,V...]]
//           [--summary FILE]
//       the full comparison, tables on standard output; FILE gets the
//       figures the targets are judged by, one per line
//   compare --stalls [--rounds R] [--threads T[,T...]] [--summary FILE]
//       the worst call across a 10 MB rotation, in a root holding 1,000
//       files of an earlier day and in a fresh one
//   compare --variant V --threads T [--lines N]
//       one run of one variant (for callgrind and strace); the loop that
//       writes the lines is the function TimedLoop. N lines per thread, by
//       default those of a run of the table
//   variants: write floor floor-mutex print logwrite spdlog spdlog-P, and
//   loggerd (alone only: vostelLogPrint through the loggerd backend to a
//   socket of this program's own, for the instruction and system call
//   counts)
#include <dirent.h>
#include <errno.h>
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

enum Variant {
  kWrite,
  kPwrite,
  kFloor,
  kFloorMutex,
  kPrint,
  kLogWrite,
  kSpdlog,
  kSpdlogPid,
  kLoggerd,
  kVariantCount
};
const char* const kVariantNames[kVariantCount] = {
    "write", "pwrite", "floor", "floor-mutex", "print", "logwrite", "spdlog", "spdlog-P", "loggerd"};
const char* const kVariantTitles[kVariantCount] = {
    "bare write(2) of a ready line",
    "bare pwrite(2) of a ready line (O_APPEND: appends as the library does)",
    "lock-free floor (cached prefix, snprintf, write(2))",
    "floor with a mutex around the write(2)",
    "`vostelLogPrint`",
    "`vostelLogWrite` (host snprintf first)",
    "spdlog, pid as text, flush per line",
    "spdlog, `%P`, flush per line",
    "`vostelLogPrint` through the loggerd backend"};

bool Available(Variant v) {
#ifdef LIBLOG_HAVE_SPDLOG
  (void)v;
  return true;
#else
  return v != kSpdlog && v != kSpdlogPid;
#endif
}

bool IsLiblog(Variant v) { return v == kPrint || v == kLogWrite || v == kLoggerd; }

int64_t NowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Fail(const char* what, const std::string& detail) {
  fprintf(stderr, "compare: %s: %s\n", what, detail.c_str());
  exit(1);
}

// --- the floor: what one line needs at the least ----------------------------

// The same prefix as liblog writes, with the date and time of day kept per
// second and digits written by hand, the message through snprintf.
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

void CacheSecond(time_t second) {
  struct tm t;
  localtime_r(&second, &t);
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
  tFloorSecond = second;
}

// One whole line, newline included, into line (2,200 bytes); returns its
// length.
size_t FormatFloorLine(char* line, size_t size, int pid, int seq, int thread) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != tFloorSecond) CacheSecond(ts.tv_sec);
  if (tFloorTid == 0) tFloorTid = gettid();
  char* p = line;
  memcpy(p, tFloorDate, 19);
  p += 19;
  *p++ = '.';
  p = Digits(p, static_cast<unsigned>(ts.tv_nsec / 1000), 6);
  memcpy(p, tFloorZone, 6);
  p += 6;
  memcpy(p, " INFO [", 7);
  p += 7;
  p = Digits(p, static_cast<unsigned>(pid), 1);
  *p++ = ':';
  p = Digits(p, static_cast<unsigned>(tFloorTid), 1);
  memcpy(p, "] [", 3);
  p += 3;
  memcpy(p, kTag, sizeof(kTag) - 1);
  p += sizeof(kTag) - 1;
  *p++ = ']';
  *p++ = ' ';
  const size_t room = size - static_cast<size_t>(p - line) - 1;
  int n = snprintf(p, room, LINE_FORMAT, seq, thread, kPoolName);
  p += std::min<size_t>(static_cast<size_t>(n), room - 1);
  *p++ = '\n';
  return static_cast<size_t>(p - line);
}

// --- one run -----------------------------------------------------------------

struct RunResult {
  double seconds = 0;
  long long lines = 0;
  double allocations_per_line = 0;
  long long delivered = 0;  // loggerd: datagrams that reached the receiver
  std::vector<uint32_t> latencies_ns;  // the timed calls of every thread
};

struct Target {
  Variant variant;
  std::string dir;  // fresh per run
  int fd = -1;
  int pid = 0;
  std::mutex mutex;  // floor-mutex only
  std::string ready_line;
  bool old_files = false;  // the root holds a day of old files first
  // loggerd: the receiving thread and what it saw.
  std::thread drain;
  std::atomic<bool> stop_drain{false};
  long long loggerd_received = 0;
  long long loggerd_malformed = 0;
#ifdef LIBLOG_HAVE_SPDLOG
  std::shared_ptr<spdlog::logger> spdlog_logger;
#endif
};

void FloorLine(Target* target, int seq, int thread) {
  char line[2200];
  const size_t n = FormatFloorLine(line, sizeof(line), target->pid, seq, thread);
  if (target->variant == kFloorMutex) {
    std::lock_guard<std::mutex> guard(target->mutex);
    if (write(target->fd, line, n) < 0) abort();
  } else if (write(target->fd, line, n) < 0) {
    abort();
  }
}

// Writes the lines of one thread. Kept out of line so that callgrind can
// count exactly this function and what it calls (--toggle-collect). With a
// latency array, the first call and then every every-th call is timed (and
// stored there); the clock reads around a call are not free, and the
// throughput of every variant pays the same share of them.
__attribute__((noinline)) void TimedLoop(Target* target, int thread, int first, int count,
                                         uint32_t* latency, int every) {
  char message[2048];
  int countdown = 1;
  for (int seq = first; seq < first + count; ++seq) {
    const bool timed = latency != nullptr && --countdown == 0;
    const int64_t start = timed ? NowNs() : 0;
    switch (target->variant) {
      case kWrite:
        if (write(target->fd, target->ready_line.data(), target->ready_line.size()) < 0) abort();
        break;
      case kPwrite:
        // On an O_APPEND descriptor Linux appends whatever the offset,
        // without the lock on the descriptor's position that write(2) takes.
        if (pwrite(target->fd, target->ready_line.data(), target->ready_line.size(), 0) < 0)
          abort();
        break;
      case kFloor:
      case kFloorMutex:
        FloorLine(target, seq, thread);
        break;
      case kSpdlog:
      case kSpdlogPid:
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
    if (timed) {
      *latency++ = static_cast<uint32_t>(NowNs() - start);
      countdown = every;
    }
  }
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void RemoveTree(const std::string& dir) { nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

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

// The bare write's lines: every one the ready line, as many as written.
void ReadBackReady(const Target& target, const std::vector<std::string>& files,
                   long long expected) {
  long long seen = 0;
  for (const std::string& file : files) {
    FILE* f = fopen(file.c_str(), "r");
    if (f == nullptr) Fail("cannot read back", file);
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&buf, &cap, f)) > 0) {
      if (static_cast<size_t>(n) != target.ready_line.size() ||
          memcmp(buf, target.ready_line.data(), static_cast<size_t>(n)) != 0)
        Fail("corrupt line", file);
      ++seen;
    }
    free(buf);
    fclose(f);
  }
  if (seen != expected)
    Fail("lost lines", std::string(kVariantNames[target.variant]) + ": " + std::to_string(seen) +
                           " of " + std::to_string(expected));
}

// Every line of every thread exactly once; within one file each thread's
// lines in the order written. Header lines of new files (and the old files
// of a stall run, which hold no request lines) are skipped.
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
  const long long expected = static_cast<long long>(threads) * lines;
  if (target.variant == kWrite || target.variant == kPwrite)
    return ReadBackReady(target, files, expected);
  long long seen_total = 0;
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
  if (seen_total != expected)
    Fail("lost lines", std::string(kVariantNames[target.variant]) + ": " +
                           std::to_string(seen_total) + " of " + std::to_string(expected));
}

std::string gRoot;
int gRunCounter = 0;
bool gLiblogInitialised = false;

constexpr int kOldFiles = 1000;

// YYYYMMDD of the day before today, local time.
std::string Yesterday() {
  const time_t then = time(nullptr) - 86400;
  struct tm t;
  localtime_r(&then, &t);
  char day[16];
  strftime(day, sizeof(day), "%Y%m%d", &t);
  return day;
}

// A day of an earlier process in the root, as the library leaves it: a date
// directory of 1,000 small files named as the library names them, last
// written that day. Within the limits of age and size, so every rotation's
// housekeeping looks at each of them and keeps it.
void AddOldDay(const std::string& root) {
  const std::string day = Yesterday();
  const std::string dir = root + "/" + day;
  if (mkdir(dir.c_str(), 0755) != 0) Fail("cannot create", dir);
  const time_t noon = time(nullptr) - 86400;
  const struct timespec times[2] = {{noon, 0}, {noon, 0}};
  std::string text;
  while (text.size() < 1000) text += "2001-01-01 00:00:00.000000+00:00 INFO [4242:4242] old line\n";
  for (int i = 0; i < kOldFiles; ++i) {
    char name[256];
    const int second = i * 80;  // spread over the day
    snprintf(name, sizeof(name), "/common-%s-%s-%02d%02d%02d.4242.log",
             program_invocation_short_name, day.c_str(), second / 3600, second / 60 % 60,
             second % 60);
    const std::string path = dir + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      Fail("cannot write", path);
    futimens(fd, times);
    close(fd);
  }
}

void PrepareLoggerd(Target* target) {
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
  target->fd = fd;
  struct timeval tick = {0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof(tick));
  target->drain = std::thread([target] {
    // Datagrams: a 14-byte header, the tag and its NUL, the message.
    std::vector<std::vector<char>> seen;
    char datagram[4096];
    while (!target->stop_drain.load(std::memory_order_acquire)) {
      const ssize_t n = recv(target->fd, datagram, sizeof(datagram) - 1, 0);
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
}

void Prepare(Target* target, int pid) {
  target->dir = gRoot + "/run" + std::to_string(gRunCounter++);
  target->pid = pid;
  if (target->variant != kLoggerd) mkdir(target->dir.c_str(), 0755);
  switch (target->variant) {
    case kWrite:
    case kPwrite:
    case kFloor:
    case kFloorMutex: {
      const std::string file = target->dir + "/lines.log";
      target->fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (target->fd < 0) Fail("cannot open", file);
      // The ready line is a floor line of this process, byte for byte the
      // size of the lines the others write.
      char line[2200];
      target->ready_line.assign(line, FormatFloorLine(line, sizeof(line), pid, 12345, 0));
      break;
    }
    case kSpdlog:
    case kSpdlogPid:
#ifdef LIBLOG_HAVE_SPDLOG
    {
      auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(target->dir + "/lines.log", true);
      target->spdlog_logger = std::make_shared<spdlog::logger>("bench", sink);
      // The pid does not change in a run: written as text into the pattern
      // it costs nothing, where %P asks the kernel for it on every line.
      const std::string pid_field = target->variant == kSpdlog ? std::to_string(pid) : "%P";
      target->spdlog_logger->set_pattern("%Y-%m-%d %H:%M:%S.%f%z %l [" + pid_field + ":%t] %v");
      target->spdlog_logger->flush_on(spdlog::level::trace);
    }
#endif
    break;
    case kLoggerd:
      PrepareLoggerd(target);
      break;
    case kPrint:
    case kLogWrite:
      if (target->old_files) AddOldDay(target->dir);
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
  if (target->variant == kLoggerd) {
    usleep(200000);  // let the drain take what is queued
    target->stop_drain.store(true, std::memory_order_release);
    target->drain.join();
    vostelLogClose();
  }
  if (target->fd >= 0) close(target->fd);
  target->fd = -1;
#ifdef LIBLOG_HAVE_SPDLOG
  target->spdlog_logger.reset();
#endif
}

// A stall run must have rotated once at least, and left the old day as it
// found it; else it measured something else.
void CheckStallRun(const Target& target) {
  std::vector<std::string> files;
  CollectFiles(target.dir, &files);
  const std::string old_dir = "/" + Yesterday() + "/";
  int old = 0, fresh = 0;
  for (const std::string& f : files) {
    if (f.find(old_dir) != std::string::npos && f.find(".4242.log") != std::string::npos) {
      ++old;
    } else if (f.size() > 4 && f.compare(f.size() - 4, 4, ".log") == 0) {
      ++fresh;
    }
  }
  if (fresh < 2) Fail("no rotation in the stall run", target.dir);
  if (target.old_files && old != kOldFiles)
    Fail("old files moved or removed", std::to_string(old) + " of " + std::to_string(kOldFiles));
}

// every: time one call in every (0: none).
RunResult Run(Variant variant, int threads, int lines, int every, bool old_files = false) {
  Target target;
  target.variant = variant;
  target.old_files = old_files;
  Prepare(&target, getpid());

  // Line 0 of each thread sets up what later lines reuse (the thread
  // record, the open file); it is read back like the others but not timed.
  // The timed lines start together in all threads.
  RunResult result;
  result.lines = static_cast<long long>(threads) * lines;
  const size_t timed_per_thread = every > 0 ? static_cast<size_t>((lines + every - 1) / every) : 0;
  result.latencies_ns.resize(timed_per_thread * static_cast<size_t>(threads));
  std::vector<unsigned long long> allocations(threads, 0);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<int64_t> ends(threads, 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      uint32_t* latency = every > 0 ? &result.latencies_ns[timed_per_thread * t] : nullptr;
      TimedLoop(&target, t, 0, 1, nullptr, 0);
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) {
      }
      const unsigned long long before = tAllocations;
      TimedLoop(&target, t, 1, lines, latency, every);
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
  const int drain_fd = target.variant == kLoggerd ? target.fd : -1;
  Finish(&target);
  ReadBack(target, threads, lines + 1);
  if (old_files || (IsLiblog(variant) && every == 1)) CheckStallRun(target);
  if (target.variant == kLoggerd) {
    result.delivered = target.loggerd_received;
    close(drain_fd);
  }
  RemoveTree(target.dir);
  return result;
}

// --- figures -----------------------------------------------------------------

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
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

struct Spread {
  double median = 0, low = 0, high = 0;
};

Spread SpreadOf(const std::vector<double>& v) {
  Spread s;
  if (v.empty()) return s;
  s.median = Median(v);
  s.low = *std::min_element(v.begin(), v.end());
  s.high = *std::max_element(v.begin(), v.end());
  return s;
}

// What the rounds of one variant at one thread count gave.
struct Collected {
  std::vector<double> rate;        // lines/s of each run
  std::vector<double> vs_write;    // rate / mean of the write runs around it
  std::vector<uint32_t> latencies; // the timed calls of every run
  double allocations = 0;          // per line, the most of any run
  void Add(const RunResult& r) {
    rate.push_back(static_cast<double>(r.lines) / r.seconds);
    latencies.insert(latencies.end(), r.latencies_ns.begin(), r.latencies_ns.end());
    allocations = std::max(allocations, r.allocations_per_line);
  }
};

struct Figures {
  bool present = false;
  double rate = 0;
  Spread vs_write;
  double p50 = 0, p99 = 0, p999 = 0;  // microseconds
  double allocations = 0;
};

Figures FiguresOf(Collected* c) {
  Figures f;
  if (c->rate.empty()) return f;
  f.present = true;
  f.rate = Median(c->rate);
  f.vs_write = SpreadOf(c->vs_write);
  f.p50 = Percentile(&c->latencies, 0.5) / 1000;
  f.p99 = Percentile(&c->latencies, 0.99) / 1000;
  f.p999 = Percentile(&c->latencies, 0.999) / 1000;
  f.allocations = c->allocations;
  std::vector<uint32_t>().swap(c->latencies);
  return f;
}

// One call in this many is timed in the side-by-side runs.
constexpr int kSampleEvery = 4;

// The rounds at one thread count: W V1 W V2 W ... W, the variants rotated
// by one each round.
void MeasureThreads(const std::vector<Variant>& order, int threads, int per_thread, int rounds,
                    Figures* out) {
  Collected collected[kVariantCount];
  for (int round = 0; round < rounds; ++round) {
    RunResult w = Run(kWrite, threads, per_thread, kSampleEvery);
    collected[kWrite].Add(w);
    double write_before = collected[kWrite].rate.back();
    for (size_t k = 0; k < order.size(); ++k) {
      const Variant v = order[(k + static_cast<size_t>(round)) % order.size()];
      RunResult r = Run(v, threads, per_thread, kSampleEvery);
      collected[v].Add(r);
      RunResult after = Run(kWrite, threads, per_thread, kSampleEvery);
      collected[kWrite].Add(after);
      const double write_after = collected[kWrite].rate.back();
      collected[v].vs_write.push_back(collected[v].rate.back() / ((write_before + write_after) / 2));
      write_before = write_after;
    }
    fprintf(stderr, "threads %d: round %d of %d done\n", threads, round + 1, rounds);
  }
  for (int v = 0; v < kVariantCount; ++v) out[v] = FiguresOf(&collected[v]);
}

void PrintTables(FILE* report, FILE* summary, const std::vector<int>& thread_counts,
                 const std::vector<std::vector<Figures>>& figures, int rounds) {
  fprintf(report, "| x bare write(2), median (min-max over %d rounds) |", rounds);
  for (int t : thread_counts) fprintf(report, " %d thread%s |", t, t == 1 ? "" : "s");
  fprintf(report, "\n|---|");
  for (size_t i = 0; i < thread_counts.size(); ++i) fprintf(report, "---:|");
  fprintf(report, "\n");
  for (int v = 0; v < kVariantCount; ++v) {
    if (!figures[0][v].present) continue;
    fprintf(report, "| %s |", kVariantTitles[v]);
    for (size_t i = 0; i < thread_counts.size(); ++i) {
      const Figures& f = figures[i][v];
      if (v == kWrite) {
        fprintf(report, " 1 (%.0f lines/s) |", f.rate);
        continue;
      }
      fprintf(report, " %.3f (%.3f-%.3f) |", f.vs_write.median, f.vs_write.low, f.vs_write.high);
      if (summary != nullptr)
        fprintf(summary, "ratio %s %d %.4f %.4f %.4f\n", kVariantNames[v], thread_counts[i],
                f.vs_write.median, f.vs_write.low, f.vs_write.high);
    }
    fprintf(report, "\n");
  }
  fprintf(report,
          "\nPer call (one call in %d timed, pooled over the rounds), lines/s the median of "
          "the rounds:\n\n",
          kSampleEvery);
  fprintf(report,
          "| threads | variant | lines/s | p50 us | p99 us | p99.9 us | allocs/line |\n"
          "|---:|---|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < thread_counts.size(); ++i) {
    for (int v = 0; v < kVariantCount; ++v) {
      const Figures& f = figures[i][v];
      if (!f.present) continue;
      fprintf(report, "| %d | %s | %.0f | %.2f | %.2f | %.2f | %.3f |\n", thread_counts[i],
              kVariantTitles[v], f.rate, f.p50, f.p99, f.p999, f.allocations);
      if (summary != nullptr)
        fprintf(summary, "p999 %s %d %.2f\n", kVariantNames[v], thread_counts[i], f.p999);
    }
  }
}

// The worst call across a rotation: the library's lines into a root with a
// day of old files and into a fresh root, and the bare write(2) of as many
// lines as the machine's own worst call at that thread count.
void MeasureStalls(FILE* report, FILE* summary, const std::vector<int>& thread_counts,
                   int rounds) {
  // About 1.3 times the 10 MB of a file at the library's line size: one
  // rotation per run.
  constexpr int kStallLines = 90000;
  struct Kind {
    const char* name;
    const char* title;
    Variant variant;
    bool old_files;
  };
  const Kind kinds[] = {
      {"old", "`vostelLogPrint`, root with 1,000 files of an earlier day", kPrint, true},
      {"fresh", "`vostelLogPrint`, fresh root", kPrint, false},
      {"write", "bare write(2), no rotation", kWrite, false}};
  fprintf(report,
          "| threads | run | worst call ms (median, min-max over %d rounds) | p99.9 us | calls "
          "over 1 ms per run (median) |\n|---:|---|---:|---:|---:|\n",
          rounds);
  for (int threads : thread_counts) {
    for (const Kind& kind : kinds) {
      std::vector<double> worst, over;
      std::vector<uint32_t> all;
      for (int round = 0; round < rounds; ++round) {
        RunResult r = Run(kind.variant, threads, kStallLines / threads, 1, kind.old_files);
        worst.push_back(*std::max_element(r.latencies_ns.begin(), r.latencies_ns.end()) / 1e6);
        over.push_back(static_cast<double>(std::count_if(r.latencies_ns.begin(),
                                                         r.latencies_ns.end(),
                                                         [](uint32_t ns) { return ns > 1000000; })));
        all.insert(all.end(), r.latencies_ns.begin(), r.latencies_ns.end());
      }
      const Spread w = SpreadOf(worst);
      fprintf(report, "| %d | %s | %.3f (%.3f-%.3f) | %.1f | %.0f |\n", threads, kind.title,
              w.median, w.low, w.high, Percentile(&all, 0.999) / 1000, Median(over));
      if (summary != nullptr)
        fprintf(summary, "stall %s %d %.4f %.4f %.4f\n", kind.name, threads, w.median, w.low,
                w.high);
    }
    fprintf(stderr, "stalls, threads %d done\n", threads);
  }
}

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

Variant ParseVariant(const std::string& name) {
  for (int v = 0; v < kVariantCount; ++v) {
    if (name == kVariantNames[v]) return static_cast<Variant>(v);
  }
  Fail("unknown variant", name);
  return kWrite;
}

std::vector<Variant> ParseVariants(const std::string& text) {
  std::vector<Variant> out;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const Variant v = ParseVariant(text.substr(at, comma - at));
    if (v == kWrite || v == kLoggerd) Fail("not a variant of the table", kVariantNames[v]);
    if (Available(v)) out.push_back(v);
    at = comma + 1;
  }
  return out;
}

struct Options {
  int rounds = 5;
  int lines = 0;
  std::vector<int> thread_counts;
  int single = -1;
  bool stalls = false;
  std::string variants = "pwrite,floor,print,logwrite,spdlog,spdlog-P";
  std::string summary;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--stalls") {
      o.stalls = true;
      continue;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value == nullptr) Fail("missing value for", arg);
    if (arg == "--rounds") {
      o.rounds = std::max(1, atoi(value));
    } else if (arg == "--lines") {
      o.lines = atoi(value);
    } else if (arg == "--threads") {
      o.thread_counts = ParseList(value);
    } else if (arg == "--variant") {
      o.single = ParseVariant(value);
    } else if (arg == "--variants") {
      o.variants = value;
    } else if (arg == "--summary") {
      o.summary = value;
    } else {
      Fail("unknown option", arg);
    }
    ++i;
  }
  if (o.thread_counts.empty()) {
    o.thread_counts = o.single >= 0 ? std::vector<int>{1}
                      : o.stalls    ? std::vector<int>{1, 4}
                                    : std::vector<int>{1, 2, 4, 8, 16};
  }
  for (int t : o.thread_counts) {
    if (t < 1 || t > 64) Fail("threads out of range (1-64)", std::to_string(t));
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  if (o.single >= 0 && !Available(static_cast<Variant>(o.single)))
    Fail("not built with spdlog", kVariantNames[o.single]);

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
  FILE* summary = nullptr;
  if (!o.summary.empty()) {
    summary = fopen(o.summary.c_str(), "a");
    if (summary == nullptr) Fail("cannot open", o.summary);
  }

  if (o.single >= 0) {
    const int threads = o.thread_counts[0];
    // As many lines as a run of the table, by default: 100,000 per thread
    // at 16 threads would be 240 MB, past the file log's total limit of
    // 200 MB, and the cleaner would take the oldest files from the read-back.
    const int lines = o.lines > 0 ? o.lines : (threads == 1 ? 100000 : 200000 / threads);
    RunResult r = Run(static_cast<Variant>(o.single), threads, lines, 0);
    fprintf(report, "%s threads=%d lines=%lld seconds=%.4f lines_per_s=%.0f allocs_per_line=%.3f",
            kVariantNames[o.single], threads, r.lines, r.seconds,
            static_cast<double>(r.lines) / r.seconds, r.allocations_per_line);
    if (o.single == kLoggerd) fprintf(report, " delivered=%lld", r.delivered);
    fprintf(report, "\n");
  } else if (o.stalls) {
    fprintf(report, "cores online: %ld; rounds: %d\n\n", sysconf(_SC_NPROCESSORS_ONLN), o.rounds);
    MeasureStalls(report, summary, o.thread_counts, o.rounds);
    fprintf(report,
            "\nEvery run read back: no line lost, repeated or out of order; every library run "
            "rotated, and the old files stayed.\n");
  } else {
    const std::vector<Variant> order = ParseVariants(o.variants);
    fprintf(report, "cores online: %ld; rounds: %d\n\n", sysconf(_SC_NPROCESSORS_ONLN), o.rounds);
    std::vector<std::vector<Figures>> figures;
    for (int threads : o.thread_counts) {
      // 100,000 lines alone, 200,000 shared by several threads.
      const int per_thread = o.lines > 0 ? o.lines : (threads == 1 ? 100000 : 200000 / threads);
      figures.emplace_back(kVariantCount);
      MeasureThreads(order, threads, per_thread, o.rounds, figures.back().data());
    }
    PrintTables(report, summary, o.thread_counts, figures, o.rounds);
    fprintf(report, "\nEvery run read back: no line lost, repeated or out of order.\n");
  }
  if (summary != nullptr) fclose(summary);
  fclose(report);
  if (gLiblogInitialised) vostelLogClose();
  RemoveTree(gRoot);
  return 0;
}
