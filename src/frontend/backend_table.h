// The slots through which every line and record leaves the front end, and
// the selection that fills them from the backends' table.
#ifndef LIBLOG_FRONTEND_BACKEND_TABLE_H
#define LIBLOG_FRONTEND_BACKEND_TABLE_H

#include <sys/uio.h>

#include <atomic>
#include <cstddef>

#include "backends/backend_registry.h"

namespace frontend {

using WriteFn = backends::WriteFn;
using WriteVecFn = backends::WriteVecFn;
using CloseFn = backends::CloseFn;

// Writers read a slot once per call and call what they read, so a close on
// another thread never makes them call an empty slot.
struct BackendTable {
  std::atomic<WriteFn> write{nullptr};
  std::atomic<WriteVecFn> writeVec{nullptr};
  std::atomic<CloseFn> close{nullptr};
  // The backends' entry the slots were filled from, for its fast writes
  // and properties. Stored before the write slot, emptied with the others.
  std::atomic<const backends::BackendEntry*> entry{nullptr};
};

// Constant-initialised, so usable at load and at exit; inline, as every
// line reads it.
inline BackendTable& Backends() {
  static BackendTable table;
  return table;
}

// The entry of the selected backend while write (a value read from the
// write slot) is its write; null otherwise, as when a test has filled the
// slots by hand. Inline: every line asks.
inline const backends::BackendEntry* SelectedEntry(WriteFn write) {
  const backends::BackendEntry* entry = Backends().entry.load(std::memory_order_acquire);
  return entry != nullptr && entry->write == write ? entry : nullptr;
}

// Fill the slots from VOSTEL_LOG_BACKEND unless the write slot is already
// set. Runs under the backend lock.
void SelectBackend();

// Call and empty the close slot, then empty the others, under the backend
// lock.
void CloseBackend();

// The value of VOSTEL_LOG_BACKEND, "filelog" when unset.
const char* BackendName();

// The entry that VOSTEL_LOG_BACKEND names now, which need not be the one
// selected.
const backends::BackendEntry& NamedBackend();

}  // namespace frontend

#endif  // LIBLOG_FRONTEND_BACKEND_TABLE_H
