// The configuration operations of the logging core: destinations, links,
// flushing, the file name extension, the standard-error switches, start-up
// and shut-down.
#include <algorithm>
#include <string>

#include "core/files/log_file_object.h"
#include "logcore/logging.h"

namespace logcore {

// Drops the cached list of logging directories (destination table).
void ClearLoggingDirectoriesList();

namespace {

// Severities are never checked by these operations; only the loops keep
// their index inside the table whatever they are given.
int FirstSeverity(LogSeverity min_severity) { return std::max(min_severity, 0); }

}  // namespace

void SetLogDestination(LogSeverity severity, const char* base_filename, std::string prefix) {
  MutexLock l(&core_mutex);
  LogDestination::log_destination(severity, common)
      ->fileobject()
      .SetBasename(base_filename, std::move(prefix));
}

void SetLogDestination(LogSeverity severity, int logtype, const char* base_filename,
                       std::string prefix) {
  MutexLock l(&core_mutex);
  LogFileObject& file = LogDestination::log_destination(severity, logtype)->fileobject();
  // The type first: it names the files that SetBasename re-arranges.
  file.SetLogType(logtype);
  file.SetBasename(base_filename, std::move(prefix));
}

void SetLogSymlink(LogSeverity severity, const char* symlink_basename) {
  SetLogSymlink(severity, common, symlink_basename);
}

void SetLogSymlink(LogSeverity severity, int logtype, const char* symlink_basename) {
  CHECK_GE(severity, 0);
  CHECK_LT(severity, NUM_SEVERITIES);
  MutexLock l(&core_mutex);
  LogDestination::log_destination(severity, logtype)
      ->fileobject()
      .SetSymlinkBasename(symlink_basename);
}

void FlushLogFiles(LogSeverity min_severity) { FlushLogFiles(min_severity, common); }

void FlushLogFiles(LogSeverity min_severity, int logtype) {
  MutexLock l(&core_mutex);
  for (int s = FirstSeverity(min_severity); s < NUM_SEVERITIES; ++s) {
    LogDestination::log_destination(s, logtype)->logger()->Flush();
  }
}

void FlushLogFilesUnsafe(LogSeverity min_severity) {
  // No lock and no installed logger: this runs in a dying process, possibly
  // in a signal handler that interrupted a thread holding the locks.
  for (int s = FirstSeverity(min_severity); s < NUM_SEVERITIES; ++s) {
    LogDestination* destination = LogDestination::existing_destination(s, common);
    if (destination != nullptr) destination->fileobject().FlushInFailure();
  }
}

void SetLogFilenameExtension(const char* filename_extension) {
  MutexLock l(&core_mutex);
  for (int s = 0; s < NUM_SEVERITIES; ++s) {
    LogDestination::log_destination(s, common)->fileobject().SetExtension(filename_extension);
  }
}

void SetStderrLogging(LogSeverity min_severity) {
  MutexLock l(&core_mutex);
  FLAGS_stderrthreshold = min_severity;
}

void LogToStderr() {
  SetStderrLogging(0);
  for (int s = 0; s < NUM_SEVERITIES; ++s) SetLogDestination(s, "", "");
}

void SetEmailLogging(LogSeverity min_severity, const char* addresses) {
  MutexLock l(&core_mutex);
  LogDestination::email_logging_severity_ = min_severity;
  LogDestination::addresses_ = addresses != nullptr ? addresses : "";
}

void InitLogging(const char* argv0) { InitLoggingUtilities(argv0); }

void ShutdownLogging() {
  ShutdownLoggingUtilities();
  // Under the core lock, so a line written meanwhile on another thread
  // never meets a destination being deleted.
  MutexLock l(&core_mutex);
  LogDestination::DeleteLogDestinations();
  ClearLoggingDirectoriesList();
}

}  // namespace logcore
