// A host linking liblog.so installs its delegate and logs through the C
// interface; everything here goes through exported names only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "vostel/log.h"
#include "vostel/log_sink.h"

namespace {

// Takes one host session from start to finish inside a child process: register a delegate, open
// the log, write, close, write again. The delegate flattens each call to tag:level:message, so a
// single vector comparison checks content, level and order together.
class HostSink : public sd::log::LogSinkDelegate {
 public:
  void writeLog(const char* tag, int level, const std::string& message) override {
    lines.push_back(std::string(tag) + ":" + std::to_string(level) + ":" + message);
  }
  std::vector<std::string> lines;
};

TEST(CustomSinkThroughTheSharedLibrary, EndToEnd) {
  int status = testsupport::RunInChild([] {
    setenv("VOSTEL_LOG_BACKEND", "customlogsink", 1);
    HostSink sink;
    sd::log::LogSinkDelegate::setCustomLogSink(&sink);
    testsupport::TempDir dir;
    EXPECT_EQ(vostelLogInit(dir.path().c_str(), false), 0);
    EXPECT_EQ(vostelSetLogLevel(6), 6);
    EXPECT_EQ(vostelLogPrint(0, 5, "app", "filtered %d", 1), 0);
    EXPECT_EQ(vostelLogPrint(0, 7, "app", "disk %s at %d%%", "full", 99), 0);
    // The level of 6 set above drops the priority 5 print, but this priority 3 write still
    // arrives, as level 0. Both calls return 0, so only the recorded lines tell them apart.
    EXPECT_EQ(vostelLogWrite(0, 3, "app", "debug"), 0);
    EXPECT_EQ(logW("diag", "%s", "warned"), 0);
    EXPECT_EQ(vostelTrackEvent("login", "ok"), 0);
    vostelLogClose();
    EXPECT_EQ(vostelLogWrite(0, 8, "app", "after close"), 0);
    std::vector<std::string> expected = {"app:3:disk full at 99%", "app:0:debug",
                                         "diag:2:warned", "app:4:after close"};
    EXPECT_EQ(sink.lines, expected);
    // The sink is local to this lambda, so it is unregistered before it goes out of scope.
    sd::log::LogSinkDelegate::setCustomLogSink(nullptr);
  });
  EXPECT_TRUE(testsupport::ExitedCleanly(status));
}

}  // namespace
