// The cleaner's settings as the rest of the core reads them: rotations ask
// whether to run it, and each log file's header states the overdue days.
#ifndef LIBLOG_HOUSEKEEPING_LOG_CLEANER_INTERNAL_H
#define LIBLOG_HOUSEKEEPING_LOG_CLEANER_INTERNAL_H

namespace logcore {

// Whether rotations run the cleaner.
bool IsLogCleanerEnabled();

// The overdue days last given to EnableLogCleaner (7 until then).
int GetLogCleanerOverdueDays();

}  // namespace logcore

#endif  // LIBLOG_HOUSEKEEPING_LOG_CLEANER_INTERNAL_H
