// Severities and log types of the logging core.
#ifndef LOGCORE_LOG_SEVERITY_H
#define LOGCORE_LOG_SEVERITY_H

#include "logcore/export.h"

namespace logcore {

// Severities are plain ints so that hosts can store and compare them freely.
typedef int LogSeverity;

const LogSeverity INFO = 0;
const LogSeverity WARNING = 1;
const LogSeverity ERROR = 2;
const LogSeverity FATAL = 3;
const int NUM_SEVERITIES = 4;

// "INFO", "WARNING", "ERROR", "FATAL".
LOGCORE_EXPORT extern const char* const LogSeverityNames[NUM_SEVERITIES];

// LogSeverityNames[severity]; severity must lie within 0 to 3.
LOGCORE_EXPORT const char* GetLogSeverityName(LogSeverity severity);

// Log types: one column of destinations per type. Ordinary lines are
// `common`; lines a host writes through the log-type interface are `trace`.
typedef int LogType;
const LogType common = 0;
const LogType trace = 1;
const int NUM_LOG_TYPES = 2;

}  // namespace logcore

#endif  // LOGCORE_LOG_SEVERITY_H
