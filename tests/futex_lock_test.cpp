// The small lock of the level gate and the file objects: exclusion under
// heavy contention (more threads than CPUs, so holders get descheduled and
// waiters sleep and wake), and no waiter left asleep when the lock is free.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/futex_lock.h"

namespace {

// Both ways of letting the lock go: at once, and with the wake-up of a
// sleeper left until after another lock (here a second futex lock) is let
// go, as a line does with core_mutex.
class FutexLockTest : public ::testing::TestWithParam<bool> {};

TEST_P(FutexLockTest, ExcludesAndWakesEveryWaiter) {
  const bool wake_after_unlock = GetParam();
  platform::FutexLock lock;
  platform::FutexLock inner;
  long counter = 0;  // guarded by lock, deliberately not atomic
  const int threads = static_cast<int>(std::thread::hardware_concurrency()) * 2 + 2;
  constexpr int kRounds = 20000;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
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
  EXPECT_EQ(counter, static_cast<long>(threads) * kRounds);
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
