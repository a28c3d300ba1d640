// The directories log files go to when a destination has no base name of
// its own.
#ifndef LOGCORE_LOGGING_DIRECTORIES_H
#define LOGCORE_LOGGING_DIRECTORIES_H

#include <string>
#include <vector>

#include "logcore/export.h"

namespace logcore {

// The directories a file object without a base file name tries, in order:
// the log root alone while the file log backend is set up, else
// FLAGS_log_dir alone when set, else the first existing temporary
// directory and "./". Computed once per set-up.
LOGCORE_EXPORT const std::vector<std::string>& GetLoggingDirectories();

// The temporary directory candidates ($TEST_TMPDIR, $TMPDIR, $TMP, /tmp,
// each with a trailing '/') that exist.
LOGCORE_EXPORT void GetExistingTempDirectories(std::vector<std::string>* list);

// Drops the cached list of GetLoggingDirectories (test code only).
LOGCORE_EXPORT void TestOnly_ClearLoggingDirectoriesList();

}  // namespace logcore

#endif  // LOGCORE_LOGGING_DIRECTORIES_H
