// The configuration operations of the logging core: destinations, links,
// flushing, the file name extension, the standard-error switches, start-up
// and shut-down.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/config/core_state.h"
#include "core/config/utilities_internal.h"
#include "core/files/log_file_object.h"
#include "crash/failure_context.h"
#include "crash/stack_trace.h"
#include "platform/process.h"
#include "logcore/logging.h"

namespace logcore {

// The destination table's members. Stage: destinations (the rest of that
// stage is in core/config/core_state.cpp; none of them needs another).
LogDestination* LogDestination::log_destinations_[NUM_SEVERITIES][NUM_LOG_TYPES] = {};
LogSeverity LogDestination::email_logging_severity_ = 99999;
std::string LogDestination::addresses_ LOGCORE_LOAD_STAGE(LOGCORE_STAGE_DESTINATIONS);
std::string LogDestination::hostname_ LOGCORE_LOAD_STAGE(LOGCORE_STAGE_DESTINATIONS);
std::vector<LogSink*>* LogDestination::sinks_ = nullptr;
Mutex LogDestination::sink_mutex_;
bool LogDestination::terminal_supports_color_ = false;

namespace {

bool TerminalSupportsColor() {
  const char* term = getenv("TERM");
  if (term == nullptr || term[0] == '\0') return false;
  static const char* const kColorTerms[] = {
      "xterm",  "xterm-color",     "xterm-256color",   "screen-256color", "konsole",
      "konsole-16color", "konsole-256color", "screen", "linux",           "cygwin",
  };
  for (const char* candidate : kColorTerms) {
    if (strcmp(term, candidate) == 0) return true;
  }
  return false;
}

struct ColorRule {
  ColorRule() { LogDestination::terminal_supports_color_ = TerminalSupportsColor(); }
};
ColorRule color_rule LOGCORE_LOAD_STAGE(LOGCORE_STAGE_DESTINATIONS);

}  // namespace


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

namespace {

// What the failure signal handler asks of the core: the files flushed
// after the dump, and a failed set-up call reported as a FATAL line.
void FlushEveryLogFileInFailure() { FlushLogFilesUnsafe(0); }
void ReportFatalErrno(const char* file, int line, const char* call) {
  ErrnoLogMessage(file, line, FATAL, 0, &LogMessage::SendToLog).stream() << call;
}
// Two pointer stores into constant-initialised atomics: safe before any
// load stage has run.
struct FailureLoggingAtLoad {
  FailureLoggingAtLoad() {
    internal::InstallFailureLogging({&FlushEveryLogFileInFailure, &ReportFatalErrno});
  }
} failure_logging_at_load;

}  // namespace

void SetEmailLogging(LogSeverity min_severity, const char* addresses) {
  MutexLock l(&core_mutex);
  LogDestination::email_logging_severity_ = min_severity;
  LogDestination::addresses_ = addresses != nullptr ? addresses : "";
}

void InitLoggingUtilities(const char* argv0) {
  if (IsLoggingInitialized()) {
    LogMessageFatal(__FILE__, __LINE__).stream()
        << "Check failed: !IsLoggingInitialized() " << "You called InitLogging() twice!";
  }
  internal::g_program_invocation_short_name = const_basename(argv0);
  InstallFailureFunction(&internal::DumpStackTraceAndExit);
}

void ShutdownLoggingUtilities() {
  if (!IsLoggingInitialized()) {
    LogMessageFatal(__FILE__, __LINE__).stream()
        << "Check failed: IsLoggingInitialized() "
        << "You called ShutdownLogging() without calling InitLogging() first!";
  }
  internal::g_program_invocation_short_name = nullptr;
  platform::CloseSystemLog();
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
