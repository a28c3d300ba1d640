// A program that logs through liblog and then crashes in a chosen way, for
// the tests that check crash files end to end: built with debug
// information and without optimisation, so each fault is on a known line.
//
//   crash_target LOG_ROOT SCENARIO
//
// Scenarios: null, null-thread, recurse, recurse-thread, next-day (logs,
// waits for the next day of its clock, logs again, archives and removes its
// first day's directory, then writes through a null pointer).
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "vostel/archive.h"
#include "vostel/log.h"

namespace crashsite {
namespace storage {

volatile int g_sink = 0;

// The fault is the point, so the undefined-behaviour checker stays out.
__attribute__((noinline, no_sanitize("undefined"))) void WriteThroughNull(volatile int* target) {
  g_sink = g_sink + 1;
  *target = 42;  // FAULT: null write
  g_sink = g_sink + 1;
}

}  // namespace storage

// The overflow faults wherever the new frame first touches the guard page:
// the call, the prologue or the store, all inside this function.
__attribute__((noinline)) int Recurse(int depth) {  // RECURSE: first line
  volatile char frame[512];
  frame[depth % sizeof(frame)] = static_cast<char>(depth);
  if (depth == 1 << 30) return 0;  // far past any stack's end
  return Recurse(depth + 1) + frame[0];
}  // RECURSE: last line

}  // namespace crashsite

namespace {

volatile int* volatile g_null = nullptr;

void LastWords() { vostelLogWrite(0, 5, "target", "last words before the crash"); }

void* NullThread(void*) {
  vostelLogWrite(0, 5, "target", "second thread starts");
  LastWords();
  crashsite::storage::WriteThroughNull(g_null);
  return nullptr;
}

void* RecurseThread(void*) {
  vostelLogWrite(0, 5, "target", "second thread starts");
  LastWords();
  crashsite::Recurse(0);
  return nullptr;
}

std::string LocalDay() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char day[16];
  strftime(day, sizeof(day), "%Y%m%d", &tm);
  return day;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: crash_target LOG_ROOT SCENARIO\n");
    return 2;
  }
  const std::string root = argv[1];
  const std::string scenario = argv[2];
  if (vostelLogInit(root.c_str(), false) != 0) return 3;
  vostelLogWrite(0, 5, "target", "started");

  if (scenario == "null") {
    LastWords();
    crashsite::storage::WriteThroughNull(g_null);
  } else if (scenario == "recurse") {
    LastWords();
    crashsite::Recurse(0);
  } else if (scenario == "null-thread" || scenario == "recurse-thread") {
    pthread_t thread;
    pthread_create(&thread, nullptr, scenario == "null-thread" ? &NullThread : &RecurseThread,
                   nullptr);
    pthread_join(thread, nullptr);
  } else if (scenario == "next-day") {
    const std::string first_day = LocalDay();
    std::string dir = root + "/" + first_day;
    // The test's clock starts just before midnight; the bound (on the
    // clock it leaves alone) is a guard against a clock that never moves.
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
      usleep(100 * 1000);
      clock_gettime(CLOCK_MONOTONIC, &now);
    } while (LocalDay() == first_day && now.tv_sec - start.tv_sec < 240);
    if (LocalDay() == first_day) return 5;
    // The first line of the new day moves the writer to a new file; only
    // then is the first day's file no longer live, and can be archived.
    vostelLogWrite(0, 5, "target", "next day");
    if (compressDir(dir) != 0) return 4;
    LastWords();
    crashsite::storage::WriteThroughNull(g_null);
  } else {
    return 2;
  }
  return 99;  // not reached: every scenario crashes
}
