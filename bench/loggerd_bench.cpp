// Lines per second through the loggerd backend to a receiver that drains
// its socket on another thread, against a bare writev of the same datagram
// on a socket of our own. The loggerd socket is non-blocking, so when the
// receiver falls behind a write fails at once: "sent" counts the datagrams
// that went out, "dropped" those refused.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "vostel/log_backends.h"

namespace {

class Receiver {
 public:
  Receiver() {
    char root[] = "/tmp/liblog-bench-XXXXXX";
    root_ = mkdtemp(root);
    mkdir((root_ + "/dev").c_str(), 0755);
    mkdir((root_ + "/dev/socket").c_str(), 0755);
    path_ = root_ + "/dev/socket/loggerd_write";
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    memset(&address_, 0, sizeof(address_));
    address_.sun_family = AF_UNIX;
    strncpy(address_.sun_path, path_.c_str(), sizeof(address_.sun_path) - 1);
    bind(fd_, reinterpret_cast<struct sockaddr*>(&address_), sizeof(address_));
    int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    struct timeval tick = {0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof(tick));
    drain_ = std::thread([this] {
      char buffer[4096];
      while (!stop_.load(std::memory_order_relaxed)) recv(fd_, buffer, sizeof(buffer), 0);
    });
    setenv("VOSTEL_LOG_DEVICE_ROOT", root_.c_str(), 1);
  }
  ~Receiver() {
    stop_ = true;
    drain_.join();
    close(fd_);
    unlink(path_.c_str());
    rmdir((root_ + "/dev/socket").c_str());
    rmdir((root_ + "/dev").c_str());
    rmdir(root_.c_str());
  }

  // A non-blocking socket connected to the receiver, as the backend has.
  int Connect() const {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<const struct sockaddr*>(&address_), sizeof(address_));
    return fd;
  }

 private:
  std::string root_, path_;
  struct sockaddr_un address_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

Receiver& TheReceiver() {
  static Receiver receiver;
  return receiver;
}

void Report(benchmark::State& state, int64_t sent, int64_t dropped) {
  state.counters["sent"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
  state.counters["dropped"] =
      benchmark::Counter(static_cast<double>(dropped), benchmark::Counter::kIsRate);
}

// Argument 0: the shortest line; 1: a typical one (a 7-character tag and a
// message of about 90 characters).
const char kTypicalTag[] = "netconn";
const char kTypicalMessage[] =
    "request 12345 served for client c3: status ok, 4096 bytes through the pool in keepalive";

const char* Tag(int64_t arg) { return arg == 0 ? "net" : kTypicalTag; }
const char* Message(int64_t arg) { return arg == 0 ? "up" : kTypicalMessage; }
int DatagramSize(int64_t arg) {
  return static_cast<int>(14 + strlen(Tag(arg)) + 1 + strlen(Message(arg)) + 1);
}

void BM_LoggerdWrite(benchmark::State& state) {
  TheReceiver();
  vostelInitLoggerd();
  const char* tag = Tag(state.range(0));
  const char* message = Message(state.range(0));
  const int size = DatagramSize(state.range(0));
  int64_t sent = 0, dropped = 0;
  for (auto _ : state) {
    if (vostelLogWriteLoggerd(0, 5, tag, message) == size) {
      ++sent;
    } else {
      ++dropped;
    }
  }
  vostelLogCloseLoggerd();
  Report(state, sent, dropped);
}
BENCHMARK(BM_LoggerdWrite)->Arg(0)->Arg(1);

// The same datagram with a header built once: the cost of the system call
// alone.
void BM_BareWritev(benchmark::State& state) {
  int fd = TheReceiver().Connect();
  unsigned char header[14] = {0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 5};
  const char* tag = Tag(state.range(0));
  const char* message = Message(state.range(0));
  const int size = DatagramSize(state.range(0));
  struct iovec vec[3] = {{header, sizeof(header)},
                         {const_cast<char*>(tag), strlen(tag) + 1},
                         {const_cast<char*>(message), strlen(message) + 1}};
  int64_t sent = 0, dropped = 0;
  for (auto _ : state) {
    if (writev(fd, vec, 3) == size) {
      ++sent;
    } else {
      ++dropped;
    }
  }
  close(fd);
  Report(state, sent, dropped);
}
BENCHMARK(BM_BareWritev)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
