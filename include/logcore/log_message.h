// One log statement of the logging core: LogMessage captures the time,
// severity and source position, writes the line prefix into a fixed buffer,
// hands out a stream for the text and, when it ends, writes the whole line
// through the destinations of its severity (and every lower one) and to the
// registered sinks. A FATAL message then ends the process.
//
// The common case costs no heap allocation: each thread owns one reusable
// record of kMaxLogMessageLen characters; only a message built while another
// one of the same thread is still alive takes a record from the heap.
#ifndef LOGCORE_LOG_MESSAGE_H
#define LOGCORE_LOG_MESSAGE_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "logcore/export.h"
#include "logcore/log_severity.h"
#include "logcore/utilities.h"

// Members that stay inside the library although their class is exported.
#ifndef LOGCORE_NO_EXPORT
#if defined(__GNUC__)
#define LOGCORE_NO_EXPORT __attribute__((visibility("hidden")))
#else
#define LOGCORE_NO_EXPORT
#endif
#endif

namespace logcore {

class LogSink;

// The result of a failed check: the text of the failure, or null when the
// check held. Used as a condition, so a passing check costs one test.
struct CheckOpString {
  CheckOpString(std::string* str) : str_(str) {}  // NOLINT: implicit by design
  // Only the failing case needs to be fast to read, never to run.
  operator bool() const { return __builtin_expect(str_ != nullptr, 0); }
  std::string* str_;
};

// Streamed into a message built with a counter, writes that counter.
enum PRIVATE_Counter { COUNTER };

namespace base_logging {

// A stream buffer over a caller's fixed array. The put area stops two
// characters short of the end, keeping room for the final newline and the
// NUL; characters beyond it are accepted and dropped, so a long message is
// cut silently instead of failing the stream.
class LOGCORE_EXPORT LogStreamBuf : public std::streambuf {
 public:
  LogStreamBuf(char* buf, int len) { setp(buf, buf + len - 2); }

  // Characters written so far.
  size_t pcount() const { return static_cast<size_t>(pptr() - pbase()); }
  char* pbase() const { return std::streambuf::pbase(); }

 protected:
  int_type overflow(int_type ch) override { return ch; }
};

}  // namespace base_logging

class LOGCORE_EXPORT LogMessage {
 public:
  enum {
    // Passed as line, a message gets no prefix.
    kNoLogPrefix = -1
  };

  // The stream of one message: an ostream over the message's text buffer
  // that also carries the message's counter.
  class LOGCORE_EXPORT LogStream : public std::ostream {
   public:
    LogStream(char* buf, int len, int ctr);
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    int ctr() const { return ctr_; }
    void set_ctr(int ctr) { ctr_ = ctr; }
    LogStream* self() const { return self_; }

    size_t pcount() const { return streambuf_.pcount(); }
    char* pbase() const { return streambuf_.pbase(); }
    char* str() const { return pbase(); }

   private:
    base_logging::LogStreamBuf streambuf_;
    int ctr_;
    LogStream* self_;
  };

  // A send method: run inside Flush with core_mutex held.
  typedef void (LogMessage::*SendMethod)();

  // Characters in a record's text buffer: prefix, text, newline and NUL.
  static const size_t kMaxLogMessageLen = 30000;

  struct LogMessageData;

  // INFO, written to the common log files.
  LogMessage(const char* file, int line);
  LogMessage(const char* file, int line, LogSeverity severity);
  // With a stream counter and a send method of the caller's choice.
  LogMessage(const char* file, int line, LogSeverity severity, int ctr, SendMethod send_method);
  // Written to the files of the given log type (0 common, 1 trace); no
  // sinks, and a FATAL message of this kind does not end the process.
  LogMessage(const char* file, int line, LogSeverity severity, int logtype);
  // To sink only, or to sink and then the log files.
  LogMessage(const char* file, int line, LogSeverity severity, LogSink* sink,
             bool also_send_to_log);
  // Appends the text to outvec instead of logging it (logs it when outvec
  // is null).
  LogMessage(const char* file, int line, LogSeverity severity,
             std::vector<std::string>* outvec);
  // Stores the text in message, then logs it.
  LogMessage(const char* file, int line, LogSeverity severity, std::string* message);
  // A failed check: FATAL, beginning "Check failed: <text> ".
  LogMessage(const char* file, int line, const CheckOpString& result);

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  ~LogMessage();

  // Completes the line and dispatches it; later calls do nothing.
  void Flush();

  std::ostream& stream();

  // errno as it was when the message was built.
  int preserved_errno() const;

  // The send methods.
  void SendToLog();
  void SendToTypeLog();
  void SendToSink();
  void SendToSinkAndLog();
  void SaveOrSendToLog();
  void WriteToStringAndLog();
  void SendToSyslogAndLog();

  // Calls the failure function (abort() unless replaced).
  static void Fail();

  // Fills reason from the first FATAL message of the process: file, line,
  // text after the prefix and the current stack.
  static void RecordCrashReason(CrashReason* reason);

  // Messages sent so far at severity.
  static int64_t num_messages(int severity);

 private:
  LOGCORE_NO_EXPORT void Init(const char* file, int line, LogSeverity severity,
                              SendMethod send_method);
  LOGCORE_NO_EXPORT void WritePrefix();
  LOGCORE_NO_EXPORT void DeliverToFiles(LogSeverity severity, int logtype);
  LOGCORE_NO_EXPORT void DeliverToSinks();
  LOGCORE_NO_EXPORT void AwaitSinks();
  LOGCORE_NO_EXPORT void TakeFatalPath();

  // The record this message owns (null when it uses the thread record or a
  // static fatal record) and the record in use.
  LogMessageData* allocated_;
  LogMessageData* data_;
};

// A FATAL message whose destructor never returns, even with the
// exit-on-fatal switch off.
class LOGCORE_EXPORT LogMessageFatal : public LogMessage {
 public:
  LogMessageFatal(const char* file, int line);
  LogMessageFatal(const char* file, int line, const CheckOpString& result);
  [[noreturn]] ~LogMessageFatal();
};

// A message that ends with ": <error text> [<errno>]" for the errno saved at
// construction.
class LOGCORE_EXPORT ErrnoLogMessage : public LogMessage {
 public:
  ErrnoLogMessage(const char* file, int line, LogSeverity severity, int ctr,
                  SendMethod send_method);
  ~ErrnoLogMessage();
};

using LogStream = LogMessage::LogStream;

// Writes the counter of a message stream; on any other stream a FATAL
// check failure.
LOGCORE_EXPORT std::ostream& operator<<(std::ostream& os, const PRIVATE_Counter&);

// Replaces the function that FATAL messages end in (abort at load).
LOGCORE_EXPORT void InstallFailureFunction(void (*fail_func)());

// Repeats the first FATAL line of the process on standard error and in the
// ERROR, WARNING and INFO files; nothing when there was none.
LOGCORE_EXPORT void ReprintFatalMessage();

// The system's text for err, or "Error number <err>" when it has none.
LOGCORE_EXPORT std::string StrError(int err);

// A thread-safe strerror into buf: 0 with the text in buf, or -1 with buf
// empty (errno EINVAL for a null buf or zero len).
LOGCORE_EXPORT int posix_strerror_r(int err, char* buf, size_t len);

}  // namespace logcore

#endif  // LOGCORE_LOG_MESSAGE_H
