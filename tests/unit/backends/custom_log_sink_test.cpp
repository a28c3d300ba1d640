// The custom sink backend: what the host's delegate receives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "backends/custom_log_sink.h"
#include "support/test_support.h"
#include "vostel/log.h"
#include "vostel/log_sink.h"

using testsupport::CapturedFd;

namespace {

// Checks what a registered delegate receives when lines go through the C interface with the custom
// sink backend selected. The fixture registers a recording delegate before each test and
// unregisters it afterwards, because the registration outlives a single test. Tests write
// synchronously, then read the recorded lines directly.
struct Line {
  std::string tag;
  int level;
  std::string message;
};

class RecordingSink : public sd::log::LogSinkDelegate {
 public:
  void writeLog(const char* tag, int level, const std::string& message) override {
    std::lock_guard<std::mutex> guard(lock_);
    lines.push_back({tag, level, message});
  }
  std::vector<Line> lines;

 private:
  // Guards only the append in writeLog; tests read and clear the lines without it, so no write may
  // be running then.
  std::mutex lock_;
};

class CustomSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VOSTEL_LOG_BACKEND", "customlogsink", 1);
    sd::log::LogSinkDelegate::setCustomLogSink(&sink_);
  }
  void TearDown() override {
    sd::log::LogSinkDelegate::setCustomLogSink(nullptr);
    vostelLogClose();
  }
  RecordingSink sink_;
};

TEST_F(CustomSinkTest, LinesReachTheDelegateWithTheirLevel) {
  // Priorities 5 to 8 map to levels 1 to 4 (priority minus 4); anything outside that range, such
  // as 9 or -1, becomes 0.
  struct Case {
    int prio, level;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 1},   {6, 2},
               {7, 3}, {8, 4}, {9, 0}, {10, 0}, {-1, 0}, {1000, 0}};
  for (const Case& c : cases) {
    sink_.lines.clear();
    EXPECT_EQ(vostelLogWrite(0, c.prio, "net", "down"), 0);
    ASSERT_EQ(sink_.lines.size(), 1u) << c.prio;
    EXPECT_EQ(sink_.lines[0].tag, "net");
    EXPECT_EQ(sink_.lines[0].level, c.level) << c.prio;
    EXPECT_EQ(sink_.lines[0].message, "down");
  }
}

TEST_F(CustomSinkTest, EveryLogIdAndNullTags) {
  // A null tag must reach the delegate as an empty string, since the recorder builds a std::string
  // from the pointer.
  EXPECT_EQ(vostelLogWrite(3, 5, nullptr, "system"), 0);
  EXPECT_EQ(vostelLogWrite(-9, 5, "x", "odd id"), 0);
  ASSERT_EQ(sink_.lines.size(), 2u);
  EXPECT_EQ(sink_.lines[0].tag, "");
  EXPECT_EQ(sink_.lines[0].message, "system");
  EXPECT_EQ(sink_.lines[1].message, "odd id");
}

TEST_F(CustomSinkTest, RecordsAreAcceptedAndDiscarded) {
  vostelLogWrite(0, 5, "t", "select the backend");
  // Drops the ordinary line written first, so whatever remains could only come from the record
  // calls.
  sink_.lines.clear();
  EXPECT_EQ(vostelTrackEvent("k", "v"), 0);
  EXPECT_EQ(vostelEventWriteInt(1, 2), 0);
  EXPECT_TRUE(sink_.lines.empty());
}

TEST_F(CustomSinkTest, NoDelegateAndNullMessage) {
  sd::log::LogSinkDelegate::setCustomLogSink(nullptr);
  {
    CapturedFd err(2);
    EXPECT_EQ(vostelLogWrite(0, 5, "t", "lost"), 0);
    EXPECT_EQ(err.Stop(), "gCustomLogSink is null\n");
  }
  {
    CapturedFd err(2);
    // No delegate is registered here either, yet the complaint is about the message, so the null
    // message check comes first.
    EXPECT_EQ(logWriteCustomLog(0, 5, "t", nullptr), -1);
    EXPECT_EQ(err.Stop(), "msg is null\n");
  }
}

TEST_F(CustomSinkTest, DelegateSurvivesCloseAndCanBeReplaced) {
  vostelLogWrite(0, 5, "t", "one");
  vostelLogClose();
  // Written after the close without registering again, and still delivered to the first sink.
  vostelLogWrite(0, 5, "t", "two");
  RecordingSink second;
  sd::log::LogSinkDelegate::setCustomLogSink(&second);
  vostelLogWrite(0, 5, "t", "three");
  ASSERT_EQ(sink_.lines.size(), 2u);
  EXPECT_EQ(sink_.lines[1].message, "two");
  ASSERT_EQ(second.lines.size(), 1u);
  EXPECT_EQ(second.lines[0].message, "three");
}

}  // namespace
