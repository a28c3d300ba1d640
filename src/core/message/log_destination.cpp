// The destination table, the logger and sink interfaces (with the
// single-line rendering offered to sinks), the sink list and the
// process-wide facts that log files need.
#include "logcore/log_destination.h"

#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "core/config/core_state.h"
#include "core/config/utilities_internal.h"
#include "core/files/log_file_object.h"
#include "logcore/flags.h"
#include "logcore/utilities.h"
#include "platform/diagnostic_output.h"
#include "platform/file_ops.h"
#include "platform/process.h"

namespace logcore {
namespace base {

// Keeps one lazily built destination per severity and log type, each pairing a file object it owns
// with the logger that lines go to, at first that same file object. Lookups create a missing slot,
// and a change of slot or logger raises gDestinationGeneration. The table functions take no lock
// themselves, so callers hold core_mutex, as the two accessors here do. Sinks live in a separate
// list under sink_mutex_, with its size mirrored in gRegisteredSinks.
Logger* GetLogger(LogSeverity level) {
  MutexLock l(&core_mutex);
  return LogDestination::log_destination(level)->logger();
}

void SetLogger(LogSeverity level, Logger* logger) {
  MutexLock l(&core_mutex);
  // Stored directly, so a logger replaced here is not deleted; the one still installed when the
  // destination is destroyed is.
  LogDestination::log_destination(level)->logger_ = logger;
  ++gDestinationGeneration;
}

}  // namespace base

LogSink::~LogSink() = default;

void LogSink::send(LogSeverity severity, const char* full_filename, const char* base_filename,
                   int line, const struct ::tm* tm_time, const char* message,
                   size_t message_len, int32_t /*usecs*/) {
  // The microseconds are dropped here, so a sink that wants them has to handle the longer overload
  // itself.
  this->send(severity, full_filename, base_filename, line, tm_time, message, message_len);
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
  // Putting the file object back first deletes an installed logger, and leaves the file object to
  // be deleted exactly once below.
  SetLoggerImpl(fileobject_);
  delete fileobject_;
}

void LogDestination::SetLoggerImpl(base::Logger* logger) {
  // Without this return, installing the current logger again would delete it and then keep the
  // dangling pointer.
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
      // A cleared slot lets log_destination build a fresh destination if a line is logged after
      // shutdown.
      slot = nullptr;
    }
  }
  ++gDestinationGeneration;
  MutexLock l(&sink_mutex_);
  // Only the list goes; the sinks themselves are not deleted.
  delete sinks_;
  sinks_ = nullptr;
  gRegisteredSinks.store(0, std::memory_order_release);
}

const std::string& LogDestination::hostname() {
  // Asked once and then kept, though an empty answer is asked for again at the next call.
  if (hostname_.empty()) hostname_ = internal::MachineName();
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
  // Searches from the back and removes one entry, so a sink added twice stays registered once. The
  // last entry fills the gap, so order may change: removing A from {A, A, B, C} leaves {A, C, B}.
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

}  // namespace logcore
