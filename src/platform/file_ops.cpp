/*
 * Wraps file calls so that a test can make a chosen one fail. InjectFault sets a countdown and an
 * error for one kind; each wrapper first asks FaultInjected, which reaches TakeFault only while
 * gArmedFaults is nonzero, and TakeFault counts down and sets errno. A wrapper told to fail
 * returns -1 without making its system call, except WriteStream, which still writes half.
 */
#include "platform/file_ops.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace platform {
namespace internal {

std::atomic<int> gArmedFaults{0};

namespace {

constexpr int kOps = static_cast<int>(FileOp::kCount);
// Per kind: calls left before the failing one (0: not armed), and its error.
std::atomic<int> gCountdown[kOps];
std::atomic<int> gError[kOps];
std::atomic<int> gTaken{0};

}  // namespace

bool TakeFault(FileOp op) {
  const int i = static_cast<int>(op);
  int left = gCountdown[i].load(std::memory_order_relaxed);
  while (left > 0) {
    // A failed exchange reloads left, so racing callers each take their own step. Armed with 3,
    // the calls see 3, 2 and 1, and the one that sees 1 fails.
    if (gCountdown[i].compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left != 1) return false;
      gArmedFaults.fetch_sub(1, std::memory_order_relaxed);
      gTaken.fetch_add(1, std::memory_order_relaxed);
      errno = gError[i].load(std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

}  // namespace internal

void InjectFault(FileOp op, int nth, int err) {
  const int i = static_cast<int>(op);
  internal::gError[i].store(err, std::memory_order_relaxed);
  const int before = internal::gCountdown[i].exchange(nth > 0 ? nth : 0);
  // The total counts armed kinds, not pending calls: re-arming a kind from 2 to 5 leaves it
  // unchanged.
  if (before == 0 && nth > 0) internal::gArmedFaults.fetch_add(1, std::memory_order_relaxed);
  if (before > 0 && nth <= 0) internal::gArmedFaults.fetch_sub(1, std::memory_order_relaxed);
}

void ClearInjectedFaults() {
  for (auto& countdown : internal::gCountdown) countdown.store(0);
  internal::gArmedFaults.store(0);
  internal::gTaken.store(0);
}

int InjectedFaultsTaken() { return internal::gTaken.load(); }

int Rename(const char* from, const char* to) {
  if (FaultInjected(FileOp::kRename)) return -1;
  return rename(from, to);
}

int Mkdir(const char* path, mode_t mode) {
  if (FaultInjected(FileOp::kMkdir)) return -1;
  return mkdir(path, mode);
}

int Unlink(const char* path) {
  if (FaultInjected(FileOp::kUnlink)) return -1;
  return unlink(path);
}

int Remove(const char* path) {
  if (FaultInjected(FileOp::kUnlink)) return -1;
  return remove(path);
}

int Rmdir(const char* path) {
  if (FaultInjected(FileOp::kUnlink)) return -1;
  return rmdir(path);
}

int Fsync(int fd) {
  if (FaultInjected(FileOp::kFsync)) return -1;
  return fsync(fd);
}

size_t WriteStream(const void* data, size_t size, FILE* stream) {
  if (FaultInjected(FileOp::kWrite)) {
    // fwrite may change errno, so the injected error is kept across it. Of 5 bytes, 2 are written.
    const int err = errno;
    const size_t written = fwrite(data, 1, size / 2, stream);
    errno = err;
    return written;
  }
  return fwrite(data, 1, size, stream);
}

}  // namespace platform
