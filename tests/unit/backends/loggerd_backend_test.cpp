// The loggerd backend, with the test playing the daemon on sockets bound
// under VOSTEL_LOG_DEVICE_ROOT. Every scenario runs in a fresh child: the
// backend's descriptors and its extended-socket flag are process-wide.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/backend_peer.h"
#include "backends/loggerd_backend.h"
#include "support/test_support.h"
#include "vostel/log.h"

namespace {

using backendtest::Bytes;
using backendtest::CountOpenFds;
using backendtest::DatagramPeer;
using backendtest::ReadAt;
using testsupport::ExitedCleanly;
using testsupport::RunInChild;
using testsupport::TempDir;

constexpr size_t kHeaderSize = 14;

class LoggerdBackendTest : public ::testing::Test {
 protected:
  std::string LoggerdPath() const { return root_ / "dev/socket/loggerd_write"; }
  std::string ExtendedPath() const { return root_ / "dev/socket/loggerd_write_extended"; }
  std::string ConsolePath() const { return root_ / "dev/console"; }

  // Runs body in a child whose device root is this test's directory.
  void InChild(const std::function<void()>& body) {
    int status = RunInChild([&] {
      setenv("VOSTEL_LOG_DEVICE_ROOT", root_.path().c_str(), 1);
      body();
    });
    EXPECT_TRUE(ExitedCleanly(status)) << "child status " << status;
  }

  TempDir root_;
};

std::string Piece(const char* text) { return std::string(text, strlen(text) + 1); }

int WriteRecord(int logId, const char* key, const char* value) {
  struct iovec vec[2];
  vec[0].iov_base = const_cast<char*>(key);
  vec[0].iov_len = strlen(key) + 1;
  vec[1].iov_base = const_cast<char*>(value);
  vec[1].iov_len = strlen(value) + 1;
  return vostelLogWriteVecLoggerd(logId, 4, vec, 2);
}

TEST_F(LoggerdBackendTest, EachLineIsOneDatagramWithThePackedHeader) {
  struct Case {
    int logId, prio;
    const char* tag;
    const char* msg;
    uint8_t idByte, prioByte;
    std::string payload;
  };
  const std::string longTag(40, 't');
  const Case cases[] = {
      {0, 5, "net", "up", 0, 5, Bytes("net\0up\0", 7)},
      {1, 7, "radio", "", 1, 7, Bytes("radio\0\0", 7)},
      {6, 2, nullptr, "x", 6, 2, Bytes("\0x\0", 3)},  // null tag: an empty one
      {300, 261, "net", "up", 44, 5, Bytes("net\0up\0", 7)},  // low 8 bits only
      {0, 6, longTag.c_str(), "m", 0, 6, longTag + Bytes("\0m\0", 3)},
  };
  DatagramPeer daemon(LoggerdPath());
  ASSERT_TRUE(daemon.bound());
  InChild([&] {
    vostelInitLoggerd();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.logId);
      struct timespec before, after;
      clock_gettime(CLOCK_REALTIME, &before);
      int result = vostelLogWriteLoggerd(c.logId, c.prio, c.tag, c.msg);
      clock_gettime(CLOCK_REALTIME, &after);
      std::string datagram = daemon.Receive();
      ASSERT_EQ(datagram.size(), kHeaderSize + c.payload.size());
      EXPECT_EQ(result, static_cast<int>(datagram.size()));
      EXPECT_EQ(static_cast<uint8_t>(datagram[0]), c.idByte);
      EXPECT_EQ(ReadAt<uint32_t>(datagram, 1), static_cast<uint32_t>(syscall(SYS_gettid)));
      uint32_t seconds = ReadAt<uint32_t>(datagram, 5);
      EXPECT_GE(seconds, static_cast<uint32_t>(before.tv_sec));
      EXPECT_LE(seconds, static_cast<uint32_t>(after.tv_sec));
      EXPECT_LT(ReadAt<uint32_t>(datagram, 9), 1000000000u);
      EXPECT_EQ(static_cast<uint8_t>(datagram[13]), c.prioByte);
      EXPECT_EQ(datagram.substr(kHeaderSize), c.payload);
    }
    // The thread id is the writer's, not the process's.
    uint32_t writer = 0;
    std::thread([&] {
      writer = static_cast<uint32_t>(syscall(SYS_gettid));
      vostelLogWriteLoggerd(0, 5, "net", "up");
    }).join();
    std::string datagram = daemon.Receive();
    ASSERT_EQ(datagram.size(), 21u);
    EXPECT_EQ(ReadAt<uint32_t>(datagram, 1), writer);
    EXPECT_NE(writer, static_cast<uint32_t>(getpid()));
    // A forked child stamps its own id, not the one its parent used.
    EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
      EXPECT_EQ(vostelLogWriteLoggerd(0, 5, "net", "up"), 21);
      EXPECT_EQ(ReadAt<uint32_t>(daemon.Receive(), 1), static_cast<uint32_t>(syscall(SYS_gettid)));
    })));
    // A null message sends nothing.
    EXPECT_EQ(vostelLogWriteLoggerd(0, 5, "net", nullptr), 0);
    EXPECT_TRUE(daemon.Empty());
  });
}

TEST_F(LoggerdBackendTest, ExtendedLogIdsGoToTheExtendedSocket) {
  DatagramPeer daemon(LoggerdPath());
  DatagramPeer extended(ExtendedPath());
  InChild([&] {
    vostelInitLoggerd();
    for (int logId : {2, 253, 254, 255}) {
      SCOPED_TRACE(logId);
      EXPECT_EQ(WriteRecord(logId, "login", "ok"), 23);
      std::string datagram = extended.Receive();
      ASSERT_EQ(datagram.size(), 23u);
      EXPECT_EQ(static_cast<uint8_t>(datagram[0]), static_cast<uint8_t>(logId));
      EXPECT_EQ(static_cast<uint8_t>(datagram[13]), 4);
      EXPECT_EQ(datagram.substr(kHeaderSize), Piece("login") + Piece("ok"));
    }
    // 511 shares its low byte with 255 but is not an extended id.
    for (int logId : {0, 1, 3, 6, 511}) {
      SCOPED_TRACE(logId);
      EXPECT_EQ(WriteRecord(logId, "login", "ok"), 23);
      EXPECT_EQ(daemon.Receive().size(), 23u);
    }
    EXPECT_TRUE(extended.Empty());
  });
}

TEST_F(LoggerdBackendTest, FailedExtendedSocketFallsBackAndIsNeverRetried) {
  DatagramPeer daemon(LoggerdPath());
  InChild([&] {
    vostelInitLoggerd();
    EXPECT_EQ(WriteRecord(255, "k", "v"), 18);
    std::string datagram = daemon.Receive();
    ASSERT_EQ(datagram.size(), 18u);
    EXPECT_EQ(static_cast<uint8_t>(datagram[0]), 255);
    EXPECT_EQ(datagram.substr(kHeaderSize), Piece("k") + Piece("v"));

    // The extended daemon appears later: it is not tried again, not even
    // after a close and a new selection.
    DatagramPeer extended(ExtendedPath());
    EXPECT_EQ(WriteRecord(253, "k", "v"), 18);
    EXPECT_EQ(daemon.Receive().size(), 18u);
    vostelLogCloseLoggerd();
    vostelInitLoggerd();
    EXPECT_EQ(WriteRecord(255, "k", "v"), 18);
    EXPECT_EQ(daemon.Receive().size(), 18u);
    EXPECT_TRUE(extended.Empty());
  });
}

TEST_F(LoggerdBackendTest, ConnectedExtendedSocketIsConnectedAgainAfterClose) {
  DatagramPeer daemon(LoggerdPath());
  InChild([&] {
    {
      DatagramPeer extended(ExtendedPath());
      vostelInitLoggerd();
      EXPECT_EQ(WriteRecord(255, "k", "v"), 18);
      EXPECT_EQ(extended.Receive().size(), 18u);
      vostelLogCloseLoggerd();
    }
    // A restarted daemon binds a new socket at the same path.
    DatagramPeer restarted(ExtendedPath());
    vostelInitLoggerd();
    EXPECT_EQ(WriteRecord(255, "k", "v"), 18);
    EXPECT_EQ(restarted.Receive().size(), 18u);
    EXPECT_TRUE(daemon.Empty());
  });
}

TEST_F(LoggerdBackendTest, SystemLinesAreCopiedToTheConsole) {
  DatagramPeer daemon(LoggerdPath());
  backendtest::MakeParentDirs(ConsolePath());
  testsupport::WriteFile(ConsolePath(), "");
  const std::string longTag = "0123456789abcdefghijklmnopqrstuvwxyzABCD";  // 40 bytes
  InChild([&] {
    vostelInitLoggerd();
    const time_t before = time(nullptr);
    EXPECT_EQ(vostelLogWriteLoggerd(3, 6, "net", "down"), 14 + 4 + 5);
    EXPECT_EQ(vostelLogWriteLoggerd(3, 5, longTag.c_str(), "m"), 14 + 41 + 2);
    const time_t after = time(nullptr);
    EXPECT_EQ(vostelLogWriteLoggerd(0, 5, "net", "up"), 21);  // not a system line
    EXPECT_EQ(daemon.Receive().substr(kHeaderSize), Piece("net") + Piece("down"));
    EXPECT_EQ(daemon.Receive().substr(kHeaderSize), longTag + '\0' + Piece("m"));

    // Two records: priority byte, "MM-DD HH:MM:SS.mmm tag" and NUL, message and NUL.
    std::string console = testsupport::ReadFile(ConsolePath());
    ASSERT_EQ(console.size(), (1 + 18 + 5 + 5) + (1 + 18 + 32 + 2)) << console;
    const std::string firstTime = console.substr(1, 18), secondTime = console.substr(30, 18);
    EXPECT_EQ(console, "\x06" + firstTime + Piece(" net") + Piece("down") + "\x05" + secondTime +
                           " " + longTag.substr(0, 30) + '\0' + Piece("m"));
    // The day of the writes: either side of a midnight they may straddle.
    auto day = [](time_t when) {
      char date[8];
      struct tm local;
      localtime_r(&when, &local);
      strftime(date, sizeof(date), "%m-%d ", &local);
      return std::string(date);
    };
    for (const std::string& text : {firstTime, secondTime}) {
      EXPECT_TRUE(text.substr(0, 6) == day(before) || text.substr(0, 6) == day(after)) << text;
      int hours = -1, minutes = -1, seconds = -1, millis = -1, used = 0;
      EXPECT_EQ(sscanf(text.c_str() + 6, "%2d:%2d:%2d.%3d%n", &hours, &minutes, &seconds, &millis,
                       &used), 4) << text;
      EXPECT_EQ(used, 12) << text;
      EXPECT_TRUE(hours < 24 && minutes < 60 && seconds <= 60 && millis < 1000) << text;
    }
  });
}

TEST_F(LoggerdBackendTest, WithoutADaemonEveryWriteFailsSilently) {
  backendtest::MakeParentDirs(LoggerdPath());
  InChild([&] {
    testsupport::CapturedFd out(1), err(2);
    vostelInitLoggerd();
    for (int logId : {0, 2, 3, 255}) {
      EXPECT_EQ(vostelLogWriteLoggerd(logId, 5, "net", "up"), -1) << logId;
      EXPECT_EQ(WriteRecord(logId, "k", "v"), -1) << logId;
    }
    EXPECT_EQ(out.Stop(), "");
    EXPECT_EQ(err.Stop(), "");
  });
}

TEST_F(LoggerdBackendTest, FullSocketBufferFailsAtOnce) {
  DatagramPeer daemon(LoggerdPath());  // never reads
  InChild([&] {
    vostelInitLoggerd();
    int result = 0;
    for (int i = 0; i < 100000 && result >= 0; ++i) result = vostelLogWriteLoggerd(0, 5, "net", "up");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, EAGAIN);
  });
}

// Unlike the loggerd socket, a full extended socket makes the writer wait
// for the daemon instead of losing the record.
TEST_F(LoggerdBackendTest, FullExtendedSocketWaitsForTheDaemon) {
  DatagramPeer daemon(LoggerdPath());
  DatagramPeer extended(ExtendedPath());
  InChild([&] {
    vostelInitLoggerd();
    constexpr int kRecords = 200;  // far beyond what the socket queues
    int failures = 0;
    std::thread writer([&] {
      for (int i = 0; i < kRecords; ++i) failures += WriteRecord(255, "k", "v") != 18;
    });
    int received = 0;
    // The bound only ends a writer that hangs, however slowly it starts.
    while (received < kRecords && extended.Receive(240000) != "<none>") ++received;
    writer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(received, kRecords);
  });
}

TEST_F(LoggerdBackendTest, PieceCountIsBoundedByOneGatheredWrite) {
  DatagramPeer daemon(LoggerdPath());
  InChild([&] {
    vostelInitLoggerd();
    std::vector<char> bytes(IOV_MAX, 'a');
    std::vector<struct iovec> vec(IOV_MAX);
    for (size_t i = 0; i < vec.size(); ++i) vec[i] = {&bytes[i], 1};
    // With the header, IOV_MAX - 1 pieces are the most one writev takes.
    EXPECT_EQ(vostelLogWriteVecLoggerd(0, 5, vec.data(), IOV_MAX - 1),
              static_cast<int>(kHeaderSize) + IOV_MAX - 1);
    EXPECT_EQ(daemon.Receive().substr(kHeaderSize), std::string(IOV_MAX - 1, 'a'));
    EXPECT_EQ(vostelLogWriteVecLoggerd(0, 5, vec.data(), IOV_MAX), -1);
    EXPECT_EQ(vostelLogWriteVecLoggerd(0, 5, vec.data(), SIZE_MAX), -1);
    EXPECT_EQ(vostelLogWriteVecLoggerd(0, 5, nullptr, 3), -1);
    // No pieces at all: the header alone.
    EXPECT_EQ(vostelLogWriteVecLoggerd(0, 5, nullptr, 0), static_cast<int>(kHeaderSize));
    EXPECT_EQ(daemon.Receive().size(), kHeaderSize);
    EXPECT_TRUE(daemon.Empty());
  });
}

TEST_F(LoggerdBackendTest, SocketPathTooLongFailsCleanly) {
  // Root plus "/dev/socket/loggerd_write" is 104 bytes: one over the limit.
  const std::string root = "/" + std::string(104 - 1 - 25, 'r');
  ASSERT_EQ((root + "/dev/socket/loggerd_write").size(), 104u);
  int status = RunInChild([&] {
    setenv("VOSTEL_LOG_DEVICE_ROOT", root.c_str(), 1);
    vostelInitLoggerd();
    EXPECT_EQ(vostelLogWriteLoggerd(0, 5, "net", "up"), -1);
    EXPECT_EQ(WriteRecord(255, "k", "v"), -1);
    EXPECT_EQ(backends::connectLogSocket("/dev/socket/loggerd_write", false), -1);
  });
  EXPECT_TRUE(ExitedCleanly(status));
  // One byte shorter fits exactly.
  TempDir base;
  std::string fits = base.path() + "/" + std::string(103 - 25 - base.path().size() - 1, 'r');
  ASSERT_EQ((fits + "/dev/socket/loggerd_write").size(), 103u);
  DatagramPeer daemon(fits + "/dev/socket/loggerd_write");
  ASSERT_TRUE(daemon.bound());
  status = RunInChild([&] {
    setenv("VOSTEL_LOG_DEVICE_ROOT", fits.c_str(), 1);
    vostelInitLoggerd();
    EXPECT_EQ(vostelLogWriteLoggerd(0, 5, "net", "up"), 21);
  });
  EXPECT_TRUE(ExitedCleanly(status));
  EXPECT_EQ(daemon.Receive().size(), 21u);
}

TEST_F(LoggerdBackendTest, ConsoleFifoWithoutReaderDoesNotBlockSelection) {
  DatagramPeer daemon(LoggerdPath());
  ASSERT_EQ(mkfifo(ConsolePath().c_str(), 0600), 0);
  InChild([&] {
    vostelInitLoggerd();  // would hang in open() if it waited for a reader
    EXPECT_EQ(vostelLogWriteLoggerd(3, 5, "net", "up"), 21);
    EXPECT_EQ(daemon.Receive().size(), 21u);
  });
}

// Through the front end: "loggerd" delivers before vostelLogInit, carries
// the tracking records, and a close releases every descriptor.
TEST_F(LoggerdBackendTest, SelectedThroughTheFrontEnd) {
  DatagramPeer daemon(LoggerdPath());
  DatagramPeer extended(ExtendedPath());
  backendtest::MakeParentDirs(ConsolePath());
  testsupport::WriteFile(ConsolePath(), "");
  InChild([&] {
    setenv("VOSTEL_LOG_BACKEND", "loggerd", 1);
    int baseline = CountOpenFds();
    EXPECT_EQ(vostelLogWrite(0, 5, "net", "up"), 21);
    EXPECT_EQ(daemon.Receive().substr(kHeaderSize), Piece("net") + Piece("up"));
    EXPECT_EQ(vostelTrackEvent("login", "ok"), 23);
    std::string track = extended.Receive();
    ASSERT_EQ(track.size(), 23u);
    EXPECT_EQ(static_cast<uint8_t>(track[0]), 255);
    EXPECT_EQ(static_cast<uint8_t>(track[13]), 4);
    EXPECT_EQ(vostelEventWriteInt(7, 42), 14 + 9);
    std::string event = extended.Receive();
    ASSERT_EQ(event.size(), 23u);
    EXPECT_EQ(static_cast<uint8_t>(event[0]), 2);
    EXPECT_EQ(ReadAt<int32_t>(event, 14), 7);
    EXPECT_EQ(event[18], 0);
    EXPECT_EQ(ReadAt<int32_t>(event, 19), 42);
    EXPECT_EQ(vostelLogWrite(3, 5, "sys", "boot"), 14 + 4 + 5);
    EXPECT_EQ(daemon.Receive().size(), 23u);
    EXPECT_EQ(CountOpenFds(), baseline + 3);  // loggerd, extended, console

    vostelLogClose();
    EXPECT_EQ(CountOpenFds(), baseline);
    // The next write selects again and is delivered.
    EXPECT_EQ(vostelLogWrite(0, 5, "net", "again"), 24);
    EXPECT_EQ(daemon.Receive().size(), 24u);
    vostelLogClose();
    EXPECT_EQ(CountOpenFds(), baseline);
  });
}

}  // namespace
