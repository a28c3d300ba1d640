// Backend selection, the write and print entry points and the level gate.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/recording_backend.h"
#include "support/test_support.h"
#include "vostel/log.h"
#include "vostel/log_sink.h"

using testsupport::CapturedFd;
using testsupport::ExitedCleanly;
using testsupport::RecordingBackend;
using testsupport::RunInChild;

namespace {

class CountingSink : public sd::log::LogSinkDelegate {
 public:
  void writeLog(const char* tag, int level, const std::string& message) override {
    std::lock_guard<std::mutex> guard(lock);
    lines.push_back(std::string(tag) + "|" + std::to_string(level) + "|" + message);
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

// The recording backend, with the exemption from initialisation that the
// custom sink name gives (the variable is read on every write).
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VOSTEL_LOG_BACKEND", "customlogsink", 1);
    RecordingBackend::Install();
    vostelSetLogLevel(VOSTEL_LOG_INFO);
  }
  void TearDown() override {
    vostelLogClose();
    vostelSetLogLevel(VOSTEL_LOG_INFO);
    unsetenv("VOSTEL_LOG_BACKEND");
  }
};

TEST_F(EntryTest, LevelGate) {
  EXPECT_EQ(vostelGetLogLevel(), 5);
  struct Case {
    int level, result, gate;
  } cases[] = {{3, 4, 5}, {-100, 4, 5}, {4, 4, 4}, {7, 7, 7}, {10, 10, 10}, {5, 5, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(vostelSetLogLevel(c.level), c.result) << c.level;
    EXPECT_EQ(vostelGetLogLevel(), c.gate) << c.level;
  }
}

TEST_F(EntryTest, PrintPassesTheGateOrDropsTheLine) {
  vostelSetLogLevel(7);
  EXPECT_EQ(vostelLogPrint(0, 6, "t", "dropped %d", 1), 0);
  RecordingBackend::Result() = 9;
  EXPECT_EQ(vostelLogPrint(0, 7, "t", "kept %d %s", 2, "x"), 9);
  vostelSetLogLevel(10);
  EXPECT_EQ(vostelLogPrint(0, 9, "t", "silenced"), 0);
  auto calls = RecordingBackend::Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].logId, 0);
  EXPECT_EQ(calls[0].prio, 7);
  EXPECT_EQ(calls[0].tag, "t");
  EXPECT_EQ(calls[0].msg, "kept 2 x");
}

TEST_F(EntryTest, WriteIgnoresTheGateAndPassesArgumentsThrough) {
  vostelSetLogLevel(9);
  EXPECT_EQ(vostelLogWrite(300, 2, "tag", "verbose"), 0);
  EXPECT_EQ(vostelLogWriteNoPriCheck(-5, 1000, nullptr, "raw"), 0);
  auto calls = RecordingBackend::Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].logId, 300);
  EXPECT_EQ(calls[0].prio, 2);
  EXPECT_EQ(calls[0].msg, "verbose");
  EXPECT_EQ(calls[1].logId, -5);
  EXPECT_EQ(calls[1].prio, 1000);
  EXPECT_EQ(calls[1].tag, "(null)");  // passed on unchanged, as null
}

TEST_F(EntryTest, LongMessagesAreCutTo2047Bytes) {
  std::string text(3000, 'm');
  vostelLogWrite(0, 5, "t", text.c_str());
  vostelLogPrint(0, 5, "t", "%s", text.c_str());
  vostelLogWriteNoPriCheck(0, 5, "t", text.c_str());  // no copy, no cut
  auto calls = RecordingBackend::Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].msg, std::string(2047, 'm'));
  EXPECT_EQ(calls[1].msg, std::string(2047, 'm'));
  EXPECT_EQ(calls[2].msg, text);
}

TEST_F(EntryTest, NullAndEmptyMessages) {
  CapturedFd out(1);
  EXPECT_EQ(vostelLogWrite(0, 5, "t", nullptr), 0);
  EXPECT_EQ(vostelLogWriteNoPriCheck(0, 5, "t", nullptr), 0);
  EXPECT_EQ(vostelLogPrint(0, 5, "t", nullptr), 0);
  EXPECT_EQ(out.Stop(), "");
  CapturedFd out2(1);
  EXPECT_EQ(vostelLogWrite(0, 5, "t", ""), 0);
  EXPECT_EQ(vostelLogPrint(0, 5, "t", "%s", ""), 0);
  EXPECT_EQ(out2.Stop(), "snprintf failed\nsnprintf failed\n");
  EXPECT_TRUE(RecordingBackend::Calls().empty());
}

TEST_F(EntryTest, FormatStringsOfAnyContentStayInTheBuffer) {
  // Directives are expanded by the print only: the written text is copied
  // with "%s", so a percent sign in a message is never interpreted again.
  vostelLogWrite(0, 5, "t", "100% %s %n");
  vostelLogPrint(0, 5, "t", "%s", "%d%d%s");
  vostelLogPrint(0, 5, "t", "%2000d|%2000d", 1, 2);
  auto calls = RecordingBackend::Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].msg, "100% %s %n");
  EXPECT_EQ(calls[1].msg, "%d%d%s");
  EXPECT_EQ(calls[2].msg.size(), 2047u);
}

TEST(EntrySelection, BeforeInitOnlyTheExemptBackendsDeliver) {
  CountingSink sink;
  sd::log::LogSinkDelegate::setCustomLogSink(&sink);
  int status = RunInChild([&] {
    setenv("VOSTEL_LOG_BACKEND", "customlogsink", 1);
    EXPECT_EQ(vostelLogWrite(0, 6, "net", "down"), 0);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "net|2|down");
    // The exemption follows the variable at the time of the call.
    setenv("VOSTEL_LOG_BACKEND", "filelog", 1);
    EXPECT_EQ(vostelLogWrite(0, 6, "net", "refused"), -1);
    setenv("VOSTEL_LOG_BACKEND", "loggerd", 1);
    EXPECT_EQ(vostelLogWrite(0, 6, "net", "exempt"), 0);
    EXPECT_EQ(sink.lines.size(), 2u);  // still the custom sink that was selected
  });
  EXPECT_TRUE(ExitedCleanly(status));
  sd::log::LogSinkDelegate::setCustomLogSink(nullptr);
}

TEST(EntrySelection, InitSelectsOnceAndRefusesLaterCalls) {
  int status = RunInChild([] {
    CountingSink sink;
    sd::log::LogSinkDelegate::setCustomLogSink(&sink);
    setenv("VOSTEL_LOG_BACKEND", "customlogsink", 1);
    testsupport::TempDir dir;
    EXPECT_EQ(vostelLogInit(dir.path().c_str(), false), 0);
    EXPECT_EQ(vostelGetLogLevel(), 5);
    EXPECT_EQ(vostelLogInit(dir.path().c_str(), false), -1);
    EXPECT_EQ(tirraLogInit("/elsewhere"), -1);
    // After initialisation a write is delivered whatever the variable says.
    setenv("VOSTEL_LOG_BACKEND", "filelog", 1);
    EXPECT_EQ(vostelLogWrite(3, 5, "sys", "up"), 0);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "sys|1|up");
    // The same directory again changes nothing; null is refused.
    EXPECT_EQ(vostelPrefixLogInit(dir.path().c_str(), "other"), 0);
    EXPECT_EQ(tirraPrefixLogInit(nullptr, nullptr), -1);
    sd::log::LogSinkDelegate::setCustomLogSink(nullptr);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// The selected backend's fast write serves a measured line only while the
// write slot still holds that backend's write: slots filled afterwards (by
// hand, as here) get every kind of line.
TEST(EntrySelection, SlotsFilledAfterASelectionGetTheMeasuredLinesToo) {
  int status = RunInChild([] {
    unsetenv("VOSTEL_LOG_BACKEND");
    testsupport::TempDir dir;
    ASSERT_EQ(vostelLogInit(dir.path().c_str(), false), 0);
    EXPECT_EQ(vostelLogWrite(0, 5, "a", "to the file"), 0);
    RecordingBackend::Install();
    EXPECT_EQ(vostelLogWrite(0, 5, "a", "written"), 0);
    EXPECT_EQ(vostelLogPrint(0, 5, "a", "printed %d", 1), 0);
    EXPECT_EQ(vostelLogWriteNoPriCheck(0, 5, "a", "unmeasured"), 0);
    const std::vector<std::string> expected = {"written", "printed 1", "unmeasured"};
    std::vector<std::string> got;
    for (const auto& call : RecordingBackend::Calls()) got.push_back(call.msg);
    EXPECT_EQ(got, expected);
    vostelLogClose();
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

TEST(EntrySelection, CloseEmptiesTheSlotsAndTheNextWriteSelectsAgain) {
  int status = RunInChild([] {
    CountingSink sink;
    sd::log::LogSinkDelegate::setCustomLogSink(&sink);
    setenv("VOSTEL_LOG_BACKEND", "customlogsink", 1);
    EXPECT_EQ(vostelLogWrite(0, 5, "a", "one"), 0);
    vostelLogClose();
    vostelLogClose();  // closing twice is harmless
    EXPECT_EQ(frontend::Backends().write.load(), nullptr);
    EXPECT_EQ(frontend::Backends().writeVec.load(), nullptr);
    EXPECT_EQ(frontend::Backends().close.load(), nullptr);
    EXPECT_EQ(vostelTrackEvent("k", "v"), 0);  // records never select
    EXPECT_EQ(frontend::Backends().write.load(), nullptr);
    EXPECT_EQ(vostelLogWrite(0, 5, "a", "two"), 0);
    EXPECT_NE(frontend::Backends().write.load(), nullptr);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[1], "a|1|two");
    sd::log::LogSinkDelegate::setCustomLogSink(nullptr);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// A value that names no backend falls back to the log devices; when those
// cannot be opened, standard error says so once per process.
TEST(EntrySelection, AnUnknownNameWithoutDevicesIsReportedOnce) {
  struct Case {
    const char* value;
    bool devices;
    const char* report;
  };
  const Case cases[] = {
      {"filelg", false,
       "VOSTEL_LOG_BACKEND \"filelg\" names no backend (logd, loggerd, filelog, customlogsink) "
       "and the log devices it falls back to cannot be opened: writes return -1\n"},
      {"", false,
       "VOSTEL_LOG_BACKEND \"\" names no backend (logd, loggerd, filelog, customlogsink) and "
       "the log devices it falls back to cannot be opened: writes return -1\n"},
      {"devices", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    testsupport::TempDir root;
    if (c.devices) {
      mkdir((root / "dev").c_str(), 0755);
      for (const char* name : {"log_main", "log_radio", "log_events", "log_system", "log_trace"})
        testsupport::WriteFile(root / (std::string("dev/") + name), "");
    }
    int status = RunInChild([&] {
      setenv("VOSTEL_LOG_DEVICE_ROOT", root.path().c_str(), 1);
      setenv("VOSTEL_LOG_BACKEND", c.value, 1);
      CapturedFd err(2);
      EXPECT_EQ(vostelLogWrite(0, 5, "a", "one"), -1);  // before init, like the file log
      vostelLogClose();
      EXPECT_EQ(vostelLogWrite(0, 5, "a", "two"), -1);  // selected again: not reported again
      EXPECT_EQ(err.Stop(), c.report);
    });
    EXPECT_TRUE(ExitedCleanly(status));
  }
}

TEST(EntryConcurrency, WritersPrintersLevelChangesAndClosesDoNotCollide) {
  int status = RunInChild([] {
    CountingSink sink;
    sd::log::LogSinkDelegate::setCustomLogSink(&sink);
    setenv("VOSTEL_LOG_BACKEND", "customlogsink", 1);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 2000; ++i) {
          int r = (i % 2) ? vostelLogWrite(0, 6, "w", "line") : vostelLogPrint(0, 6, "p", "%d %d", t, i);
          if (r != 0) bad++;
        }
      });
    }
    std::thread levels([&] {
      for (int i = 0; !stop; ++i) {
        vostelSetLogLevel(4 + i % 4);
        vostelGetLogLevel();
      }
    });
    std::thread closer([&] {
      while (!stop) vostelLogClose();
    });
    for (auto& t : threads) t.join();
    stop = true;
    levels.join();
    closer.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(sink.lines.size(), 0u);
    for (const std::string& line : sink.lines) {
      EXPECT_TRUE(line == "w|2|line" || line.rfind("p|2|", 0) == 0) << line;
    }
    sd::log::LogSinkDelegate::setCustomLogSink(nullptr);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

// A sink that holds the line it is given until the test lets it go.
class HoldingSink : public sd::log::LogSinkDelegate {
 public:
  void writeLog(const char* /*tag*/, int /*level*/, const std::string& /*message*/) override {
    std::unique_lock<std::mutex> guard(lock);
    entered = true;
    changed.notify_all();
    changed.wait(guard, [&] { return released; });
    written.store(true);
  }
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  std::atomic<bool> written{false};
};

// Whether thread tid of this process is inside a futex wait now.
bool InFutexWait(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return (in >> number) && number == SYS_futex;
}

TEST(EntryConcurrency, SetAndGetLevelWaitForThePrintInProgress) {
  int status = RunInChild([] {
    setenv("VOSTEL_LOG_BACKEND", "customlogsink", 1);
    HoldingSink sink;
    sd::log::LogSinkDelegate::setCustomLogSink(&sink);
    for (bool set : {true, false}) {
      {
        std::lock_guard<std::mutex> guard(sink.lock);
        sink.entered = false;
        sink.released = false;
        sink.written.store(false);
      }
      std::thread printer([] { vostelLogPrint(0, VOSTEL_LOG_ERROR, "p", "held %d", 1); });
      {
        std::unique_lock<std::mutex> guard(sink.lock);
        sink.changed.wait(guard, [&] { return sink.entered; });
      }
      // The print is inside the sink: the call must not come back before
      // the sink has written. The sink lets go only once the call is seen
      // asleep, or back (the fault this shows).
      std::atomic<int> tid{0};
      std::atomic<bool> returned{false};
      std::atomic<bool> saw_written{false};
      std::thread caller([&] {
        tid.store(static_cast<int>(syscall(SYS_gettid)));
        if (set) {
          EXPECT_EQ(vostelSetLogLevel(VOSTEL_LOG_WARN), VOSTEL_LOG_WARN);
        } else {
          EXPECT_EQ(vostelGetLogLevel(), VOSTEL_LOG_WARN);
        }
        saw_written.store(sink.written.load());
        returned.store(true);
      });
      while (tid.load() == 0 || (!returned.load() && !InFutexWait(tid.load()))) {
        std::this_thread::yield();
      }
      EXPECT_FALSE(returned.load()) << (set ? "set" : "get") << " did not wait for the print";
      {
        std::lock_guard<std::mutex> guard(sink.lock);
        sink.released = true;
      }
      sink.changed.notify_all();
      caller.join();
      printer.join();
      EXPECT_TRUE(saw_written.load()) << (set ? "set" : "get") << " returned before the write";
    }
    sd::log::LogSinkDelegate::setCustomLogSink(nullptr);
  });
  EXPECT_TRUE(ExitedCleanly(status));
}

}  // namespace
