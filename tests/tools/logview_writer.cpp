// A host for the viewer's tests: writes numbered lines through the library
// at a steady pace and records, for each, the clock just before and just
// after the write, so a test run under a faked clock can check the times
// the viewer reports. Usage: logview_writer DIR COUNT INTERVAL_MS TIMES_FILE
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vostel/log.h"

namespace {

long long NowMicros() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const int count = std::atoi(argv[2]);
  const int interval_ms = std::atoi(argv[3]);
  if (vostelLogInit(argv[1], false) != 0) return 3;
  FILE* times = std::fopen(argv[4], "w");
  if (times == nullptr) return 4;
  for (int i = 0; i < count; ++i) {
    std::string text = "line " + std::to_string(i);
    long long before = NowMicros();
    // INFO and WARN by turns (priorities 5 and 6).
    vostelLogWrite(0, i % 2 == 0 ? 5 : 6, "clock", text.c_str());
    long long after = NowMicros();
    std::fprintf(times, "%d %lld %lld\n", i, before, after);
    usleep(static_cast<useconds_t>(interval_ms) * 1000);
  }
  std::fclose(times);
  vostelLogClose();
  return 0;
}
