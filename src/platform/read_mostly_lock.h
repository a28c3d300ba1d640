// A reader-writer lock for data that many threads read at once and that
// changes rarely: a reader touches only a counter on a cache line of its
// own (one of kSlots, chosen per thread), so readers on different CPUs
// never wait for each other nor pass a cache line around. A writer sets
// its flag, then waits (asleep, never spinning) until every counter is
// back to zero; readers that come meanwhile step back and sleep until the
// writer is done. Writers are thus never starved by a stream of readers.
// Needs no construction at run time and has no owner, so a forked child
// may simply reset it.
#ifndef LIBLOG_PLATFORM_READ_MOSTLY_LOCK_H
#define LIBLOG_PLATFORM_READ_MOSTLY_LOCK_H

#include <atomic>
#include <cstdint>

#include "platform/futex_lock.h"

namespace platform {

// One of kThreadSlots slots for the calling thread, from where its stack lies:
// threads' stacks are far apart, and a thread's stays put, so this is a
// thread's own slot (shared only by chance) without a thread-local
// look-up, which is a call in a shared library.
constexpr int kThreadSlots = 64;
__attribute__((always_inline)) inline int ThreadSlot() {
  char here;
  const uint64_t region = reinterpret_cast<uintptr_t>(&here) >> 16;
  return static_cast<int>((region * 0x9e3779b97f4a7c15ULL) >> 58);  // top 6 bits
}

class ReadMostlyLock {
 public:
  static constexpr int kSlots = kThreadSlots;

  constexpr ReadMostlyLock() = default;
  ReadMostlyLock(const ReadMostlyLock&) = delete;
  ReadMostlyLock& operator=(const ReadMostlyLock&) = delete;

  // Returns the reader's slot, for ReaderUnlock: a thread-local look-up
  // is a call, made once per hold.
  __attribute__((always_inline)) int ReaderLock() {
#ifdef LIBLOG_FUTEX_LOCK_TSAN
    __tsan_mutex_pre_lock(this, __tsan_mutex_read_lock);
#endif
    const int slot = Slot();
    std::atomic<int>& readers = slots_[slot].readers;
    readers.fetch_add(1, std::memory_order_seq_cst);
    // Either the writer sees this reader's count, or this reader sees its
    // flag (both sides are sequentially consistent).
    if (__builtin_expect(writer_.load(std::memory_order_seq_cst) != 0, 0)) StepBack(&readers);
#ifdef LIBLOG_FUTEX_LOCK_TSAN
    __tsan_mutex_post_lock(this, __tsan_mutex_read_lock, 0);
#endif
    return slot;
  }

  __attribute__((always_inline)) void ReaderUnlock(int slot) {
#ifdef LIBLOG_FUTEX_LOCK_TSAN
    __tsan_mutex_pre_unlock(this, __tsan_mutex_read_lock);
#endif
    std::atomic<int>& readers = slots_[slot].readers;
    readers.fetch_sub(1, std::memory_order_seq_cst);
    if (__builtin_expect(writer_.load(std::memory_order_seq_cst) != 0, 0)) WakeWriter(&readers);
#ifdef LIBLOG_FUTEX_LOCK_TSAN
    __tsan_mutex_post_unlock(this, __tsan_mutex_read_lock);
#endif
  }

  // Exclusive: waits for the readers in progress, keeps new ones out.
  void Lock();
  void Unlock();

  // In a forked child, for a lock the forking thread held exclusively
  // across the fork (so no reader was inside): free again.
  void ResetInForkedChild();

 private:
  __attribute__((always_inline)) static int Slot() { return ThreadSlot(); }
  // A reader that met a writer: its count goes back, it sleeps until the
  // writer is done, then counts itself in again.
  void StepBack(std::atomic<int>* readers);
  void WakeWriter(std::atomic<int>* readers);

  // Writer states: free, held, held with readers asleep on it.
  static constexpr int kHeld = 1;
  static constexpr int kHeldAwaited = 2;

  struct alignas(64) Slot_ {
    std::atomic<int> readers{0};
  };
  Slot_ slots_[kSlots];
  alignas(64) std::atomic<int> writer_{0};
  // Orders writers among themselves.
  FutexLock writers_;
};

// Sleeps for a moment (tens of microseconds): for a wait on something that
// a few system calls of other threads will end, where no futex word fits.
void SleepBriefly();

// Holds a ReadMostlyLock shared for the life of the scope.
class ReadMostlyReaderGuard {
 public:
  explicit ReadMostlyReaderGuard(ReadMostlyLock* lock)
      : lock_(lock), slot_(lock->ReaderLock()) {}
  ~ReadMostlyReaderGuard() { lock_->ReaderUnlock(slot_); }
  ReadMostlyReaderGuard(const ReadMostlyReaderGuard&) = delete;
  ReadMostlyReaderGuard& operator=(const ReadMostlyReaderGuard&) = delete;

 private:
  ReadMostlyLock* const lock_;
  const int slot_;
};

// Holds a ReadMostlyLock exclusively for the life of the scope.
class ReadMostlyWriterGuard {
 public:
  explicit ReadMostlyWriterGuard(ReadMostlyLock* lock) : lock_(lock) { lock_->Lock(); }
  ~ReadMostlyWriterGuard() { lock_->Unlock(); }
  ReadMostlyWriterGuard(const ReadMostlyWriterGuard&) = delete;
  ReadMostlyWriterGuard& operator=(const ReadMostlyWriterGuard&) = delete;

 private:
  ReadMostlyLock* const lock_;
};

}  // namespace platform

#endif  // LIBLOG_PLATFORM_READ_MOSTLY_LOCK_H
