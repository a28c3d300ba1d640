// The file log backend, the default one: sets the logging core up under a
// log root for this process and turns each line into a log message of the
// core, which writes it into the process's common log file.
//
// The exported names keep C++ linkage: vostelInitFileLog takes a
// std::string.
#ifndef LIBLOG_BACKENDS_FILELOGBACKEND_H
#define LIBLOG_BACKENDS_FILELOGBACKEND_H

#include <sys/uio.h>

#include <cstdarg>
#include <cstddef>
#include <string>

#include "vostel/log.h"

// Sets the core up under log_root (null: $HOME/.varezedid) with prefix in
// front of every log file name. A set-up already running is closed first
// ("close filelog."). Serialised by its own lock; not against writes.
VOSTEL_LOG_API void vostelInitFileLog(const char* log_root, std::string prefix);

// The write slot. Log id 0 writes priorities D, M, I, W, E and F (an F line
// ends the process) and flushes the common files; log id 6 only flushes
// the trace files. Everything else, and anything before set-up or after
// close, is dropped. Always returns 0.
VOSTEL_LOG_API int vostelLogWriteFileLog(int log_id, int prio, const char* tag, const char* msg);

namespace backends {

// vostelInitFileLog with a result: 0 when set up; -1, with one line on
// standard error naming the value and the reason, when the root or the
// prefix is refused or the root cannot be made or written. A refusal
// closes, makes and cleans nothing: a running set-up stays as it was.
int SetUpFileLog(const char* log_root, const std::string& prefix);

// Checks and fixes a root (null: $HOME/.varezedid) and a prefix (null: none)
// without touching the file system. 0 with *fixed set, or -1 with the
// refusal printed on standard error.
int CheckFileLogRoot(const char* log_root, const char* prefix, std::string* fixed);

// vostelSetLogLimit: sets one limit of the file log (VOSTEL_LOG_LIMIT_*) at
// once, and for every later set-up. 0, or -1 for an unknown limit or a
// value out of its range (nothing changes then).
int SetFileLogLimit(int limit, int value);

// The write slot with the message's length already measured by the front
// end (strlen(msg) == msg_length): the same effects, without measuring
// again.
int WriteFileLogMeasured(int log_id, int prio, const char* tag, const char* msg,
                         size_t msg_length);

// The print slot: vostelLogPrint's text formatted straight into the line
// (see backend_registry.h, PrintFormattedFn).
int PrintFileLog(int log_id, int prio, const char* tag, const char* fmt, va_list args);

}  // namespace backends

// The writeVec slot: records are accepted and not written. Returns 0.
VOSTEL_LOG_API int vostelLogWriteVecFileLog(int log_id, int prio, struct iovec* vec,
                                            size_t count);

// The close slot: shuts the core down; later writes are dropped.
VOSTEL_LOG_API void vostelLogCloseFileLog();

#endif  // LIBLOG_BACKENDS_FILELOGBACKEND_H
