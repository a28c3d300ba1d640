// The futex wait and wake behind futex_lock.h.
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
  // Whether this thread holds the reservation: a waiter that slept, or
  // spun for long, reserves the lock, and a free reserved lock is left to
  // it. Without that, a thread that lets the lock go and takes it again
  // at once (the next line of a logging loop) takes it nearly every time,
  // as the word is still in its cache while the spinners' reads are on
  // their way, and a waiter could lose for tens of microseconds, then
  // sleep, and lose again after its wake-up. One reservation at a time;
  // only while spinning, so a reserved lock is taken within moments.
  bool reserved = false;
  int spun = 0;  // polls of a busy or reserved lock, sleeps not counted
  for (;;) {
    // Spinning again after a wake-up gives the woken thread the same chance
    // as those that never slept, instead of losing to them time after time.
    if (SpinningPays()) {
      for (int i = 0; i < kLockSpins; ++i) {
        CpuRelax();
        ++spun;
        int seen = state_.load(std::memory_order_relaxed);
        if ((seen & kHeld) != 0) {
          if (!reserved && (seen & kReserved) == 0 && (slept || spun >= kSpinsBeforeReserving) &&
              state_.compare_exchange_weak(seen, seen | kReserved, std::memory_order_relaxed,
                                           std::memory_order_relaxed)) {
            reserved = true;
            i = 0;  // a full spin from here before it gives the reservation up
          }
          continue;
        }
        if (!reserved && (seen & kReserved) != 0) continue;  // left to its reserver
        // Read before the take: a sleeper counted after it marks the lock
        // itself before it sleeps. A mark already there stays: someone
        // sleeps on a lock that was left free for a reservation.
        const int take_as = kHeld | (seen & kWaitedFor) |
                            (slept && sleepers_.load() > 0 ? kWaitedFor : 0);
        if (state_.compare_exchange_weak(seen, take_as, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
          return;
        }
      }
    }
    // The holder holds for long (a rotation's file work, or it is not
    // running): a reservation would only keep the lock free for nobody.
    if (reserved) {
      state_.fetch_and(~kReserved, std::memory_order_relaxed);
      reserved = false;
    }
    // Counted, then marked as waited for, so that its release wakes a
    // sleeper; the count is read by a woken thread's take above. A free
    // lock is taken here, marked; one reserved for another is slept on.
    sleepers_.fetch_add(1);
    int seen = state_.load(std::memory_order_relaxed);
    for (;;) {
      if ((seen & (kHeld | kReserved)) == 0) {
        if (state_.compare_exchange_weak(seen, seen | kHeld | kWaitedFor,
                                         std::memory_order_acquire, std::memory_order_relaxed)) {
          sleepers_.fetch_sub(1);
          return;
        }
        continue;
      }
      if ((seen & kWaitedFor) == 0 &&
          !state_.compare_exchange_weak(seen, seen | kWaitedFor, std::memory_order_relaxed,
                                        std::memory_order_relaxed)) {
        continue;
      }
      Futex(&state_, FUTEX_WAIT, seen | kWaitedFor);
      break;
    }
    sleepers_.fetch_sub(1);
    slept = true;
  }
}

bool FutexLock::UnlockContended() {
  // Held and waited for, or reserved: the reservation stays for its
  // waiter; a sleeper is woken all the same (else a chain of reservations
  // could keep the sleepers asleep for as long as the lock is busy).
  int seen = state_.load(std::memory_order_relaxed);
  while (!state_.compare_exchange_weak(seen, seen & kReserved, std::memory_order_release,
                                       std::memory_order_relaxed)) {
  }
  return (seen & kWaitedFor) != 0;
}

void FutexLock::WakeOne() { Futex(&state_, FUTEX_WAKE, 1); }

}  // namespace platform
