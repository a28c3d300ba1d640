#include "platform/futex_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

// Enough for a hold of a few hundred instructions to end; beyond that the
// holder is likely descheduled or in a system call, and sleeping is
// cheaper than spinning.
constexpr int kSpins = 100;

bool SeveralCpus() {
  static const bool several = sysconf(_SC_NPROCESSORS_ONLN) > 1;
  return several;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

long Futex(std::atomic<int>* word, int op, int value) {
  return syscall(SYS_futex, reinterpret_cast<int*>(word), op | FUTEX_PRIVATE_FLAG, value, nullptr,
                 nullptr, 0);
}

}  // namespace

void FutexLock::LockContended() {
  // On one CPU the holder cannot run while we spin.
  if (SeveralCpus()) {
    for (int i = 0; i < kSpins; ++i) {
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
