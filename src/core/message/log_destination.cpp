// The destination table, the logger and sink interfaces (with the
// single-line rendering offered to sinks), the sink list and the
// process-wide facts that log files need.
#include "logcore/log_destination.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "core/config/core_state.h"
#include "core/files/log_file_object.h"
#include "logcore/flags.h"
#include "logcore/utilities.h"
#include "platform/diagnostic_output.h"
#include "platform/file_access.h"
#include "platform/process.h"

namespace logcore {
namespace {

std::vector<std::string>* logging_directories_list = nullptr;

// $TEST_TMPDIR, $TMPDIR, $TMP, /tmp, each ending in '/', up to and
// including the first that is an existing directory.
void GetTempDirectories(std::vector<std::string>* list) {
  list->clear();
  const char* candidates[] = {getenv("TEST_TMPDIR"), getenv("TMPDIR"), getenv("TMP"), "/tmp"};
  for (const char* candidate : candidates) {
    if (candidate == nullptr) continue;
    std::string dir = candidate;
    if (dir.empty() || dir.back() != '/') dir += "/";
    list->push_back(dir);
    struct stat st;
    if (platform::Stat(candidate, &st) == 0 && S_ISDIR(st.st_mode)) break;
  }
}

}  // namespace

namespace base {

Logger::~Logger() = default;

Logger* GetLogger(LogSeverity level) {
  MutexLock l(&core_mutex);
  return LogDestination::log_destination(level)->logger();
}

void SetLogger(LogSeverity level, Logger* logger) {
  MutexLock l(&core_mutex);
  LogDestination::log_destination(level)->logger_ = logger;
  ++gDestinationGeneration;
}

}  // namespace base

LogSink::~LogSink() = default;

void LogSink::send(LogSeverity severity, const char* full_filename, const char* base_filename,
                   int line, const struct ::tm* tm_time, const char* message,
                   size_t message_len, int32_t /*usecs*/) {
  send(severity, full_filename, base_filename, line, tm_time, message, message_len);
}

void LogSink::WaitTillSent() {}

std::string LogSink::ToString(LogSeverity severity, const char* file, int line,
                              const struct ::tm* tm_time, const char* message,
                              size_t message_len, int32_t usecs) {
  std::ostringstream stream;
  stream.fill('0');
  stream << LogSeverityNames[severity][0] << std::setw(4) << 1900 + tm_time->tm_year
         << std::setw(2) << 1 + tm_time->tm_mon << std::setw(2) << tm_time->tm_mday << ' '
         << std::setw(2) << tm_time->tm_hour << ':' << std::setw(2) << tm_time->tm_min << ':'
         << std::setw(2) << tm_time->tm_sec << '.' << std::setw(6) << usecs << ' '
         << std::setfill(' ') << std::setw(5) << GetTID() << std::setfill('0') << ' ' << file
         << ':' << line << "] ";
  stream.write(message, static_cast<std::streamsize>(message_len));
  return stream.str();
}

LogDestination::LogDestination(LogSeverity severity, const char* base_filename)
    : fileobject_(new LogFileObject(severity, base_filename)), logger_(fileobject_) {}

LogDestination::~LogDestination() {
  SetLoggerImpl(fileobject_);
  delete fileobject_;
}

void LogDestination::SetLoggerImpl(base::Logger* logger) {
  if (logger_ == logger) return;
  if (logger_ != nullptr && logger_ != fileobject_) delete logger_;
  logger_ = logger;
  ++gDestinationGeneration;
}

LogDestination* LogDestination::log_destination(LogSeverity severity, LogType type) {
  LogDestination*& slot = log_destinations_[severity][type];
  if (slot == nullptr) {
    slot = new LogDestination(severity, nullptr);
    ++gDestinationGeneration;
  }
  return slot;
}

LogDestination* LogDestination::existing_destination(LogSeverity severity, LogType type) {
  return log_destinations_[severity][type];
}

void LogDestination::DeleteLogDestinations() {
  for (auto& row : log_destinations_) {
    for (LogDestination*& slot : row) {
      delete slot;
      slot = nullptr;
    }
  }
  ++gDestinationGeneration;
  MutexLock l(&sink_mutex_);
  delete sinks_;
  sinks_ = nullptr;
  gRegisteredSinks.store(0, std::memory_order_release);
}

const std::string& LogDestination::hostname() {
  if (hostname_.empty()) {
    hostname_ = platform::NodeName();
    if (hostname_.empty()) hostname_ = "(unknown)";
  }
  return hostname_;
}

void AddLogSink(LogSink* sink) {
  MutexLock l(&LogDestination::sink_mutex_);
  if (LogDestination::sinks_ == nullptr) LogDestination::sinks_ = new std::vector<LogSink*>;
  LogDestination::sinks_->push_back(sink);
  gRegisteredSinks.store(LogDestination::sinks_->size(), std::memory_order_release);
}

void RemoveLogSink(LogSink* sink) {
  MutexLock l(&LogDestination::sink_mutex_);
  std::vector<LogSink*>* sinks = LogDestination::sinks_;
  if (sinks == nullptr) return;
  for (size_t i = sinks->size(); i-- > 0;) {
    if ((*sinks)[i] == sink) {
      (*sinks)[i] = sinks->back();
      sinks->pop_back();
      gRegisteredSinks.store(sinks->size(), std::memory_order_release);
      return;
    }
  }
}

void SetApplicationFingerprint(const std::string& fingerprint) {
  gApplicationFingerprint = fingerprint;
}

const std::vector<std::string>& GetLoggingDirectories() {
  if (logging_directories_list == nullptr) {
    logging_directories_list = new std::vector<std::string>;
    if (!gDefaultNamedFilesDirectory.empty()) {
      logging_directories_list->push_back(gDefaultNamedFilesDirectory);
    } else if (!FLAGS_log_dir.empty()) {
      logging_directories_list->push_back(FLAGS_log_dir);
    } else {
      GetTempDirectories(logging_directories_list);
      logging_directories_list->push_back("./");
    }
  }
  return *logging_directories_list;
}

void GetExistingTempDirectories(std::vector<std::string>* list) {
  GetTempDirectories(list);
  auto end = list->begin();
  for (const std::string& dir : *list) {
    if (platform::Access(dir.c_str(), F_OK) == 0) *end++ = dir;
  }
  list->erase(end, list->end());
}

void ClearLoggingDirectoriesList() {
  delete logging_directories_list;
  logging_directories_list = nullptr;
}

void SetDefaultNamedFilesDirectory(const std::string& dir) {
  MutexLock l(&core_mutex);
  gDefaultNamedFilesDirectory = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  ClearLoggingDirectoriesList();
}

void TestOnly_ClearLoggingDirectoriesList() {
  platform::PrintError(
      "TestOnly_ClearLoggingDirectoriesList should only be called from test code.\n");
  ClearLoggingDirectoriesList();
}

}  // namespace logcore
