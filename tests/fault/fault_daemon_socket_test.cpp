// A log daemon that stops reading until its socket buffer is full. Writes
// must then fail at once with -1 (never block the host), every datagram
// that was accepted must arrive whole and in order, and writes must
// succeed again once the daemon reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/backend_peer.h"
#include "support/stress_support.h"
#include "support/test_support.h"
#include "vostel/log_backends.h"

namespace {

using backendtest::DatagramPeer;
using testsupport::ExitedCleanly;
using testsupport::RunInChild;
using testsupport::TempDir;

struct Daemon {
  const char* name;
  const char* socket;
  void (*init)();
  int (*write)(int, int, const char*, const char*);
  void (*close)();
  size_t header;
};

TEST(FaultDaemonSocket, FullBufferRefusesAtOnceAndKeepsWhatItTook) {
  const Daemon daemons[] = {
      {"logd", "dev/socket/logdw", vostelInitLogd, vostelLogWriteLogd, vostelLogCloseLogd, 12},
      {"loggerd", "dev/socket/loggerd_write", vostelInitLoggerd, vostelLogWriteLoggerd,
       vostelLogCloseLoggerd, 14},
  };
  for (const Daemon& d : daemons) {
    SCOPED_TRACE(d.name);
    TempDir root;
    DatagramPeer peer(root / d.socket);
    ASSERT_TRUE(peer.bound());
    EXPECT_TRUE(ExitedCleanly(RunInChild([&] {
      setenv("VOSTEL_LOG_DEVICE_ROOT", root.path().c_str(), 1);
      d.init();
      char text[256];
      long accepted = 0;
      int refused = 0;
      for (long seq = 0; seq < 1000000 && refused < 100; ++seq) {
        stress::FormatLine(text, sizeof(text), "d", accepted);
        const int rc = d.write(0, 5, "st", text);
        if (rc < 0) {
          EXPECT_EQ(-1, rc);
          ++refused;
        } else {
          ASSERT_EQ(0, refused) << "a write got through between refusals of a full socket";
          ++accepted;
        }
      }
      ASSERT_EQ(100, refused) << "the socket never filled";

      // Drain: everything accepted arrives whole, in order, once.
      long received = 0;
      for (std::string datagram = peer.Receive(200); datagram != "<none>";
           datagram = peer.Receive(200)) {
        ASSERT_GT(datagram.size(), d.header + 4);
        const std::string payload = datagram.substr(d.header);
        ASSERT_EQ(0u, payload.find(std::string("st\0", 3)));
        const std::string body = payload.substr(3, payload.size() - 4);
        std::string writer;
        long seq = -1;
        ASSERT_TRUE(stress::ParseText(body, &writer, &seq)) << body;
        ASSERT_EQ(received, seq);
        ++received;
      }
      EXPECT_EQ(accepted, received);
      // With room again, writes get through.
      stress::FormatLine(text, sizeof(text), "d", received);
      EXPECT_GT(d.write(0, 5, "st", text), 0);
      printf("%s: %ld datagrams accepted before the buffer filled, all received\n", d.name,
             accepted);
      d.close();
    })));
  }
}

}  // namespace
