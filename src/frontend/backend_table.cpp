// Backend selection: fills the front end's slots from the backends' entry
// that VOSTEL_LOG_BACKEND names, and empties them at close.
#include "frontend/backend_table.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/diagnostic_output.h"

namespace frontend {
namespace {

std::mutex& BackendLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: may be used at exit
  return *lock;
}

// A mistyped backend name falls through to the log devices, which a desktop
// rarely has: then every write fails and nothing says why. Say it once per
// process, naming the value and the names that would have matched.
void ReportUnknownBackend(const char* name) {
  static std::atomic<bool> reported{false};
  if (backends::LastResortCanDeliver() || reported.exchange(true)) return;
  platform::PrintError(
      "VOSTEL_LOG_BACKEND \"%s\" names no backend (%s) and the log devices it falls back "
      "to cannot be opened: writes return -1\n",
      name, backends::BackendNames().c_str());
}

}  // namespace

const char* BackendName() {
  const char* name = getenv("VOSTEL_LOG_BACKEND");
  return name != nullptr ? name : "filelog";
}

const backends::BackendEntry& NamedBackend() { return backends::FindBackend(BackendName()); }

void SelectBackend() {
  std::lock_guard<std::mutex> guard(BackendLock());
  BackendTable& slots = Backends();
  if (slots.write.load(std::memory_order_acquire) != nullptr) return;
  const char* name = BackendName();
  const backends::BackendEntry& entry = backends::FindBackend(name);
  if (entry.init != nullptr) entry.init();
  if (entry.name == nullptr) ReportUnknownBackend(name);
  if (entry.write_vec != nullptr) slots.writeVec.store(entry.write_vec, std::memory_order_release);
  slots.close.store(entry.close, std::memory_order_release);
  slots.entry.store(&entry, std::memory_order_release);
  slots.write.store(entry.write, std::memory_order_release);
}

void CloseBackend() {
  std::lock_guard<std::mutex> guard(BackendLock());
  BackendTable& slots = Backends();
  CloseFn close = slots.close.exchange(nullptr, std::memory_order_acq_rel);
  if (close != nullptr) close();
  slots.write.store(nullptr, std::memory_order_release);
  slots.writeVec.store(nullptr, std::memory_order_release);
  slots.entry.store(nullptr, std::memory_order_release);
}

}  // namespace frontend
