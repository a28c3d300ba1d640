// The cleaner's settings as the rest of the core reads them: rotations ask
// whether to run it, and each log file's header states the overdue days.
// Also the pass split in two, so the housekeeping thread can run what a
// rotation decided without reading the core's state itself.
#ifndef LIBLOG_HOUSEKEEPING_LOG_CLEANER_INTERNAL_H
#define LIBLOG_HOUSEKEEPING_LOG_CLEANER_INTERNAL_H

#include <string>
#include <vector>

namespace logcore {

// Whether rotations run the cleaner.
bool IsLogCleanerEnabled();

// The overdue days last given to EnableLogCleaner (7 until then).
int GetLogCleanerOverdueDays();

// One directory a cleaner pass looks at. A shared directory (not the
// library's own) is searched only for files named with own_prefix.
struct CleanerTarget {
  std::string dir;
  bool shared;
  std::string own_prefix;
};

// The directories RunLogCleaner(name_chosen, base_filename) cleans. Reads
// the logging directories for a name never chosen: called with the core's
// lock held.
std::vector<CleanerTarget> CleanerTargets(bool name_chosen, const std::string& base_filename);

// The pass over the given directories, with its start and end lines.
void RunCleanerOn(const std::vector<CleanerTarget>& targets);

}  // namespace logcore

#endif  // LIBLOG_HOUSEKEEPING_LOG_CLEANER_INTERNAL_H
