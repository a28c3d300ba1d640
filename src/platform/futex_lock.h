// A small exclusive lock for short holds: one atomic word (and a count of
// sleepers beside it), taken with a single compare-and-swap when free, a
// bounded spin when it is busy (only with several CPUs, where the holder
// can make progress meanwhile), and then a futex wait. A waiter that has
// waited long reserves the lock for itself (see LockContended), so that a
// thread which lets it go and takes it again at once cannot keep it from
// the others. Needs no construction at run time and has no owner, so a
// forked child may simply reset it.
#ifndef LIBLOG_PLATFORM_FUTEX_LOCK_H
#define LIBLOG_PLATFORM_FUTEX_LOCK_H

#include <atomic>

#if defined(__SANITIZE_THREAD__)
#define LIBLOG_FUTEX_LOCK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LIBLOG_FUTEX_LOCK_TSAN 1
#endif
#endif
#ifdef LIBLOG_FUTEX_LOCK_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

class FutexLock {
 public:
  constexpr FutexLock() = default;
  FutexLock(const FutexLock&) = delete;
  FutexLock& operator=(const FutexLock&) = delete;

  void Lock() {
#ifdef LIBLOG_FUTEX_LOCK_TSAN
    __tsan_mutex_pre_lock(this, 0);
#endif
    int expected = 0;
    if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      LockContended();
    }
#ifdef LIBLOG_FUTEX_LOCK_TSAN
    __tsan_mutex_post_lock(this, 0, 0);
#endif
  }

  // Takes the lock if no one holds it (a reservation by a long waiter
  // does not stop a try).
  bool TryLock() {
#ifdef LIBLOG_FUTEX_LOCK_TSAN
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
#endif
    int seen = state_.load(std::memory_order_relaxed);
    bool taken = false;
    while ((seen & kHeld) == 0 && !taken) {
      taken = state_.compare_exchange_weak(seen, seen | kHeld, std::memory_order_acquire,
                                           std::memory_order_relaxed);
    }
#ifdef LIBLOG_FUTEX_LOCK_TSAN
    __tsan_mutex_post_lock(this, taken ? __tsan_mutex_try_lock
                                       : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
                           0);
#endif
    return taken;
  }

  void Unlock() {
    if (UnlockLeavingWake()) WakeOne();
  }

  // Unlock in two steps, for a holder that lets the lock go while it
  // still holds another one: the lock is free at once, and the wake-up
  // call a sleeper needs (a system call) is left to WakeAfterUnlock, once
  // the other lock is let go too. Returns whether that call is needed.
  bool UnlockLeavingWake() {
#ifdef LIBLOG_FUTEX_LOCK_TSAN
    __tsan_mutex_pre_unlock(this, 0);
#endif
    int expected = kHeld;
    bool wake = false;
    if (!state_.compare_exchange_strong(expected, 0, std::memory_order_release,
                                        std::memory_order_relaxed)) {
      wake = UnlockContended();
    }
#ifdef LIBLOG_FUTEX_LOCK_TSAN
    __tsan_mutex_post_unlock(this, 0);
#endif
    return wake;
  }
  void WakeAfterUnlock() { WakeOne(); }

  // In a forked child, for a lock the forking thread held across the fork:
  // free, and with no sleepers counted (the threads that slept on it in
  // the parent are not in the child; counted, they would make every later
  // release after a contended take call for a wake-up that wakes no one).
  void ResetInForkedChild() {
#ifdef LIBLOG_FUTEX_LOCK_TSAN
    __tsan_mutex_pre_unlock(this, 0);
#endif
    sleepers_.store(0, std::memory_order_relaxed);
    state_.store(0, std::memory_order_release);
#ifdef LIBLOG_FUTEX_LOCK_TSAN
    __tsan_mutex_post_unlock(this, 0);
#endif
  }

 private:
  // The lock word's bits; 0 is free with no one waiting.
  static constexpr int kHeld = 1;
  // Someone may sleep on the lock: whoever lets it go next wakes one.
  static constexpr int kWaitedFor = 2;
  // A waiter that has waited long has reserved the lock: once free, it is
  // left to that waiter, which is spinning for it.
  static constexpr int kReserved = 4;

  void LockContended();
  // Unlock when the word held more than kHeld; whether to wake a sleeper.
  bool UnlockContended();
  void WakeOne();

  std::atomic<int> state_{0};
  // Threads asleep in the lock or on their way there; read only by a
  // thread that slept, to take the lock marked as waited for or not. A
  // count too high (a child forked while the lock was not reset, a waiter
  // that left its wait by a jump out of a signal handler) costs releases a
  // wake-up call that wakes no one, nothing worse.
  std::atomic<int> sleepers_{0};
};

// A FutexLock alone on its cache line, for a lock that several threads
// wait on: their polls then share no line with what the holder reads and
// writes meanwhile (with data read on every line beside it, each poll cost
// the holder a cache miss, and its release a transfer of that line back).
class alignas(64) PaddedFutexLock : public FutexLock {};
static_assert(sizeof(PaddedFutexLock) == 64, "a padded lock fills its cache line");

// Whether a thread that finds a lock busy should spin before sleeping:
// only with several CPUs (four or more that the process may use) is the
// holder likely to be running meanwhile.
bool SpinningPays();

// The processor's hint that this is a spin-wait loop.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// How long a busy lock is spun on: enough for a hold of a line or two (a
// few microseconds) to end; beyond that the holder is descheduled or
// blocked, and sleeping is cheaper.
constexpr int kLockSpins = 1000;
// How long a waiter spins on a busy lock before it reserves it (about
// 15 us where a pause takes 30 ns): many holds of a line, so that only a
// waiter that lost the lock again and again reserves it. Each reservation
// hands the lock to another CPU, with the data of the holds. With four
// threads printing in a loop on 15 CPUs, against reservations by woken
// sleepers alone, throughput fell by about a third with 100 and a tenth
// with 500; the slowest thousandth of the calls took about 200 us before
// there were reservations, 20-30 us with 100 and 30-45 us with 500.
constexpr int kSpinsBeforeReserving = 500;

// Holds a FutexLock for the life of the scope.
class FutexLockGuard {
 public:
  explicit FutexLockGuard(FutexLock* lock) : lock_(lock) { lock_->Lock(); }
  ~FutexLockGuard() { lock_->Unlock(); }
  FutexLockGuard(const FutexLockGuard&) = delete;
  FutexLockGuard& operator=(const FutexLockGuard&) = delete;

 private:
  FutexLock* const lock_;
};

}  // namespace platform

#endif  // LIBLOG_PLATFORM_FUTEX_LOCK_H
