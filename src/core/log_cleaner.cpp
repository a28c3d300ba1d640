// The log cleaner.
#include "logcore/log_cleaner.h"

#include <atomic>

namespace logcore {

namespace {

// Constant-initialised, so they hold their defaults before any code of the
// library runs, whatever order the translation units are initialised in.
// Written at set-up and read at rotations on other threads: relaxed atomics
// keep that free of data races without adding a lock.
std::atomic<bool> gCleanerEnabled{false};
std::atomic<int> gOverdueDays{7};

}  // namespace

void EnableLogCleaner(int overdue_days) {
  gOverdueDays.store(overdue_days, std::memory_order_relaxed);
  gCleanerEnabled.store(true, std::memory_order_relaxed);
}

void DisableLogCleaner() { gCleanerEnabled.store(false, std::memory_order_relaxed); }

bool IsLogCleanerEnabled() { return gCleanerEnabled.load(std::memory_order_relaxed); }

int GetLogCleanerOverdueDays() { return gOverdueDays.load(std::memory_order_relaxed); }

}  // namespace logcore
