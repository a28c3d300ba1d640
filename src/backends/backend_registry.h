// Which backends exist and everything the front end reaches them through:
// one entry per backend (its slots, its fast write, what it does before
// set-up), and the log files' set-up that every initialisation makes,
// whichever backend carries the lines. The front end asks only this table;
// it names no backend.
#ifndef LIBLOG_BACKENDS_BACKEND_REGISTRY_H
#define LIBLOG_BACKENDS_BACKEND_REGISTRY_H

#include <sys/uio.h>

#include <climits>
#include <cstdarg>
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
// A print: the write of the text that fmt and args give through the
// library's printf, cut at 2,047 bytes (what a 2,048-byte buffer holds),
// formatted where the backend's line wants it. A text that comes out
// empty (or a format that fails) is written nowhere, and the call returns
// kPrintedNothing, for the front end to report. A backend with this
// entry keeps its own recent lines.
using PrintFormattedFn = int (*)(int log_id, int prio, const char* tag, const char* fmt,
                                 va_list args);
constexpr int kPrintedNothing = INT_MIN;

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
  // The fast write, for a message the front end has measured; null: the
  // front end calls write.
  WriteMeasuredFn write_measured;
  // The print, for a backend initialised by the host; null: the front end
  // formats into its own buffer and writes that.
  PrintFormattedFn print_formatted;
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
