// What the library makes under a log root, by name, and the one time base
// in which every date of those names is read. The cleaner and the archiver
// act on nothing these rules do not name.
//
//   YYYYMMDD/                    a date directory (a real calendar date)
//   YYYYMMDD.zip                 its archive
//   YYYYMMDD.zip.tmp<pid>-<n>    an archive being written by process pid
#ifndef LIBLOG_HOUSEKEEPING_RETENTION_H
#define LIBLOG_HOUSEKEEPING_RETENTION_H

#include <time.h>

#include <string>

namespace logcore {
namespace retention {

// Exactly eight digits that form a calendar date.
bool IsDateDirName(const char* name);
// A date directory's name followed by ".zip".
bool IsArchiveName(const char* name);
// The name an archive of archive_path is written under until it is
// complete: unique per process and call.
std::string ArchiveTemporaryPath(const std::string& archive_path);
bool IsArchiveTemporaryName(const char* name);
// Whether the process that writes the temporary may still run (this
// process, a listed one, or one the process table cannot tell about).
bool ArchiveTemporaryIsLive(const char* name);

// The process id a log or crash file's name carries ("...HHMMSS.<pid>.log",
// "...HHMMSS.<pid>-<n>.log", "...HHMMSS.<pid>.<tid>.log"), or 0.
int WriterPidOfName(const char* name);

// Local time, or UTC when FLAGS_log_utc_time is set: the base of every
// file and directory name, of rotation and of every retention decision.
void BreakDown(time_t seconds, struct tm* out);
// YYYYMMDD of seconds in that time base.
std::string DateName(time_t seconds);
// The first second of the day that parsed (a broken-down date) names, in
// that time base; -1 when it cannot be told.
time_t StartOfNamedDay(struct tm* parsed);

}  // namespace retention
}  // namespace logcore

#endif  // LIBLOG_HOUSEKEEPING_RETENTION_H
