// The small lock of the level gate and the file objects: exclusion under
// heavy contention (more threads than CPUs, so holders get descheduled and
// waiters sleep and wake), and no waiter left asleep when the lock is free.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/futex_lock.h"

namespace {

// Both ways of letting the lock go: at once, and with the wake-up of a
// sleeper left until after another lock (here a second futex lock) is let
// go, as a line does with core_mutex.
class FutexLockTest : public ::testing::TestWithParam<bool> {};

// The CPUs this process may run on (fewer than the machine's under taskset
// or a container's limit).
int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

TEST_P(FutexLockTest, ExcludesAndWakesEveryWaiter) {
  const bool wake_after_unlock = GetParam();
  platform::FutexLock lock;
  platform::FutexLock inner;
  long counter = 0;  // guarded by lock, deliberately not atomic
  // Twice as many threads as CPUs, and more: holders are descheduled while
  // others wait. The number of hand-overs stays the same on any machine,
  // so a small or busy one takes no longer than a large one.
  const int threads = UsableCpus() * 2 + 2;
  constexpr int kAcquisitions = 120000;
  const int rounds = kAcquisitions / threads;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        lock.Lock();
        inner.Lock();
        const long seen = counter;
        // A hold long enough that others spin out and sleep.
        if (i % 64 == 0) std::this_thread::yield();
        counter = seen + 1;
        if (wake_after_unlock) {
          const bool wake = lock.UnlockLeavingWake();
          inner.Unlock();
          if (wake) lock.WakeAfterUnlock();
        } else {
          inner.Unlock();
          lock.Unlock();
        }
      }
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(counter, static_cast<long>(threads) * rounds);
  // Free again, and a try-lock says so.
  ASSERT_TRUE(lock.TryLock());
  EXPECT_FALSE(lock.TryLock());
  lock.Unlock();
}

INSTANTIATE_TEST_SUITE_P(UnlockWays, FutexLockTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WakeAfterUnlock" : "Unlock";
                         });

}  // namespace
