// The destination table and the state the logging core shares: the core's
// global lock, one destination per severity and log type, the file logger
// and sink interfaces with the list of registered sinks, the host name, the
// application fingerprint and the logging directories.
//
// Lock order, outermost first: core_mutex, then one file object's own lock
// or LogDestination::sink_mutex_.
#ifndef LOGCORE_LOG_DESTINATION_H
#define LOGCORE_LOG_DESTINATION_H

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "logcore/export.h"
#include "logcore/log_severity.h"
#include "logcore/logger.h"
#include "logcore/logging_directories.h"
#include "logcore/mutex.h"

namespace logcore {

namespace base {

// The logger of the common destination of level (created when missing).
// Takes core_mutex.
LOGCORE_EXPORT Logger* GetLogger(LogSeverity level);

// Installs logger in the common destination of level (created when
// missing) without deleting the one it replaces: the caller keeps
// ownership of loggers it swaps out. Takes core_mutex.
LOGCORE_EXPORT void SetLogger(LogSeverity level, Logger* logger);

}  // namespace base

// Receives every finished message. send runs with core_mutex held and must
// not create log messages; WaitTillSent runs after it without the lock. The
// core never owns or deletes a sink.
class LOGCORE_EXPORT LogSink {
 public:
  virtual ~LogSink();

  // message is the text after the prefix, without the final newline. The
  // default drops usecs and calls the form below.
  virtual void send(LogSeverity severity, const char* full_filename, const char* base_filename,
                    int line, const struct ::tm* tm_time, const char* message,
                    size_t message_len, int32_t usecs);
  virtual void send(LogSeverity severity, const char* full_filename, const char* base_filename,
                    int line, const struct ::tm* tm_time, const char* message,
                    size_t message_len) = 0;

  // Called after each message; the default does nothing.
  virtual void WaitTillSent();

  // A single-line rendering of a message for sinks that want one.
  static std::string ToString(LogSeverity severity, const char* file, int line,
                              const struct ::tm* tm_time, const char* message,
                              size_t message_len, int32_t usecs);
};

// Registers sink (no duplicate check). Takes sink_mutex_ for writing.
LOGCORE_EXPORT void AddLogSink(LogSink* sink);

// Removes one registration of sink, searching from the most recent; the
// last entry takes the removed one's place. Takes sink_mutex_ for writing.
LOGCORE_EXPORT void RemoveLogSink(LogSink* sink);

// Stored and written into every new log file's header.
LOGCORE_EXPORT void SetApplicationFingerprint(const std::string& fingerprint);

class LogFileObject;

// One slot of the destination table: a file object and the logger its lines
// go through (initially the file object itself).
class LOGCORE_EXPORT LogDestination {
 public:
  // base_filename may be null: the file object then uses default naming.
  LogDestination(LogSeverity severity, const char* base_filename);
  // Deletes an installed logger other than the own file object, then the
  // file object (which closes its file).
  ~LogDestination();
  LogDestination(const LogDestination&) = delete;
  LogDestination& operator=(const LogDestination&) = delete;

  // The destination of (severity, type), created with no base file name
  // when the slot is empty. The caller holds core_mutex and keeps severity
  // within 0 to 3 and type within 0 to 1.
  static LogDestination* log_destination(LogSeverity severity, LogType type = common);

  // The slot as it is, null when empty; creates nothing.
  static LogDestination* existing_destination(LogSeverity severity, LogType type = common);

  // Deletes every destination, then the sink list (not the sinks).
  static void DeleteLogDestinations();

  // The node name from uname(), "(unknown)" when empty; computed once.
  static const std::string& hostname();

  // Installs logger; the previous one is deleted unless it is the own file
  // object or logger itself.
  void SetLoggerImpl(base::Logger* logger);

  base::Logger* logger() const { return logger_; }
  LogFileObject& fileobject() { return *fileobject_; }

  // Registered sinks, null until the first AddLogSink. Guarded by
  // sink_mutex_.
  static std::vector<LogSink*>* sinks_;
  static Mutex sink_mutex_;

  // Whether $TERM names a terminal with colours; computed at load.
  static bool terminal_supports_color_;

  // Recorded by SetEmailLogging; no mail is ever sent for messages.
  static LogSeverity email_logging_severity_;
  static std::string addresses_;

  static std::string hostname_;

 private:
  LogFileObject* const fileobject_;  // owned
  base::Logger* logger_;

  static LogDestination* log_destinations_[NUM_SEVERITIES][NUM_LOG_TYPES];

  friend void base::SetLogger(LogSeverity level, base::Logger* logger);
};

}  // namespace logcore

#endif  // LOGCORE_LOG_DESTINATION_H
