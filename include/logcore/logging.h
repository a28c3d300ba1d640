// The logging core for hosts that use it directly: configuration of the
// destinations, start-up and shut-down, and the LOG, VLOG and CHECK macros.
// Including this header brings in the rest of the core's public interface.
//
// Thread safety: every configuration operation below that changes a
// destination takes the core's global lock, so it never overlaps a line
// being written. Messages may be built on any thread.
#ifndef LOGCORE_LOGGING_H
#define LOGCORE_LOGGING_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "logcore/export.h"
#include "logcore/flags.h"
#include "logcore/log_cleaner.h"
#include "logcore/log_destination.h"
#include "logcore/log_message.h"
#include "logcore/log_severity.h"
#include "logcore/raw_logging.h"
#include "logcore/signal_handler.h"
#include "logcore/utilities.h"
#include "logcore/vlog.h"

namespace logcore {

// ---------------------------------------------------------------------------
// Destinations. An operation that names only a severity works on the common
// log type; missing destinations are created on the way.

// Files of severity are named base_filename + prefix + "common-<process>-"
// + time part. An empty base_filename turns the destination's files off.
LOGCORE_EXPORT void SetLogDestination(LogSeverity severity, const char* base_filename,
                                      std::string prefix);
// The same for a log type (0 common, 1 trace); also sets the file naming
// of that type.
LOGCORE_EXPORT void SetLogDestination(LogSeverity severity, int logtype,
                                      const char* base_filename, std::string prefix);

// Links to the current files are named symlink_basename + type name + "-"
// + process name + "." + severity name, beside the files' directory. A
// severity outside 0 to 3 is a FATAL check failure.
LOGCORE_EXPORT void SetLogSymlink(LogSeverity severity, const char* symlink_basename);
LOGCORE_EXPORT void SetLogSymlink(LogSeverity severity, int logtype,
                                  const char* symlink_basename);

// Flushes the files of min_severity and above (common, or the given type).
LOGCORE_EXPORT void FlushLogFiles(LogSeverity min_severity);
LOGCORE_EXPORT void FlushLogFiles(LogSeverity min_severity, int logtype);
// Takes no lock at all: for a signal handler, when other threads are stuck.
LOGCORE_EXPORT void FlushLogFilesUnsafe(LogSeverity min_severity);

// Inserted between the stem and the time part of new file names; a change
// closes the open common files.
LOGCORE_EXPORT void SetLogFilenameExtension(const char* filename_extension);

// Threshold of raw lines on standard error.
LOGCORE_EXPORT void SetStderrLogging(LogSeverity min_severity);
// Threshold 0 and no common files at all.
LOGCORE_EXPORT void LogToStderr();
// Recorded only: messages are never mailed.
LOGCORE_EXPORT void SetEmailLogging(LogSeverity min_severity, const char* addresses);

namespace base {
namespace internal {
// Whether a FATAL message ends the process (on at load).
LOGCORE_EXPORT bool GetExitOnDFatal();
LOGCORE_EXPORT void SetExitOnDFatal(bool value);
}  // namespace internal
}  // namespace base

// Starts the core with the program name (argv0 is kept, not copied, until
// ShutdownLogging). Calling it twice is a FATAL check failure.
LOGCORE_EXPORT void InitLogging(const char* argv0);
// Stops the core and deletes every destination; destinations used later
// start unconfigured.
LOGCORE_EXPORT void ShutdownLogging();

// Keeps only the last keep bytes of path when it is a regular file larger
// than limit and keep; failures become ERROR lines.
LOGCORE_EXPORT void TruncateLogFile(const char* path, int64_t limit, int64_t keep);
// TruncateLogFile on the process's standard output and error.
LOGCORE_EXPORT void TruncateStdoutStderr();

// Pipes body into the mail command (FLAGS_logmailer, "/bin/mail" when
// empty) with subject and dest shell-quoted. False for an empty dest or a
// failed command.
LOGCORE_EXPORT bool SendEmail(const char* dest, const char* subject, const char* body);

// ---------------------------------------------------------------------------
// Check helpers. Each returns null when the check holds, else a new string
// "<check> failed: <names> (<s1> vs. <s2>)" that the caller owns.

LOGCORE_EXPORT std::string* CheckstrcmptrueImpl(const char* s1, const char* s2,
                                                const char* names);
LOGCORE_EXPORT std::string* CheckstrcmpfalseImpl(const char* s1, const char* s2,
                                                 const char* names);
LOGCORE_EXPORT std::string* CheckstrcasecmptrueImpl(const char* s1, const char* s2,
                                                    const char* names);
LOGCORE_EXPORT std::string* CheckstrcasecmpfalseImpl(const char* s1, const char* s2,
                                                     const char* names);

namespace base {

// Builds "<exprtext> (<v1> vs. <v2>)".
class LOGCORE_EXPORT CheckOpMessageBuilder {
 public:
  explicit CheckOpMessageBuilder(const char* exprtext);
  ~CheckOpMessageBuilder();
  CheckOpMessageBuilder(const CheckOpMessageBuilder&) = delete;
  CheckOpMessageBuilder& operator=(const CheckOpMessageBuilder&) = delete;

  std::ostream* ForVar1() { return stream_; }
  std::ostream* ForVar2();  // appends " vs. "
  std::string* NewString();  // appends ")"; the caller owns the result

 private:
  std::ostringstream* stream_;
};

}  // namespace base

template <typename T>
inline void MakeCheckOpValueString(std::ostream* os, const T& v) {
  (*os) << v;
}
// Characters print quoted when printable, else as "<kind> value <number>".
template <>
LOGCORE_EXPORT void MakeCheckOpValueString(std::ostream* os, const char& v);
template <>
LOGCORE_EXPORT void MakeCheckOpValueString(std::ostream* os, const signed char& v);
template <>
LOGCORE_EXPORT void MakeCheckOpValueString(std::ostream* os, const unsigned char& v);
inline void MakeCheckOpValueString(std::ostream* os, const std::nullptr_t&) {
  (*os) << "nullptr";
}

template <typename T1, typename T2>
std::string* MakeCheckOpString(const T1& v1, const T2& v2, const char* exprtext) {
  base::CheckOpMessageBuilder builder(exprtext);
  MakeCheckOpValueString(builder.ForVar1(), v1);
  MakeCheckOpValueString(builder.ForVar2(), v2);
  return builder.NewString();
}

#define LOGCORE_DEFINE_CHECK_OP_IMPL(name, op)                                         \
  template <typename T1, typename T2>                                                  \
  inline std::string* name##Impl(const T1& v1, const T2& v2, const char* exprtext) { \
    if (__builtin_expect(!!(v1 op v2), 1)) return nullptr;                             \
    return MakeCheckOpString(v1, v2, exprtext);                                        \
  }
LOGCORE_DEFINE_CHECK_OP_IMPL(Check_EQ, ==)
LOGCORE_DEFINE_CHECK_OP_IMPL(Check_NE, !=)
LOGCORE_DEFINE_CHECK_OP_IMPL(Check_LE, <=)
LOGCORE_DEFINE_CHECK_OP_IMPL(Check_LT, <)
LOGCORE_DEFINE_CHECK_OP_IMPL(Check_GE, >=)
LOGCORE_DEFINE_CHECK_OP_IMPL(Check_GT, >)
#undef LOGCORE_DEFINE_CHECK_OP_IMPL

template <typename T>
T CheckNotNull(const char* file, int line, const char* names, T&& t) {
  if (t == nullptr) {
    LogMessageFatal fatal(file, line, CheckOpString(new std::string(names)));
  }
  return std::forward<T>(t);
}

// Turns a streamed message into void, so LOG_IF can sit in a conditional.
struct LogMessageVoidify {
  void operator&(std::ostream&) {}
};

}  // namespace logcore

// ---------------------------------------------------------------------------
// Macros.
//
//   LOG(INFO) << "opened " << path;        INFO, WARNING, ERROR or FATAL
//   LOG_IF(WARNING, n > 10) << ...;
//   PLOG(ERROR) << "open " << path;        appends ": <strerror> [<errno>]"
//   LOG_TO_TYPE(INFO, logcore::trace) << ...;   into the files of a log type
//   VLOG(2) << ...;                        when the verbose level of this
//                                          file (FLAGS_v, FLAGS_vmodule) is 2+
//   CHECK(p != nullptr) << ...;            FATAL "Check failed: p != nullptr "
//   CHECK_EQ(a, b); CHECK_STREQ(s, "x");  ... with both values in the text
//
// A FATAL message ends the process through the failure function.

#define LOGCORE_LOG_INFO logcore::LogMessage(__FILE__, __LINE__)
#define LOGCORE_LOG_WARNING logcore::LogMessage(__FILE__, __LINE__, logcore::WARNING)
#define LOGCORE_LOG_ERROR logcore::LogMessage(__FILE__, __LINE__, logcore::ERROR)
#define LOGCORE_LOG_FATAL logcore::LogMessageFatal(__FILE__, __LINE__)

#define LOG(severity) LOGCORE_LOG_##severity.stream()
#define LOG_IF(severity, condition) \
  !(condition) ? (void)0 : logcore::LogMessageVoidify() & LOG(severity)

#define PLOG(severity)                                                                   \
  logcore::ErrnoLogMessage(__FILE__, __LINE__, logcore::severity, 0,                     \
                           &logcore::LogMessage::SendToLog)                              \
      .stream()
#define PLOG_IF(severity, condition) \
  !(condition) ? (void)0 : logcore::LogMessageVoidify() & PLOG(severity)

// Also sent to the system log.
#define SYSLOG(severity)                                                                 \
  logcore::LogMessage(__FILE__, __LINE__, logcore::severity, 0,                          \
                      &logcore::LogMessage::SendToSyslogAndLog)                          \
      .stream()
#define LOG_TO_TYPE(severity, logtype) \
  logcore::LogMessage(__FILE__, __LINE__, logcore::severity, (logtype)).stream()
#define LOG_TO_SINK(sink, severity) \
  logcore::LogMessage(__FILE__, __LINE__, logcore::severity, (sink), true).stream()
#define LOG_TO_SINK_BUT_NOT_TO_LOGFILE(sink, severity) \
  logcore::LogMessage(__FILE__, __LINE__, logcore::severity, (sink), false).stream()
// Appends the text to the vector instead of logging it.
#define LOG_STRING(severity, outvec) \
  logcore::LogMessage(__FILE__, __LINE__, logcore::severity, (outvec)).stream()
// Stores the text in the string and logs it.
#define LOG_TO_STRING(severity, message) \
  logcore::LogMessage(__FILE__, __LINE__, logcore::severity, (message)).stream()

// VLOG_IS_ON comes from vlog.h.
#define VLOG(verboselevel) LOG_IF(INFO, VLOG_IS_ON(verboselevel))
#define VLOG_IF(verboselevel, condition) LOG_IF(INFO, (condition) && VLOG_IS_ON(verboselevel))

#define CHECK(condition) \
  LOG_IF(FATAL, __builtin_expect(!(condition), 0)) << "Check failed: " #condition " "
#define PCHECK(condition) \
  PLOG_IF(FATAL, __builtin_expect(!(condition), 0)) << "Check failed: " #condition " "

#define LOGCORE_CHECK_OP(name, op, val1, val2)                                          \
  while (logcore::CheckOpString _result =                                               \
             logcore::Check##name##Impl((val1), (val2), #val1 " " #op " " #val2))       \
  logcore::LogMessageFatal(__FILE__, __LINE__, _result).stream()
#define CHECK_EQ(val1, val2) LOGCORE_CHECK_OP(_EQ, ==, val1, val2)
#define CHECK_NE(val1, val2) LOGCORE_CHECK_OP(_NE, !=, val1, val2)
#define CHECK_LE(val1, val2) LOGCORE_CHECK_OP(_LE, <=, val1, val2)
#define CHECK_LT(val1, val2) LOGCORE_CHECK_OP(_LT, <, val1, val2)
#define CHECK_GE(val1, val2) LOGCORE_CHECK_OP(_GE, >=, val1, val2)
#define CHECK_GT(val1, val2) LOGCORE_CHECK_OP(_GT, >, val1, val2)

#define LOGCORE_CHECK_STROP(func, op, expected, s1, s2)                                 \
  while (logcore::CheckOpString _result =                                               \
             logcore::Check##func##expected##Impl((s1), (s2), #s1 " " #op " " #s2))    \
  LOG(FATAL) << *_result.str_
#define CHECK_STREQ(s1, s2) LOGCORE_CHECK_STROP(strcmp, ==, true, s1, s2)
#define CHECK_STRNE(s1, s2) LOGCORE_CHECK_STROP(strcmp, !=, false, s1, s2)
#define CHECK_STRCASEEQ(s1, s2) LOGCORE_CHECK_STROP(strcasecmp, ==, true, s1, s2)
#define CHECK_STRCASENE(s1, s2) LOGCORE_CHECK_STROP(strcasecmp, !=, false, s1, s2)

// Returns its argument; a null one is a FATAL check failure.
#define CHECK_NOTNULL(val) \
  logcore::CheckNotNull(__FILE__, __LINE__, "'" #val "' Must be non NULL", (val))

#endif  // LOGCORE_LOGGING_H
