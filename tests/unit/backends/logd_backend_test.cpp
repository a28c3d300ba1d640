// The logd backend, with the test playing the daemon at
// $VOSTEL_LOG_DEVICE_ROOT/dev/socket/logdw. One child process per scenario.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "support/backend_peer.h"
#include "support/test_support.h"
#include "vostel/log.h"
#include "vostel/log_backends.h"

namespace {

using backendtest::Bytes;
using backendtest::CountOpenFds;
using backendtest::DatagramPeer;
using backendtest::ReadAt;
using testsupport::ExitedCleanly;
using testsupport::RunInChild;
using testsupport::TempDir;

constexpr size_t kHeaderSize = 12;

class LogdBackendTest : public ::testing::Test {
 protected:
  std::string LogdPath() const { return root_ / "dev/socket/logdw"; }

  void InChild(const std::function<void()>& body) {
    int status = RunInChild([&] {
      setenv("VOSTEL_LOG_DEVICE_ROOT", root_.path().c_str(), 1);
      body();
    });
    EXPECT_TRUE(ExitedCleanly(status)) << "child status " << status;
  }

  TempDir root_;
};

TEST_F(LogdBackendTest, EachLineIsOneDatagramWithTheTwelveByteHeader) {
  struct Case {
    int logId, prio;
    const char* tag;
    const char* msg;
    uint8_t prioByte;
    std::string payload;
  };
  const Case cases[] = {
      {0, 6, "net", "down", 6, Bytes("net\0down\0", 9)},
      {3, 5, "net", "down", 5, Bytes("net\0down\0", 9)},  // every record says log id 0
      {255, 0x107, nullptr, "x", 7, Bytes("\0x\0", 3)},
  };
  DatagramPeer daemon(LogdPath());
  ASSERT_TRUE(daemon.bound());
  InChild([&] {
    vostelInitLogd();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.logId);
      struct timespec before, after;
      clock_gettime(CLOCK_REALTIME, &before);
      int result = vostelLogWriteLogd(c.logId, c.prio, c.tag, c.msg);
      clock_gettime(CLOCK_REALTIME, &after);
      std::string datagram = daemon.Receive();
      ASSERT_EQ(datagram.size(), kHeaderSize + c.payload.size());
      EXPECT_EQ(result, static_cast<int>(datagram.size()));
      EXPECT_EQ(datagram[0], 0);
      EXPECT_EQ(ReadAt<uint16_t>(datagram, 1), static_cast<uint16_t>(syscall(SYS_gettid)));
      uint32_t seconds = ReadAt<uint32_t>(datagram, 3);
      EXPECT_GE(seconds, static_cast<uint32_t>(before.tv_sec));
      EXPECT_LE(seconds, static_cast<uint32_t>(after.tv_sec));
      EXPECT_LT(ReadAt<uint32_t>(datagram, 7), 1000000000u);
      EXPECT_EQ(static_cast<uint8_t>(datagram[11]), c.prioByte);
      EXPECT_EQ(datagram.substr(kHeaderSize), c.payload);
    }
    EXPECT_EQ(vostelLogWriteLogd(0, 5, "net", nullptr), 0);
    EXPECT_TRUE(daemon.Empty());
    vostelLogCloseLogd();
    EXPECT_EQ(vostelLogWriteLogd(0, 6, "net", "down"), -1);
  });
}

TEST_F(LogdBackendTest, ConnectRetriesUntilTheDaemonAppears) {
  InChild([&] {
    std::unique_ptr<DatagramPeer> daemon;
    std::atomic<bool> binding{false};
    std::thread late([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      binding = true;
      daemon.reset(new DatagramPeer(LogdPath()));
    });
    EXPECT_EQ(vostelLogWriteLogd(0, 6, "net", "down"), -1);  // not connected yet
    vostelInitLogd();
    // It came back only once the daemon's socket could exist: it waited
    // and tried again rather than giving up at the first refusal.
    EXPECT_TRUE(binding);
    late.join();
    ASSERT_TRUE(daemon->bound());
    EXPECT_EQ(vostelLogWriteLogd(0, 6, "net", "down"), 21);
    EXPECT_EQ(daemon->Receive().size(), 21u);
  });
}

TEST_F(LogdBackendTest, FullSocketBufferFailsAtOnce) {
  DatagramPeer daemon(LogdPath());  // never reads
  InChild([&] {
    vostelInitLogd();
    int result = 0;
    for (int i = 0; i < 100000 && result >= 0; ++i) result = vostelLogWriteLogd(0, 5, "net", "up");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, EAGAIN);
  });
}

TEST_F(LogdBackendTest, SocketPathTooLongFailsWithoutWaiting) {
  // 87 + "/dev/socket/logdw" (17) = 104 bytes, one over the limit.
  const std::string root = "/" + std::string(86, 'r');
  int status = RunInChild([&] {
    setenv("VOSTEL_LOG_DEVICE_ROOT", root.c_str(), 1);
    alarm(10);  // twenty seconds of retries would end the child here
    vostelInitLogd();
    EXPECT_EQ(vostelLogWriteLogd(0, 5, "net", "up"), -1);
  });
  EXPECT_TRUE(ExitedCleanly(status)) << status;
}

// Through the front end: "logd" needs vostelLogInit and the host's own
// vostelInitLogd, takes no tracking records, and a close releases the socket.
TEST_F(LogdBackendTest, SelectedThroughTheFrontEnd) {
  DatagramPeer daemon(LogdPath());
  TempDir logs;
  InChild([&] {
    setenv("VOSTEL_LOG_BACKEND", "logd", 1);
    EXPECT_EQ(vostelLogWrite(0, 6, "net", "down"), -1);  // before vostelLogInit
    vostelLogInit(logs.path().c_str(), false);
    int baseline = CountOpenFds();
    EXPECT_EQ(vostelLogWrite(0, 6, "net", "down"), -1);  // not connected
    vostelInitLogd();
    EXPECT_EQ(vostelLogWrite(3, 6, "net", "down"), 21);
    std::string datagram = daemon.Receive();
    ASSERT_EQ(datagram.size(), 21u);
    EXPECT_EQ(datagram[0], 0);
    EXPECT_EQ(vostelTrackEvent("login", "ok"), 0);
    EXPECT_TRUE(daemon.Empty());
    EXPECT_EQ(CountOpenFds(), baseline + 1);

    vostelLogClose();
    EXPECT_EQ(CountOpenFds(), baseline);
    // Selected again, but a new connection is the host's to make.
    EXPECT_EQ(vostelLogWrite(0, 6, "net", "down"), -1);
    vostelInitLogd();
    EXPECT_EQ(vostelLogWrite(0, 6, "net", "down"), 21);
    vostelLogClose();
    EXPECT_EQ(CountOpenFds(), baseline);
  });
}

}  // namespace
