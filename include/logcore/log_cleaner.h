// The log cleaner: keeps a log directory within an age limit and a total size
// limit. A log file asks for a pass each time it rotates; the pass runs on the
// library's housekeeping thread, after the re-arrangement walk.
#ifndef LOGCORE_LOG_CLEANER_H
#define LOGCORE_LOG_CLEANER_H

#include <string>

#include "logcore/export.h"

namespace logcore {

// Turns the cleaner on; entries older than overdue_days days are removed at
// the next rotation. The value is taken as given.
LOGCORE_EXPORT void EnableLogCleaner(int overdue_days);

// Turns the cleaner off; the overdue days are kept.
LOGCORE_EXPORT void DisableLogCleaner();

// One cleaner pass for a rotating log file. With a chosen name the directory
// of base_filename is cleaned; without one, only this program's own log files
// in the logging directories are considered.
LOGCORE_EXPORT void RunLogCleaner(bool name_chosen, const std::string& base_filename);

// Whether the entry at path is older than days days: by the date that begins
// name ("%Y%m%d") if it has one, else by its modification time. An entry that
// cannot be examined is not overdue.
LOGCORE_EXPORT bool IsOverdue(const std::string& path, const char* name, unsigned days);

}  // namespace logcore

#endif  // LOGCORE_LOG_CLEANER_H
