/*
 * Maps a severity, used directly as an array index, to its name.
 */
#include "logcore/log_severity.h"

namespace logcore {

const char* const LogSeverityNames[NUM_SEVERITIES] = {"INFO", "WARNING", "ERROR", "FATAL"};

const char* GetLogSeverityName(LogSeverity severity) { return LogSeverityNames[severity]; }

}  // namespace logcore
