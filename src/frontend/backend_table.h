// The three function slots through which every line and record leaves the
// front end, and the backend selection that fills them.
#ifndef LIBLOG_FRONTEND_BACKEND_TABLE_H
#define LIBLOG_FRONTEND_BACKEND_TABLE_H

#include <sys/uio.h>

#include <atomic>
#include <cstddef>

namespace frontend {

using WriteFn = int (*)(int logId, int prio, const char* tag, const char* msg);
using WriteVecFn = int (*)(int logId, int prio, struct iovec* vec, size_t count);
using CloseFn = void (*)();

// Writers read a slot once per call and call what they read, so a close on
// another thread never makes them call an empty slot.
struct BackendTable {
  std::atomic<WriteFn> write{nullptr};
  std::atomic<WriteVecFn> writeVec{nullptr};
  std::atomic<CloseFn> close{nullptr};
};

// Constant-initialised, so usable at load and at exit; inline, as every
// line reads it.
inline BackendTable& Backends() {
  static BackendTable table;
  return table;
}

// Fill the slots from VOSTEL_LOG_BACKEND unless the write slot is already
// set. Runs under the backend lock.
void SelectBackend();

// Call and empty the close slot, then empty the other two, under the
// backend lock.
void CloseBackend();

// The value of VOSTEL_LOG_BACKEND, "filelog" when unset.
const char* BackendName();

}  // namespace frontend

#endif  // LIBLOG_FRONTEND_BACKEND_TABLE_H
