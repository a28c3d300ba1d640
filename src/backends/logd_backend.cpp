#include "backends/logd_backend.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/device_path.h"
#include "platform/platform.h"

namespace {

constexpr int kConnectRetries = 20;

// Atomic so that a close on another thread is never a data race; writers
// read it once and use what they read.
std::atomic<int> gLogdSocket{-1};

void SleepOneSecond() {
  struct timespec left = {1, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" {

void vostelInitLogd(void) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
    close(fd);
    return;
  }
  struct sockaddr_un address;
  if (!backends::MakeSocketAddress(backends::kLogdSocketPath, &address)) {
    // A path that does not fit never will: no point waiting for it.
    close(fd);
    return;
  }
  const auto* target = reinterpret_cast<const struct sockaddr*>(&address);
  // The daemon may still be starting: give it about twenty seconds.
  bool connected = connect(fd, target, sizeof(address)) == 0;
  for (int retry = 0; !connected && retry < kConnectRetries; ++retry) {
    SleepOneSecond();
    connected = connect(fd, target, sizeof(address)) == 0;
  }
  if (!connected) {
    close(fd);
    return;
  }
  gLogdSocket.store(fd, std::memory_order_release);
}

int vostelLogWriteLogd(int /*logId*/, int prio, const char* tag, const char* msg) {
  int fd = gLogdSocket.load(std::memory_order_acquire);
  if (fd < 0) return -1;
  if (msg == nullptr) return 0;
  if (tag == nullptr) tag = "";

  // The daemon takes only the main log from this backend.
  uint8_t logId = 0;
  uint16_t tid = static_cast<uint16_t>(platform::CachedThreadId());
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  uint32_t stamp[2] = {static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec)};
  uint8_t priority = static_cast<uint8_t>(prio);

  struct iovec vec[6];
  vec[0].iov_base = &logId;
  vec[0].iov_len = sizeof(logId);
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
  return static_cast<int>(writev(fd, vec, 6));
}

void vostelLogCloseLogd(void) {
  int fd = gLogdSocket.exchange(-1, std::memory_order_acq_rel);
  if (fd >= 0) close(fd);
}

}  // extern "C"
