// Which backends exist and everything the front end reaches them through:
// one entry per backend (its slots, its fast write, what it does before
// set-up), and the log files' set-up that every initialisation makes,
// whichever backend carries the lines. The front end asks only this table;
// it names no backend.
#ifndef LIBLOG_BACKENDS_BACKEND_REGISTRY_H
#define LIBLOG_BACKENDS_BACKEND_REGISTRY_H

#include <sys/uio.h>

#include <cstddef>
#include <string>

namespace backends {

using WriteFn = int (*)(int log_id, int prio, const char* tag, const char* msg);
using WriteVecFn = int (*)(int log_id, int prio, struct iovec* vec, size_t count);
using CloseFn = void (*)();
using InitFn = void (*)();
// A write of a message whose length the caller has measured already
// (strlen(msg) == msg_length): the write's effects without measuring again.
using WriteMeasuredFn = int (*)(int log_id, int prio, const char* tag, const char* msg,
                                size_t msg_length);

struct BackendEntry {
  // The VOSTEL_LOG_BACKEND value that selects it; null for the last resort,
  // which every value that names no backend gets.
  const char* name;
  WriteFn write;
  // Null: the backend takes no records, and selecting it leaves the
  // front end's record slot as it is.
  WriteVecFn write_vec;
  CloseFn close;
  // Called at selection, under the front end's backend lock; null: none.
  InitFn init;
  // The fast writes, for a message the front end has measured: one for
  // any caller, one for a caller that already lets its lines through one
  // at a time (a print under the level lock). Both null: the front end
  // calls write.
  WriteMeasuredFn write_measured;
  WriteMeasuredFn write_ordered_measured;
  // Its lines go into the log files, so an initialisation whose log-file
  // set-up fails has failed for the host.
  bool writes_log_files;
  // It delivers lines before the host has called vostelLogInit.
  bool delivers_before_init;
};

// The entry name selects: the first entry with that name, else the last
// resort. name must not be null.
const BackendEntry& FindBackend(const char* name);

// The names that select a backend, in table order, joined with ", ".
std::string BackendNames();

// Whether the last resort can deliver the main log's lines now (its last
// init opened the main device).
bool LastResortCanDeliver();

// The log files' set-up. CheckLogRoot checks and fixes a root (null:
// $HOME/.varezedid) and a prefix (null: none) without touching the file
// system: 0 with *fixed set, or -1 with the refusal on standard error.
// SetUpLogFiles sets the log files up under a root: 0, or -1 with the
// reason on standard error, leaving a running set-up as it was.
// SetLogFileLimit is vostelSetLogLimit.
int CheckLogRoot(const char* log_root, const char* prefix, std::string* fixed);
int SetUpLogFiles(const char* log_root, const std::string& prefix);
int SetLogFileLimit(int limit, int value);

}  // namespace backends

#endif  // LIBLOG_BACKENDS_BACKEND_REGISTRY_H
