// The message record and its stream: a LogMessage takes a record (its
// thread's reusable one, a FATAL record, or one from the heap), stamps the
// time, errno and source position, writes the prefix, hands out the stream
// for the text and, when it ends, completes the line and runs its send
// method (message_dispatch.cpp) with core_mutex held. Also the errno
// message and the texts of error numbers.
//
// Thread safety: each thread has its own record; a message built while
// another of the same thread is alive takes one from the heap. The prefix's
// ids and the send are under core_mutex.
#include <errno.h>
#include <string.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "core/config/core_state.h"
#include "core/config/time_cache.h"
#include "core/config/utilities_internal.h"
#include "core/message/common_line.h"
#include "core/message/line_prefix.h"
#include "core/message/message_record.h"
#include "crash/failure_context.h"
#include "logcore/logging.h"
#include "platform/diagnostic_output.h"

namespace logcore {

const size_t LogMessage::kMaxLogMessageLen;

// Out of line, so they are part of the library's interface.
LogMessage::LogMessageData::LogMessageData()
    : stream_(message_text_, static_cast<int>(kMaxLogMessageLen), 0) {}

LogMessage::LogStream::LogStream(char* buf, int len, int ctr)
    : std::ostream(nullptr), streambuf_(buf, len), ctr_(ctr), self_(this) {
  rdbuf(&streambuf_);
}

namespace internal {
std::atomic<int64_t> num_messages_[NUM_SEVERITIES] = {};
}  // namespace internal

namespace {

using internal::LogMessageData;

// The thread record: raw storage, so that a thread pays nothing until its
// first message and no destructor is registered per thread. The first
// message of a thread constructs the record in place; later ones rewind its
// stream instead of building a new one (building an ostream costs more
// than formatting the whole prefix). The record holds nothing on the heap,
// so a thread that ends leaves nothing behind.
alignas(LogMessageData) thread_local char thread_msg_data[sizeof(LogMessageData)];
LIBLOG_LINE_THREAD_STATE thread_local bool thread_data_available = true;
LIBLOG_LINE_THREAD_STATE thread_local bool thread_data_constructed = false;

LogMessageData* ThreadRecord() { return reinterpret_cast<LogMessageData*>(thread_msg_data); }

// Reaches the put area of any stream buffer, to move it back to the start.
struct PutArea : std::streambuf {
  static void Reset(std::streambuf* buf, char* begin, char* end) {
    (buf->*&PutArea::setp)(begin, end);
  }
};

// The stream of a reused record as a newly built one would be: empty,
// good, default format flags, width and precision, counter 0. (The fill
// character is set by every message.)
void RewindRecord(LogMessageData* data) {
  LogMessage::LogStream& stream = data->stream_;
  PutArea::Reset(stream.rdbuf(), data->message_text_,
                 data->message_text_ + LogMessage::kMaxLogMessageLen - 2);
  stream.clear();
  stream.flags(std::ios_base::dec | std::ios_base::skipws);
  stream.width(0);
  stream.precision(6);
  stream.set_ctr(0);
}

// The thread's record when it is free (built at the thread's first
// message), else one from the heap, which *allocated then owns.
LogMessageData* TakeOrdinaryRecord(LogMessageData** allocated) {
  if (!thread_data_available) {
    *allocated = new LogMessageData();
    return *allocated;
  }
  thread_data_available = false;
  if (thread_data_constructed) {
    LogMessageData* data = ThreadRecord();
    RewindRecord(data);
    return data;
  }
  LogMessageData* data = new (thread_msg_data) LogMessageData;
  thread_data_constructed = true;
  internal::PrepareThreadForFailures();
  return data;
}

}  // namespace

// --- construction -----------------------------------------------------------

LogMessage::LogMessage(const char* file, int line) : allocated_(nullptr), data_(nullptr) {
  Init(file, line, INFO, &LogMessage::SendToLog);
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : allocated_(nullptr), data_(nullptr) {
  Init(file, line, severity, &LogMessage::SendToLog);
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity, int ctr,
                       SendMethod send_method)
    : allocated_(nullptr), data_(nullptr) {
  Init(file, line, severity, send_method);
  data_->stream_.set_ctr(ctr);
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity, int logtype)
    : allocated_(nullptr), data_(nullptr) {
  Init(file, line, severity, &LogMessage::SendToTypeLog);
  data_->logtype_ = logtype;
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity, LogSink* sink,
                       bool also_send_to_log)
    : allocated_(nullptr), data_(nullptr) {
  Init(file, line, severity,
       also_send_to_log ? &LogMessage::SendToSinkAndLog : &LogMessage::SendToSink);
  data_->sink_ = sink;
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity,
                       std::vector<std::string>* outvec)
    : allocated_(nullptr), data_(nullptr) {
  Init(file, line, severity, &LogMessage::SaveOrSendToLog);
  data_->outvec_ = outvec;
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity, std::string* message)
    : allocated_(nullptr), data_(nullptr) {
  Init(file, line, severity, &LogMessage::WriteToStringAndLog);
  data_->message_ = message;
}

LogMessage::LogMessage(const char* file, int line, const CheckOpString& result)
    : allocated_(nullptr), data_(nullptr) {
  Init(file, line, FATAL, &LogMessage::SendToLog);
  stream() << "Check failed: " << (*result.str_) << " ";
}

void LogMessage::Init(const char* file, int line, LogSeverity severity,
                      SendMethod send_method) {
  // A FATAL message that finds both fatal records busy takes an ordinary
  // one: two threads failing at once each keep their own text.
  if (severity == FATAL && internal::exit_on_fatal.load(std::memory_order_relaxed)) {
    data_ = internal::TakeFatalRecord();
  }
  if (data_ == nullptr) {
    data_ = TakeOrdinaryRecord(&allocated_);
    data_->first_fatal_ = false;
  }

  data_->stream_.fill('0');
  data_->preserved_errno_ = errno;
  data_->severity_ = static_cast<int8_t>(severity);
  data_->line_ = line;
  data_->send_method_ = send_method;
  data_->sink_ = nullptr;
  data_->logtype_ = 0;

  const internal::SecondsAndMicros now = internal::SplitMicros(CycleClock_Now());
  data_->timestamp_ = now.seconds;
  data_->usecs_ = now.micros;
  data_->tm_time_ = internal::BreakDownSecond(data_->timestamp_).tm;

  data_->num_chars_to_log_ = 0;
  data_->num_chars_to_syslog_ = 0;
  data_->basename_ = const_basename(file);
  data_->fullname_ = file;
  data_->has_been_flushed_ = false;

  if (FLAGS_log_prefix && line != kNoLogPrefix) WritePrefix();
  data_->num_prefix_chars_ = data_->stream_.pcount();

  if (!FLAGS_log_backtrace_at.empty()) {
    char fileline[128];
    snprintf(fileline, sizeof(fileline), "%s:%d", data_->basename_, line);
    if (FLAGS_log_backtrace_at == fileline) {
      std::string stacktrace;
      DumpStackTraceToString(&stacktrace);
      stream() << " (stacktrace:\n" << stacktrace << ") ";
    }
  }
}

// "YYYY-MM-DD HH:MM:SS.uuuuuu+hh:mm WORD [pid:tid] ", formatted by hand: this runs
// for every line, and stream formatting of eight numbers costs more than
// the rest of the message.
void LogMessage::WritePrefix() {
  // Date and time of day come formatted with the second's breakdown.
  char buf[96];
  char* p = internal::PutTimeAndWord(buf, data_->timestamp_, data_->usecs_, data_->severity_);
  // Straight into the buffer: the stream of a new message is in a good
  // state with no width set, so the stream's checks would change nothing.
  data_->stream_.rdbuf()->sputn(buf, p - buf);

  core_mutex.Lock();
  try {
    internal::ThreadIds* ids = &internal::thread_ids;
    internal::RefreshThreadIdsLocked(ids);
    data_->stream_.rdbuf()->sputn(ids->text, static_cast<std::streamsize>(ids->length));
  } catch (const std::exception& e) {
    core_mutex.Unlock();
    platform::PrintNotice("Exception: %s\n", e.what());
    return;
  } catch (...) {
    core_mutex.Unlock();
    throw;
  }
  core_mutex.Unlock();
}

// --- completion and destruction ---------------------------------------------

LogMessage::~LogMessage() {
  Flush();
  if (data_ == ThreadRecord()) {
    // Kept built for the thread's next message.
    thread_data_available = true;
  } else if (allocated_ != nullptr) {
    delete allocated_;
  } else {
    internal::ReleaseFatalRecord(data_);
  }
}

std::ostream& LogMessage::stream() { return data_->stream_; }

int LogMessage::preserved_errno() const { return data_->preserved_errno_; }

void LogMessage::Flush() {
  if (data_->has_been_flushed_ || data_->severity_ < FLAGS_minloglevel) return;

  data_->num_chars_to_log_ = data_->stream_.pcount();
  data_->num_chars_to_syslog_ = data_->num_chars_to_log_ - data_->num_prefix_chars_;

  // The newline goes in place (the put area always leaves room for it and
  // the NUL) and the character under it is put back afterwards.
  char* text = data_->message_text_;
  const bool append_newline =
      data_->num_chars_to_log_ == 0 || text[data_->num_chars_to_log_ - 1] != '\n';
  char original_final_char = '\0';
  if (append_newline) {
    original_final_char = text[data_->num_chars_to_log_];
    text[data_->num_chars_to_log_++] = '\n';
  }
  text[data_->num_chars_to_log_] = '\0';

  core_mutex.Lock();
  (this->*(data_->send_method_))();
  ++internal::num_messages_[static_cast<int>(data_->severity_)];
  core_mutex.Unlock();

  AwaitSinks();

  if (append_newline) text[data_->num_chars_to_log_ - 1] = original_final_char;
  if (data_->preserved_errno_ != 0) errno = data_->preserved_errno_;
  data_->has_been_flushed_ = true;
}

int64_t LogMessage::num_messages(int severity) {
  MutexLock l(&core_mutex);
  return internal::num_messages_[severity] + internal::CommonLinesCounted(severity);
}

std::ostream& operator<<(std::ostream& os, const PRIVATE_Counter&) {
  auto* log = dynamic_cast<LogMessage::LogStream*>(&os);
  CHECK(log && log == log->self()) << "You must not use COUNTER with non-logcore ostream";
  os << log->ctr();
  return os;
}

// --- the errno message and the texts of error numbers -----------------------

namespace {

// errno to a text by whatever convention the system's strerror_r follows:
// the XSI one returns an int, the GNU one a pointer that may or may not be
// buf. glibc's GNU form formats its own "Unknown error" text instead of
// reporting a number it does not know, so on glibc we ask for the XSI form.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
extern "C" int __xpg_strerror_r(int errnum, char* buf, size_t buflen) noexcept;
inline int SystemStrerror(int err, char* buf, size_t len) {
  return __xpg_strerror_r(err, buf, len);
}
#else
inline auto SystemStrerror(int err, char* buf, size_t len) { return strerror_r(err, buf, len); }
#endif

// Below this a pointer-sized result is an error number, not a text: no
// system uses error numbers that large, and no text lives that low.
constexpr uintptr_t kErrorNumberLimit = 4096;

[[maybe_unused]] int InterpretStrerrorResult(int rc, char* buf, size_t len) {
  (void)len;
  if (rc == 0) return 0;
  buf[0] = '\0';
  return -1;  // an error code
}

[[maybe_unused]] int InterpretStrerrorResult(const char* rc, char* buf, size_t len) {
  if (rc == nullptr || rc == buf) return 0;
  buf[0] = '\0';
  if (reinterpret_cast<uintptr_t>(rc) < kErrorNumberLimit) return -1;
  strncat(buf, rc, len - 1);
  return 0;
}

}  // namespace

int posix_strerror_r(int err, char* buf, size_t len) {
  if (buf == nullptr || len == 0) {
    errno = EINVAL;
    return -1;
  }
  buf[0] = '\0';
  const int old_errno = errno;
  errno = 0;
  auto rc = SystemStrerror(err, buf, len);
  if (errno != 0) {
    buf[0] = '\0';
    return -1;
  }
  errno = old_errno;
  buf[len - 1] = '\0';
  return InterpretStrerrorResult(rc, buf, len);
}

std::string StrError(int err) {
  char buf[100];
  int rc = posix_strerror_r(err, buf, sizeof(buf));
  if (rc < 0 || buf[0] == '\0') snprintf(buf, sizeof(buf), "Error number %d", err);
  return buf;
}

ErrnoLogMessage::ErrnoLogMessage(const char* file, int line, LogSeverity severity, int ctr,
                                 SendMethod send_method)
    : LogMessage(file, line, severity, ctr, send_method) {}

ErrnoLogMessage::~ErrnoLogMessage() {
  const int err = preserved_errno();
  stream() << ": " << StrError(err) << " [" << err << "]";
}

}  // namespace logcore
