#include "platform/futex_lock.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

long Futex(std::atomic<int>* word, int op, int value) {
  return syscall(SYS_futex, reinterpret_cast<int*>(word), op | FUTEX_PRIVATE_FLAG, value, nullptr,
                 nullptr, 0);
}

// The CPUs this process may run on (its affinity, as taskset or a
// container sets it), not those the machine has.
int UsableCpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace

bool SpinningPays() {
  // With one or two CPUs a busy lock's holder is often not running at all
  // (more writers than CPUs): spinning then only takes the CPU it needs.
  // Measured on two pinned cores with four writers, spinning lost a third
  // of the throughput; with four or more CPUs it gains half.
  static const bool several = UsableCpus() >= 4;
  return several;
}

void FutexLock::LockContended() {
  // A thread that slept takes the lock marked as waited for while others
  // still sleep on it, so that its release wakes one of them; once the
  // last sleeper is awake, releases make no wake-up call (a system call on
  // the releasing thread's way to its next line).
  bool slept = false;
  for (;;) {
    // Spinning again after a wake-up gives the woken thread the same chance
    // as those that never slept, instead of losing to them time after time.
    if (SpinningPays()) {
      for (int i = 0; i < kLockSpins; ++i) {
        CpuRelax();
        if (state_.load(std::memory_order_relaxed) != kFree) continue;
        // Read before the take: a sleeper counted after it marks the lock
        // itself before it sleeps.
        const int take_as =
            slept && sleepers_.load() > 0 ? kWaitedFor : kHeld;
        int expected = kFree;
        if (state_.compare_exchange_weak(expected, take_as, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
          return;
        }
      }
    }
    // Counted, then marked as waited for, so that its release wakes a
    // sleeper; the count is read by a woken thread's take above.
    sleepers_.fetch_add(1);
    if (state_.exchange(kWaitedFor, std::memory_order_acquire) == kFree) {
      sleepers_.fetch_sub(1);
      return;
    }
    Futex(&state_, FUTEX_WAIT, kWaitedFor);
    sleepers_.fetch_sub(1);
    slept = true;
  }
}

void FutexLock::WakeOne() { Futex(&state_, FUTEX_WAKE, 1); }

}  // namespace platform
