// The log-device backend. Devices are plain files (or a FIFO) under
// VOSTEL_LOG_DEVICE_ROOT; one child process per scenario.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "support/backend_peer.h"
#include "support/test_support.h"
#include "vostel/log.h"
#include "vostel/log_backends.h"

namespace {

using backendtest::CountOpenFds;
using testsupport::ExitedCleanly;
using testsupport::ReadFile;
using testsupport::RunInChild;
using testsupport::TempDir;

const char* const kDevices[] = {"log_main", "log_radio", "log_events", "log_system", "log_trace"};

class LogDriverBackendTest : public ::testing::Test {
 protected:
  std::string Device(const std::string& name) const { return *root_ / ("dev/" + name); }

  // A fresh, empty device root for the next case of a table.
  void ResetRoot() { root_ = std::make_unique<TempDir>(); }

  void CreateDevices(const std::set<std::string>& missing = {}) {
    mkdir((*root_ / "dev").c_str(), 0755);
    for (const char* name : kDevices) {
      if (missing.count(name) == 0) testsupport::WriteFile(Device(name), "");
    }
  }

  // What each device holds, for the devices that exist.
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> contents;
    for (const char* name : kDevices) {
      if (access(Device(name).c_str(), F_OK) == 0) contents[name] = ReadFile(Device(name));
    }
    return contents;
  }

  void InChild(const std::function<void()>& body) {
    int status = RunInChild([&] {
      setenv("VOSTEL_LOG_DEVICE_ROOT", root_->path().c_str(), 1);
      body();
    });
    EXPECT_TRUE(ExitedCleanly(status)) << "child status " << status;
  }

  std::unique_ptr<TempDir> root_ = std::make_unique<TempDir>();
};

const std::string kRecord("\x05net\0up\0", 8);

TEST_F(LogDriverBackendTest, EachLogIdWritesOneRecordToItsDevice) {
  struct Case {
    int logId;
    const char* device;  // null: refused
  };
  const Case cases[] = {{0, "log_main"},   {1, "log_radio"}, {2, "log_events"}, {3, "log_system"},
                        {4, "log_main"},   {5, nullptr},     {6, "log_trace"},  {7, nullptr},
                        {-1, nullptr},     {256, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logId);
    ResetRoot();
    CreateDevices();
    InChild([&] {
      vostelInitLogDriver();
      EXPECT_EQ(vostelLogWriteLogDriver(c.logId, 5, "net", "up"), c.device ? 8 : -1);
      vostelLogCloseLogDriver();
    });
    for (const auto& [name, bytes] : Contents()) {
      EXPECT_EQ(bytes, c.device != nullptr && name == c.device ? kRecord : "") << name;
    }
  }
}

TEST_F(LogDriverBackendTest, RecordHoldsPriorityByteTagAndMessage) {
  CreateDevices();
  InChild([&] {
    vostelInitLogDriver();
    EXPECT_EQ(vostelLogWriteLogDriver(0, 0x106, nullptr, "down"), 1 + 1 + 5);
    EXPECT_EQ(vostelLogWriteLogDriver(0, 7, "t", ""), 1 + 2 + 1);
    EXPECT_EQ(vostelLogWriteLogDriver(0, 7, "t", nullptr), 0);
  });
  EXPECT_EQ(ReadFile(Device("log_main")), std::string("\x06\0down\0\x07t\0\0", 11));
}

// The main, radio, events and trace devices are used together or not at
// all; the system device stands apart and falls back to the main one.
TEST_F(LogDriverBackendTest, DeviceGroupIsAllOrNothing) {
  struct Case {
    std::set<std::string> missing;
    std::set<int> written;    // log ids whose write succeeds
    const char* systemDevice;  // where log id 3 lands
  };
  const Case cases[] = {
      {{"log_trace"}, {3}, "log_system"},
      {{"log_radio"}, {3}, "log_system"},
      {{"log_system"}, {0, 1, 2, 3, 4, 6}, "log_main"},
      {{"log_main", "log_system"}, {}, nullptr},
      {{"log_main", "log_radio", "log_events", "log_trace"}, {3}, "log_system"},
  };
  const std::map<int, std::string> deviceOf = {
      {0, "log_main"}, {1, "log_radio"}, {2, "log_events"}, {4, "log_main"}, {6, "log_trace"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.missing.begin());
    ResetRoot();
    CreateDevices(c.missing);
    InChild([&] {
      vostelInitLogDriver();
      for (int logId : {0, 1, 2, 3, 4, 6}) {
        EXPECT_EQ(vostelLogWriteLogDriver(logId, 5, "net", "up"), c.written.count(logId) ? 8 : -1)
            << logId;
      }
    });
    std::map<std::string, std::string> expected;
    for (const char* name : kDevices) {
      if (c.missing.count(name) == 0) expected[name] = "";
    }
    for (int logId : c.written) expected[logId == 3 ? c.systemDevice : deviceOf.at(logId)] += kRecord;
    EXPECT_EQ(Contents(), expected);
  }
}

TEST_F(LogDriverBackendTest, FifoWithoutReaderCountsAsMissing) {
  CreateDevices({"log_events"});
  ASSERT_EQ(mkfifo(Device("log_events").c_str(), 0600), 0);
  InChild([&] {
    vostelInitLogDriver();  // would hang in open() if it waited for a reader
    EXPECT_EQ(vostelLogWriteLogDriver(0, 5, "net", "up"), -1);
    EXPECT_EQ(vostelLogWriteLogDriver(3, 5, "net", "up"), 8);
  });
}

// Through the front end, as the backend of last resort: needs vostelLogInit,
// takes no tracking records, and a close and new selection reopen the
// devices without keeping any earlier descriptor.
TEST_F(LogDriverBackendTest, SelectedThroughTheFrontEnd) {
  for (bool withSystem : {true, false}) {
    SCOPED_TRACE(withSystem);
    ResetRoot();
    CreateDevices(withSystem ? std::set<std::string>{} : std::set<std::string>{"log_system"});
    TempDir logs;
    InChild([&] {
      setenv("VOSTEL_LOG_BACKEND", "kernel", 1);
      EXPECT_EQ(vostelLogWrite(0, 5, "net", "up"), -1);  // before vostelLogInit
      vostelLogInit(logs.path().c_str(), false);
      vostelLogClose();
      int baseline = CountOpenFds();
      EXPECT_EQ(vostelLogWrite(0, 5, "net", "up"), 8);
      EXPECT_EQ(vostelLogWrite(3, 5, "net", "up"), 8);
      EXPECT_EQ(vostelTrackEvent("login", "ok"), 0);
      EXPECT_EQ(CountOpenFds(), baseline + (withSystem ? 5 : 4));
      vostelLogClose();
      EXPECT_EQ(CountOpenFds(), baseline);
      // Removed while closed: the next selection opens afresh and notices.
      unlink(Device("log_trace").c_str());
      EXPECT_EQ(vostelLogWrite(0, 5, "net", "up"), -1);
      vostelLogClose();
      EXPECT_EQ(CountOpenFds(), baseline);
    });
    EXPECT_EQ(ReadFile(Device("log_main")), withSystem ? kRecord : kRecord + kRecord);
  }
}

}  // namespace
