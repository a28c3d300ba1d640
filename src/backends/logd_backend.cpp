// The logd backend: each line is one datagram to the logd daemon, on a
// socket that only vostelInitLogd connects.
#include "backends/logd_backend.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/clock.h"
#include "platform/device_path.h"
#include "platform/platform.h"
#include "platform/file_ops.h"
#include "platform/socket.h"

namespace {

constexpr int kConnectRetries = 20;

// Atomic so that a close on another thread is never a data race; writers
// read it once and use what they read.
std::atomic<int> gLogdSocket{-1};

}  // namespace

extern "C" {

void vostelInitLogd(void) {
  int fd = platform::Socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (platform::Fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
    platform::Close(fd);
    return;
  }
  struct sockaddr_un address;
  if (!platform::MakeSocketAddress(backends::kLogdSocketPath, &address)) {
    // A path that does not fit never will: no point waiting for it.
    platform::Close(fd);
    return;
  }
  // The daemon may still be starting: give it about twenty seconds.
  bool connected = platform::Connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)) == 0;
  for (int retry = 0; !connected && retry < kConnectRetries; ++retry) {
    platform::SleepSeconds(1);
    connected = platform::Connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)) == 0;
  }
  if (!connected) {
    platform::Close(fd);
    return;
  }
  gLogdSocket.store(fd, std::memory_order_release);
}

int vostelLogWriteLogd(int /*log_id*/, int prio, const char* tag, const char* msg) {
  int fd = gLogdSocket.load(std::memory_order_acquire);
  if (fd < 0) return -1;
  if (msg == nullptr) return 0;
  if (tag == nullptr) tag = "";

  // The daemon takes only the main log from this backend.
  uint8_t log_id = 0;
  uint16_t tid = static_cast<uint16_t>(platform::CachedThreadId());
  struct timespec now;
  platform::ReadRealTime(&now);
  uint32_t stamp[2] = {static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec)};
  uint8_t priority = static_cast<uint8_t>(prio);

  struct iovec vec[6];
  vec[0].iov_base = &log_id;
  vec[0].iov_len = sizeof(log_id);
  vec[1].iov_base = &tid;
  vec[1].iov_len = sizeof(tid);
  vec[2].iov_base = stamp;
  vec[2].iov_len = sizeof(stamp);
  vec[3].iov_base = &priority;
  vec[3].iov_len = sizeof(priority);
  vec[4].iov_base = const_cast<char*>(tag);
  vec[4].iov_len = strlen(tag) + 1;
  vec[5].iov_base = const_cast<char*>(msg);
  vec[5].iov_len = strlen(msg) + 1;
  return static_cast<int>(platform::Writev(fd, vec, 6));
}

void vostelLogCloseLogd(void) {
  int fd = gLogdSocket.exchange(-1, std::memory_order_acq_rel);
  if (fd >= 0) platform::Close(fd);
}

}  // extern "C"
