// The loggerd backend: each line and record is one datagram to the loggerd
// daemon behind a 14-byte header; tracking and typed events go to its
// extended socket, system lines are also copied to the console.
#include "backends/loggerd_backend.h"

#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/clock.h"
#include "platform/device_path.h"
#include "platform/diagnostic_output.h"
#include "platform/platform.h"
#include "platform/file_ops.h"
#include "platform/socket.h"

namespace {

constexpr int kSystemLogId = 3;
constexpr size_t kConsoleTagLength = 30;
// Records of the front end have at most four pieces; a few more stay on the
// stack, anything longer is a direct caller's and may take the heap.
constexpr size_t kStackPieces = 16;

struct __attribute__((packed)) LoggerdHeader {
  uint8_t log_id;
  uint32_t tid;
  uint32_t seconds;
  uint32_t nanoseconds;
  uint8_t priority;
};
static_assert(sizeof(LoggerdHeader) == 14, "the daemon reads a 14-byte header");

// Descriptors are atomic so that a close racing a write is no data race;
// writers read each once and use what they read.
std::atomic<int> gLoggerdSocket{-1};
std::atomic<int> gConsole{-1};

// The extended socket is connected on first use; the lock also makes the
// choice between it and the loggerd socket. A failed attempt is never
// repeated: the daemon either has the socket or it does not.
std::mutex gExtendedLock;
int gExtendedSocket = -1;
bool gExtendedTried = false;

bool IsExtendedLogId(int log_id) {
  return log_id == 2 || log_id == 253 || log_id == 254 || log_id == 255;
}

int ChooseSocket(int log_id) {
  if (!IsExtendedLogId(log_id)) return gLoggerdSocket.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> guard(gExtendedLock);
  if (!gExtendedTried) {
    // Blocking on purpose: tracking records wait for the daemon rather than
    // being dropped.
    gExtendedSocket = backends::connectLogSocket(backends::kLoggerdExtendedSocketPath, true);
    gExtendedTried = true;
  }
  return gExtendedSocket >= 0 ? gExtendedSocket : gLoggerdSocket.load(std::memory_order_acquire);
}

void WriteConsoleRecord(int prio, const char* tag, const char* msg) {
  int fd = gConsole.load(std::memory_order_acquire);
  if (fd < 0) return;
  struct timespec now;
  platform::ReadRealTime(&now);
  time_t seconds = static_cast<int32_t>(now.tv_sec);
  struct tm local;
  char clock[32];
  memset(clock, 0, sizeof(clock));
  if (localtime_r(&seconds, &local) != nullptr) strftime(clock, sizeof(clock), "%m-%d %T", &local);
  char stamp[64];
  snprintf(stamp, sizeof(stamp), "%s.%03d", clock, static_cast<int>(now.tv_nsec / 1000000));

  // Time text, a blank and the tag cut to 30 bytes.
  char head[96];
  memset(head, 0, sizeof(head));
  size_t length = strlen(stamp);
  memcpy(head, stamp, length);
  head[length++] = ' ';
  size_t tag_length = strnlen(tag, kConsoleTagLength);
  memcpy(head + length, tag, tag_length);
  length += tag_length;

  uint8_t priority = static_cast<uint8_t>(prio);
  struct iovec vec[3];
  vec[0].iov_base = &priority;
  vec[0].iov_len = 1;
  vec[1].iov_base = head;
  vec[1].iov_len = length + 1;
  vec[2].iov_base = const_cast<char*>(msg);
  vec[2].iov_len = strlen(msg) + 1;
  while (platform::Writev(fd, vec, 3) < 0 && errno == EINTR) {
  }
}

}  // namespace

int backends::connectLogSocket(const char* path, bool blocking) {
  int fd = platform::Socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fd;
  if (!blocking && platform::Fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
    platform::PrintError("fcntl fail. error: %s\n", strerror(errno));
  }
  struct sockaddr_un address;
  if (!platform::MakeSocketAddress(path, &address) ||
      platform::Connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)) != 0) {
    platform::Close(fd);
    return -1;
  }
  return fd;
}

extern "C" {

void vostelInitLoggerd(void) {
  gLoggerdSocket.store(backends::connectLogSocket(backends::kLoggerdSocketPath, false),
                       std::memory_order_release);
  gConsole.store(platform::OpenLogDevice(backends::kConsolePath), std::memory_order_release);
}

int vostelLogWriteVecLoggerd(int log_id, int prio, struct iovec* vec, size_t count) {
  int fd = ChooseSocket(log_id);
  if (fd < 0) return -1;
  // One writev takes at most IOV_MAX pieces, the header included.
  if (count >= static_cast<size_t>(IOV_MAX) || (vec == nullptr && count > 0)) return -1;

  struct timespec now;
  platform::ReadRealTime(&now);
  LoggerdHeader header;
  header.log_id = static_cast<uint8_t>(log_id);
  header.tid = static_cast<uint32_t>(platform::CachedThreadId());
  header.seconds = static_cast<uint32_t>(now.tv_sec);
  header.nanoseconds = static_cast<uint32_t>(now.tv_nsec);
  header.priority = static_cast<uint8_t>(prio);

  struct iovec stack_pieces[kStackPieces];
  std::unique_ptr<struct iovec[]> heap_pieces;
  struct iovec* pieces = stack_pieces;
  if (count + 1 > kStackPieces) {
    heap_pieces.reset(new (std::nothrow) struct iovec[count + 1]);
    if (!heap_pieces) return -1;
    pieces = heap_pieces.get();
  }
  pieces[0].iov_base = &header;
  pieces[0].iov_len = sizeof(header);
  if (count > 0) memcpy(pieces + 1, vec, count * sizeof(*vec));
  return static_cast<int>(platform::Writev(fd, pieces, static_cast<int>(count + 1)));
}

int vostelLogWriteLoggerd(int log_id, int prio, const char* tag, const char* msg) {
  if (msg == nullptr) return 0;
  return backends::WriteLoggerdMeasured(log_id, prio, tag, msg, strlen(msg));
}

}  // extern "C"

int backends::WriteLoggerdMeasured(int log_id, int prio, const char* tag, const char* msg,
                                   size_t msg_length) {
  if (tag == nullptr) tag = "";
  if (log_id == kSystemLogId) WriteConsoleRecord(prio, tag, msg);
  struct iovec vec[2];
  vec[0].iov_base = const_cast<char*>(tag);
  vec[0].iov_len = strlen(tag) + 1;
  vec[1].iov_base = const_cast<char*>(msg);
  vec[1].iov_len = msg_length + 1;
  return vostelLogWriteVecLoggerd(log_id, prio, vec, 2);
}

extern "C" {

void vostelLogCloseLoggerd(void) {
  int fd = gLoggerdSocket.exchange(-1, std::memory_order_acq_rel);
  if (fd >= 0) platform::Close(fd);
  fd = gConsole.exchange(-1, std::memory_order_acq_rel);
  if (fd >= 0) platform::Close(fd);
  std::lock_guard<std::mutex> guard(gExtendedLock);
  if (gExtendedSocket >= 0) {
    platform::Close(gExtendedSocket);
    gExtendedSocket = -1;
    gExtendedTried = false;
  }
}

}  // extern "C"
