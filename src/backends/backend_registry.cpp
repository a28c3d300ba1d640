// The table of backends: which exist, in the order a VOSTEL_LOG_BACKEND
// value is matched against them, and the entries of each.
#include "backends/backend_registry.h"

#include <cstring>

#include "backends/FileLogBackend.h"
#include "backends/custom_log_sink.h"
#include "backends/log_driver_backend.h"
#include "backends/logd_backend.h"
#include "backends/loggerd_backend.h"

namespace backends {
namespace {

// Compared in this order; the first match wins, and the last entry, with
// no name, matches any value. Constant-initialised, so usable at load and
// at exit.
//
// Columns: name, write, write_vec, close, init, write_measured,
// print_formatted, writes_log_files, delivers_before_init.
constexpr BackendEntry kBackendEntries[] = {
    // logd connects only when the host calls vostelInitLogd.
    {"logd", vostelLogWriteLogd, nullptr, vostelLogCloseLogd, nullptr, nullptr, nullptr, false,
     false},
    // A print formats into the front end's buffer and goes as a measured write.
    {"loggerd", vostelLogWriteLoggerd, vostelLogWriteVecLoggerd, vostelLogCloseLoggerd,
     vostelInitLoggerd, WriteLoggerdMeasured, nullptr, false, true},
    {"filelog", vostelLogWriteFileLog, vostelLogWriteVecFileLog, vostelLogCloseFileLog, nullptr,
     WriteFileLogMeasured, PrintFileLog, true, false},
    {"customlogsink", logWriteCustomLog, logWriteVecCustomLog, logCloseCustomLog, nullptr, nullptr,
     nullptr, false, true},
    {nullptr, vostelLogWriteLogDriver, nullptr, vostelLogCloseLogDriver, vostelInitLogDriver,
     nullptr, nullptr, false, false},
};
constexpr size_t kBackendCount = sizeof(kBackendEntries) / sizeof(kBackendEntries[0]);
static_assert(kBackendEntries[kBackendCount - 1].name == nullptr,
              "the table ends with the last resort, which stops every search");

}  // namespace

const BackendEntry& FindBackend(const char* name) {
  const BackendEntry* entry = kBackendEntries;
  while (entry->name != nullptr && strcmp(entry->name, name) != 0) ++entry;
  return *entry;
}

std::string BackendNames() {
  std::string names;
  for (const BackendEntry& entry : kBackendEntries) {
    if (entry.name == nullptr) continue;
    if (!names.empty()) names += ", ";
    names += entry.name;
  }
  return names;
}

bool LastResortCanDeliver() { return LogDriverHasMainDevice(); }

int CheckLogRoot(const char* log_root, const char* prefix, std::string* fixed) {
  return CheckFileLogRoot(log_root, prefix, fixed);
}

int SetUpLogFiles(const char* log_root, const std::string& prefix) {
  return SetUpFileLog(log_root, prefix);
}

int SetLogFileLimit(int limit, int value) { return SetFileLogLimit(limit, value); }

}  // namespace backends
