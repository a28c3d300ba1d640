// What one message of a thread must not hand on to the next: the thread's
// record and the breakdown of the current second are reused from line to
// line, and each line must still look as if built afresh.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <string>
#include <vector>

#include "core/config/utilities_internal.h"
#include "testing/clock.h"
#include "logcore/logging.h"
#include "support/test_support.h"

namespace {

using testsupport::CapturedFd;
using testsupport::ExitedCleanly;
using testsupport::RunInChild;
using testsupport::SplitLines;

// The lines a block writes to standard error, without the one-time warning
// about missing initialisation.
std::vector<std::string> StderrLines(const std::function<void()>& body) {
  CapturedFd err(2);
  body();
  std::vector<std::string> lines;
  for (const std::string& line : SplitLines(err.Stop())) {
    if (line.find("WARNING: Logging before InitLogging()") == std::string::npos) lines.push_back(line);
  }
  return lines;
}

TEST(LogMessageReuse, StreamStateDoesNotCarryOverToTheNextMessage) {
  struct Case {
    const char* name;
    std::function<void(std::ostream&)> first;
  };
  const std::vector<Case> cases = {
      {"hex", [](std::ostream& os) { os << std::hex << 255; }},
      {"precision", [](std::ostream& os) { os << std::setprecision(2) << 3.14159; }},
      {"showpos and uppercase", [](std::ostream& os) { os << std::showpos << std::uppercase << 1; }},
      {"fixed and left", [](std::ostream& os) { os << std::fixed << std::left << 1.5; }},
      {"pending width", [](std::ostream& os) { os << "x" << std::setw(9); }},
      {"failed state", [](std::ostream& os) { os.setstate(std::ios_base::failbit); }},
  };
  for (const Case& c : cases) {
    int status = RunInChild([&c] {
      FLAGS_log_prefix = false;
      const std::vector<std::string> lines = StderrLines([&c] {
        c.first(LOG(INFO));
        LOG(INFO) << 255 << " " << 3.14159 << " " << 1.5 << " " << 7;
      });
      ASSERT_EQ(2u, lines.size());
      EXPECT_EQ("255 3.14159 1.5 7", lines[1]);
    });
    EXPECT_TRUE(ExitedCleanly(status)) << c.name;
  }
}

// Seconds of the fake clock, in microseconds.
int64_t gFakeNowUsec = 0;
int64_t FakeNow() { return gFakeNowUsec; }

TEST(LogMessageReuse, PrefixFollowsTheClockAndTheTimeZoneAtEverySecond) {
  int status = RunInChild([] {
    setenv("TZ", "UTC0", 1);
    tzset();
    logcore::internal::SetClockForTesting(&FakeNow);
    // 2025-03-07 23:59:59 UTC, then the next second (a new day), then the
    // same second as UTC+5 after a change of zone, then UTC by the flag.
    const int64_t before_midnight = 1741391999;
    std::vector<std::string> lines = StderrLines([&] {
      gFakeNowUsec = before_midnight * 1000000 + 500000;
      LOG(INFO) << "a";
      gFakeNowUsec = (before_midnight + 1) * 1000000 + 250000;
      LOG(INFO) << "b";
      setenv("TZ", "UTC-5", 1);
      tzset();
      gFakeNowUsec = (before_midnight + 2) * 1000000;
      LOG(INFO) << "c";
      FLAGS_log_utc_time = true;
      LOG(INFO) << "d";
    });
    logcore::internal::SetClockForTesting(nullptr);
    ASSERT_EQ(4u, lines.size());
    // Local times carry their offset from UTC; UTC ones none.
    EXPECT_EQ("2025-03-07 23:59:59.500000+00:00 INFO", lines[0].substr(0, 37));
    EXPECT_EQ("2025-03-08 00:00:00.250000+00:00 INFO", lines[1].substr(0, 37));
    EXPECT_EQ("2025-03-08 05:00:01.000000+05:00 INFO", lines[2].substr(0, 37));
    EXPECT_EQ("2025-03-08 00:00:01.000000 INFO [", lines[3].substr(0, 33));
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

}  // namespace
