#include "frontend/backend_table.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "backends/FileLogBackend.h"
#include "backends/custom_log_sink.h"
#include "backends/log_driver_backend.h"
#include "backends/logd_backend.h"
#include "backends/loggerd_backend.h"

namespace frontend {
namespace {

struct BackendRow {
  const char* name;  // null: matches any value (the last resort)
  WriteFn write;
  WriteVecFn writeVec;  // null: the slot is not touched
  CloseFn close;
  void (*init)();  // called at selection, under the backend lock
};

// Compared in this order; the first match wins.
const BackendRow kBackendRows[] = {
    // logd connects only when the host calls vostelInitLogd.
    {"logd", vostelLogWriteLogd, nullptr, vostelLogCloseLogd, nullptr},
    {"loggerd", vostelLogWriteLoggerd, vostelLogWriteVecLoggerd, vostelLogCloseLoggerd,
     vostelInitLoggerd},
    {"filelog", vostelLogWriteFileLog, vostelLogWriteVecFileLog, vostelLogCloseFileLog, nullptr},
    {"customlogsink", logWriteCustomLog, logWriteVecCustomLog, logCloseCustomLog, nullptr},
    {nullptr, vostelLogWriteLogDriver, nullptr, vostelLogCloseLogDriver, vostelInitLogDriver},
};

std::mutex& BackendLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: may be used at exit
  return *lock;
}

// A mistyped backend name falls through to the log devices, which a desktop
// rarely has: then every write fails and nothing says why. Say it once per
// process, naming the value and the names that would have matched.
void ReportUnknownBackend(const char* name) {
  static std::atomic<bool> reported{false};
  if (backends::LogDriverHasMainDevice() || reported.exchange(true)) return;
  std::string known;
  for (const BackendRow& row : kBackendRows) {
    if (row.name == nullptr) continue;
    if (!known.empty()) known += ", ";
    known += row.name;
  }
  fprintf(stderr,
          "VOSTEL_LOG_BACKEND \"%s\" names no backend (%s) and the log devices it falls back "
          "to cannot be opened: writes return -1\n",
          name, known.c_str());
}

}  // namespace

const char* BackendName() {
  const char* name = getenv("VOSTEL_LOG_BACKEND");
  return name != nullptr ? name : "filelog";
}

void SelectBackend() {
  std::lock_guard<std::mutex> guard(BackendLock());
  BackendTable& slots = Backends();
  if (slots.write.load(std::memory_order_acquire) != nullptr) return;
  const char* name = BackendName();
  for (const BackendRow& row : kBackendRows) {
    if (row.name != nullptr && strcmp(row.name, name) != 0) continue;
    if (row.init != nullptr) row.init();
    if (row.name == nullptr) ReportUnknownBackend(name);
    if (row.writeVec != nullptr) slots.writeVec.store(row.writeVec, std::memory_order_release);
    slots.close.store(row.close, std::memory_order_release);
    slots.write.store(row.write, std::memory_order_release);
    return;
  }
}

void CloseBackend() {
  std::lock_guard<std::mutex> guard(BackendLock());
  BackendTable& slots = Backends();
  CloseFn close = slots.close.exchange(nullptr, std::memory_order_acq_rel);
  if (close != nullptr) close();
  slots.write.store(nullptr, std::memory_order_release);
  slots.writeVec.store(nullptr, std::memory_order_release);
}

}  // namespace frontend
