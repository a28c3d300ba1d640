// Raw logging: lines to standard error that allocate nothing, take no lock
// and are written with one system call each, so they stay usable inside the
// logging core itself and after a failure.
#ifndef LOGCORE_RAW_LOGGING_H
#define LOGCORE_RAW_LOGGING_H

#include "logcore/export.h"
#include "logcore/log_severity.h"

namespace logcore {

// Writes "<S>00000000 00:00:00.000000 <tid> file:line] RAW: <message>\n" to
// standard error. After initialisation a line below FLAGS_stderrthreshold is
// dropped unless FLAGS_logtostderr or FLAGS_alsologtostderr is set. A FATAL
// line records the crash reason and ends the process.
LOGCORE_EXPORT void RawLog__(LogSeverity severity, const char* file, int line, const char* format,
                             ...) __attribute__((format(printf, 4, 5)));

}  // namespace logcore

// RAW_LOG(WARNING, "format", args...)
#define RAW_LOG(severity, ...) \
  ::logcore::RawLog__(::logcore::severity, __FILE__, __LINE__, __VA_ARGS__)

#endif  // LOGCORE_RAW_LOGGING_H
