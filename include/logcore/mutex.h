// The lock type of the logging core: a reader/writer lock that needs no
// run-time construction, so it is usable from the first instruction of the
// library's load and is never destroyed while a late thread might hold it.
#ifndef LOGCORE_MUTEX_H
#define LOGCORE_MUTEX_H

#include <pthread.h>

namespace logcore {

class Mutex {
 public:
  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() { pthread_rwlock_wrlock(&rw_); }
  // Takes the lock exclusively if that needs no wait.
  bool TryLock() { return pthread_rwlock_trywrlock(&rw_) == 0; }
  void Unlock() { pthread_rwlock_unlock(&rw_); }
  void ReaderLock() { pthread_rwlock_rdlock(&rw_); }
  void ReaderUnlock() { pthread_rwlock_unlock(&rw_); }
  // For a fork handler only: the child's one thread took this lock before
  // fork() and starts over with it unlocked (unlocking would not do: the
  // lock remembers its writer by a thread id that the child no longer has).
  void ResetInForkedChild() { pthread_rwlock_init(&rw_, nullptr); }

 private:
  pthread_rwlock_t rw_ = PTHREAD_RWLOCK_INITIALIZER;
};

// Holds a Mutex exclusively for the life of the scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex* mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() { mu_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mu_;
};

// Holds a Mutex shared for the life of the scope.
class ReaderMutexLock {
 public:
  explicit ReaderMutexLock(Mutex* mu) : mu_(mu) { mu_->ReaderLock(); }
  ~ReaderMutexLock() { mu_->ReaderUnlock(); }
  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  Mutex* const mu_;
};

typedef MutexLock WriterMutexLock;

}  // namespace logcore

#endif  // LOGCORE_MUTEX_H
