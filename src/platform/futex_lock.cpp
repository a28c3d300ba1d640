#include "platform/futex_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

long Futex(std::atomic<int>* word, int op, int value) {
  return syscall(SYS_futex, reinterpret_cast<int*>(word), op | FUTEX_PRIVATE_FLAG, value, nullptr,
                 nullptr, 0);
}

}  // namespace

bool SpinningPays() {
  static const bool several = sysconf(_SC_NPROCESSORS_ONLN) > 1;
  return several;
}

void FutexLock::LockContended() {
  // On one CPU the holder cannot run while we spin.
  if (SpinningPays()) {
    for (int i = 0; i < kLockSpins; ++i) {
      CpuRelax();
      int expected = kFree;
      if (state_.load(std::memory_order_relaxed) == kFree &&
          state_.compare_exchange_weak(expected, kHeld, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return;
      }
    }
  }
  // From here on the lock is marked as waited for, so its release wakes a
  // sleeper; taking it in that state keeps the mark for the others.
  while (state_.exchange(kWaitedFor, std::memory_order_acquire) != kFree) {
    Futex(&state_, FUTEX_WAIT, kWaitedFor);
  }
}

void FutexLock::WakeOne() { Futex(&state_, FUTEX_WAKE, 1); }

}  // namespace platform
