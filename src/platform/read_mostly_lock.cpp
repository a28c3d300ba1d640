// The waits of read_mostly_lock.h: readers that met a writer, and the
// writer waiting for the readers in progress. All of them sleep in the
// kernel; none spins.
#include "platform/read_mostly_lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <time.h>

#include <climits>

namespace platform {
namespace {

// Returns at once when the word no longer holds value, and may return early on a signal, so
// callers read the word again in a loop.
void FutexWait(std::atomic<int>* word, int value) {
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT | FUTEX_PRIVATE_FLAG, value,
          nullptr, nullptr, 0);
}

void FutexWake(std::atomic<int>* word, int count) {
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count,
          nullptr, nullptr, 0);
}

}  // namespace

void ReadMostlyLock::StepBack(std::atomic<int>* readers) {
  for (;;) {
    readers->fetch_sub(1, std::memory_order_seq_cst);
    // The writer may be asleep on this very count; without the wake it would sleep on after the
    // last reader stepped back.
    WakeWriter(readers);
    int seen = writer_.load(std::memory_order_seq_cst);
    while (seen != 0) {
      // Marked before sleeping, so that Unlock knows to wake readers. A failed exchange reloads
      // seen, and a 0 there ends the wait.
      if (seen == kHeld && !writer_.compare_exchange_weak(seen, kHeldAwaited,
                                                          std::memory_order_relaxed)) {
        continue;
      }
      FutexWait(&writer_, kHeldAwaited);
      seen = writer_.load(std::memory_order_seq_cst);
    }
    readers->fetch_add(1, std::memory_order_seq_cst);
    // Another writer may have set its flag since the sleep ended; then the count is taken back
    // again.
    if (writer_.load(std::memory_order_seq_cst) == 0) return;
  }
}

void ReadMostlyLock::WakeWriter(std::atomic<int>* readers) {
  // The writer sleeps on the count it saw; any change wakes it to look.
  FutexWake(readers, 1);
}

void ReadMostlyLock::Lock() {
#ifdef LIBLOG_FUTEX_LOCK_TSAN
  __tsan_mutex_pre_lock(this, 0);
#endif
  writers_.Lock();
  writer_.store(kHeld, std::memory_order_seq_cst);
  for (Slot_& slot : slots_) {
    // A slot already passed may rise again for a moment, but that reader sees the flag and steps
    // back.
    for (int seen; (seen = slot.readers.load(std::memory_order_seq_cst)) != 0;) {
      FutexWait(&slot.readers, seen);
    }
  }
#ifdef LIBLOG_FUTEX_LOCK_TSAN
  __tsan_mutex_post_lock(this, 0, 0);
#endif
}

void ReadMostlyLock::Unlock() {
#ifdef LIBLOG_FUTEX_LOCK_TSAN
  __tsan_mutex_pre_unlock(this, 0);
#endif
  // Cleared before writers_ is let go: the other way round, this could wipe out the next writer's
  // flag.
  if (writer_.exchange(0, std::memory_order_seq_cst) == kHeldAwaited) FutexWake(&writer_, INT_MAX);
  writers_.Unlock();
#ifdef LIBLOG_FUTEX_LOCK_TSAN
  __tsan_mutex_post_unlock(this, 0);
#endif
}

void SleepBriefly() {
  struct timespec pause = {0, 20000};
  nanosleep(&pause, nullptr);
}

void ReadMostlyLock::ResetInForkedChild() {
#ifdef LIBLOG_FUTEX_LOCK_TSAN
  __tsan_mutex_pre_unlock(this, 0);
#endif
  // A reader stepping back at the fork may have left its count here, and no thread in the child
  // would ever take it down.
  for (Slot_& slot : slots_) slot.readers.store(0, std::memory_order_relaxed);
  writer_.store(0, std::memory_order_relaxed);
  writers_.ResetInForkedChild();
#ifdef LIBLOG_FUTEX_LOCK_TSAN
  __tsan_mutex_post_unlock(this, 0);
#endif
}

}  // namespace platform
