// The log message pipeline: building a line (prefix, text, newline) in a
// fixed record and dispatching it to files, standard error and sinks.
#include <errno.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "core/message/common_line.h"
#include "core/config/core_state.h"
#include "crash/failure_context.h"
#include "text/line_breaks.h"
#include "core/files/log_file_object.h"
#include "core/files/log_file_object_line.h"
#include "core/config/time_cache.h"
#include "core/config/utilities_internal.h"
#include "platform/futex_lock.h"
#include "platform/platform.h"
#include "logcore/logging.h"
#include "platform/diagnostic_output.h"

namespace logcore {

const size_t LogMessage::kMaxLogMessageLen;

struct LogMessage::LogMessageData {
  LogMessageData();

  int preserved_errno_;
  char message_text_[kMaxLogMessageLen];
  LogStream stream_;
  int8_t severity_;
  int line_;
  SendMethod send_method_;
  union {  // which one is set depends on the constructor
    LogSink* sink_;
    std::vector<std::string>* outvec_;
    std::string* message_;
  };
  time_t timestamp_;
  struct ::tm tm_time_;
  int32_t usecs_;
  size_t num_prefix_chars_;
  size_t num_chars_to_log_;
  size_t num_chars_to_syslog_;
  const char* basename_;
  const char* fullname_;
  bool has_been_flushed_;
  bool first_fatal_;
  int logtype_;

  // Text after the prefix, and its length without the final newline.
  const char* body() const { return message_text_ + num_prefix_chars_; }
  size_t body_length() const { return num_chars_to_log_ - num_prefix_chars_ - 1; }
};

// Out of line, so they are part of the library's interface.
LogMessage::LogMessageData::LogMessageData()
    : stream_(message_text_, static_cast<int>(kMaxLogMessageLen), 0) {}

LogMessage::LogStream::LogStream(char* buf, int len, int ctr)
    : std::ostream(nullptr), streambuf_(buf, len), ctr_(ctr), self_(this) {
  rdbuf(&streambuf_);
}

namespace {

using LogMessageData = LogMessage::LogMessageData;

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

// The two records of FATAL messages. They are built at load and never
// destroyed, so a FATAL message from an exit handler still has a record.
alignas(LogMessageData) char first_fatal_storage[sizeof(LogMessageData)];
alignas(LogMessageData) char shared_fatal_storage[sizeof(LogMessageData)];
LogMessageData* const first_fatal_record = reinterpret_cast<LogMessageData*>(first_fatal_storage);
LogMessageData* const shared_fatal_record = reinterpret_cast<LogMessageData*>(shared_fatal_storage);

Mutex fatal_record_mutex;
bool first_fatal_taken = false;   // guarded by fatal_record_mutex
bool shared_fatal_in_use = false;  // guarded by fatal_record_mutex

struct FatalRecords {
  FatalRecords() {
    new (first_fatal_storage) LogMessageData;
    new (shared_fatal_storage) LogMessageData;
  }
};
FatalRecords fatal_records LOGCORE_LOAD_STAGE(LOGCORE_STAGE_MESSAGES);

// The crash reason of the first FATAL message, handed to SetCrashReason.
CrashReason crash_reason;

// The first FATAL line, for ReprintFatalMessage.
char fatal_text[256];
time_t fatal_timestamp = 0;

std::atomic<bool> exit_on_fatal{true};

void DefaultFailFunction() { abort(); }
std::atomic<void (*)()> g_logging_fail_func{&DefaultFailFunction};

// Counters of sent messages; guarded by core_mutex.
int64_t num_messages_[NUM_SEVERITIES] = {0, 0, 0, 0};

// Both touched only under core_mutex.
bool already_warned_before_init = false;
bool syslog_opened = false;

const size_t kSeverityWordLengths[NUM_SEVERITIES] = {4, 4, 5, 5};
const char kSeverityWordsPadded[NUM_SEVERITIES][8] = {"INFO", "WARN", "ERROR", "FATAL"};
const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
const char* const kSeverityColors[NUM_SEVERITIES] = {nullptr, "3", "1", "1"};

// " [pid:tid] " of the last line of this thread, and the ids it shows.
// One thread-local block, so a line looks its thread's state up once.
struct ThreadIds {
  int pid = -1;
  int tid = -1;
  unsigned forks = 0;  // platform::ForksSinceLoad() when they were taken
  size_t length = 0;
  char text[32] = {};
};
LIBLOG_LINE_THREAD_STATE thread_local ThreadIds thread_ids;

// The longest " [pid:tid] ": two ints and four characters.
constexpr size_t kMaxThreadIdsLength = sizeof(ThreadIds::text);

// The per-thread setup of the " [pid:tid] " text: the same two ids give
// the same text, so it is rebuilt only when one changes (a fork, a new
// thread).
void SetThreadIds(ThreadIds* ids, int pid, int tid) {
  char* p = ids->text;
  *p++ = ' ';
  *p++ = '[';
  p = internal::AppendDigits(p, static_cast<unsigned long>(pid), 1);
  *p++ = ':';
  p = internal::AppendDigits(p, static_cast<unsigned long>(tid), 1);
  *p++ = ']';
  *p++ = ' ';
  ids->length = static_cast<size_t>(p - ids->text);
  ids->pid = pid;
  ids->tid = tid;
  ids->forks = platform::ForksSinceLoad();
}

// The ids a line shows, asked with core_mutex held: a child's first line is
// stamped before its file object can notice the fork, so look now, and
// the line never carries the parent's id. Inline: every line asks.
inline __attribute__((always_inline)) void RefreshThreadIdsLocked(ThreadIds* ids) {
  // A thread keeps its id, and only a fork changes either: ids taken in
  // the process that is still current hold (PidHasChanged would say no,
  // and GetTID would give the same id). The count of forks tells a child
  // that was given the pid of an ancestor that ended from that ancestor.
  if (__builtin_expect(ids->forks == platform::ForksSinceLoad() &&
                           ids->pid == internal::g_main_thread_pid &&
                           internal::MainThreadPidIsCurrent() && ids->tid >= 0,
                       1)) {
    return;
  }
  PidHasChanged();
  int pid = GetMainThreadPid();
  if (pid < 0) {
    platform::PrintNotice("GetMainThreadPid Exception\n");
    pid = 10000;
  }
  int tid = GetTID();
  if (tid < 0) {
    platform::PrintNotice("GetTID Exception\n");
    tid = 10000;
  }
  if (pid != ids->pid || tid != ids->tid) {
    SetThreadIds(ids, pid, tid);
  } else {
    ids->forks = platform::ForksSinceLoad();
  }
}

// Date, time of day, offset from UTC and severity word of a line:
// "YYYY-MM-DD HH:MM:SS.uuuuuu+hh:mm WORD" ("YYYY-MM-DD HH:MM:SS.uuuuuu
// WORD" in UTC); returns the end. Inline: every line has one.
inline __attribute__((always_inline)) char* PutTimeAndWord(char* p, time_t timestamp,
                                                           int32_t usecs_value, int severity) {
  const internal::BrokenDownSecond& second = internal::BreakDownSecond(timestamp);
  // Copied whole (a fixed size, no call): the caller's buffer has room
  // for all of it, and what lies behind the text is written over.
  memcpy(p, second.prefix_text, sizeof(second.prefix_text));
  p += second.prefix_length;
  *p++ = '.';
  unsigned long usecs = static_cast<unsigned long>(usecs_value);
  if (usecs < 1000000) {
    // Two digits at a time from a table, in 32-bit arithmetic.
    const unsigned u = static_cast<unsigned>(usecs);
    const unsigned rest = u % 10000;
    memcpy(p, kDigitPairs + 2 * (u / 10000), 2);
    memcpy(p + 2, kDigitPairs + 2 * (rest / 100), 2);
    memcpy(p + 4, kDigitPairs + 2 * (rest % 100), 2);
    p += 6;
  } else {
    p = internal::AppendDigits(p, usecs, 6);
  }
  // The offset from UTC (none in UTC) and a blank, copied whole as well.
  memcpy(p, second.zone_text, sizeof(second.zone_text));
  p += second.zone_length;
  // The word padded to eight bytes, copied whole: the caller's buffer has
  // room behind the prefix.
  memcpy(p, kSeverityWordsPadded[severity], 8);
  return p + kSeverityWordLengths[severity];
}

// A line for the files whose text holds a line break, with the mark after
// each break (core/line_breaks.h). Every delivery to files is made with
// core_mutex held, which guards it.
char marked_line[LogMessage::kMaxLogMessageLen];

// With core_mutex held: points *line at the line as the files take it,
// which is the line itself unless its text holds a break. A line longer
// than the record once marked is cut as a message is, before a break.
void MarkLineBreaksForFiles(const char** line, size_t* length) {
  const bool newline = *length > 0 && (*line)[*length - 1] == '\n';
  const size_t text = *length - (newline ? 1 : 0);
  // The prefix holds no break, and most texts none either: one scan.
  if (__builtin_expect(!internal::HoldsControl(*line, text), 1)) return;
  if (internal::MarkedLength(*line, text) == text) return;  // a tab, say
  size_t marked =
      internal::MarkLineBreaks(*line, text, marked_line, sizeof(marked_line) - (newline ? 1 : 0));
  if (newline) marked_line[marked++] = '\n';
  *line = marked_line;
  *length = marked;
}

void WriteColoredToStderr(LogSeverity severity, const char* text, size_t length) {
  const char* color = kSeverityColors[severity];
  if (color != nullptr && LogDestination::terminal_supports_color_ && FLAGS_colorlogtostderr) {
    fprintf(stderr, "\033[0;3%sm", color);
    fwrite(text, 1, length, stderr);
    fprintf(stderr, "\033[m");
  } else {
    fwrite(text, 1, length, stderr);
  }
}

// errno to a text by whatever convention the system's strerror_r follows:
// the XSI one returns an int, the GNU one a pointer that may or may not be
// buf. glibc's GNU form formats its own "Unknown error" text instead of
// reporting a number it does not know, so on glibc we ask for the XSI form.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
extern "C" int __xpg_strerror_r(int errnum, char* buf, size_t buflen) noexcept;
inline int SystemStrerror(int err, char* buf, size_t len) { return __xpg_strerror_r(err, buf, len); }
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

namespace base {
namespace internal {

bool GetExitOnDFatal() {
  MutexLock l(&core_mutex);
  return exit_on_fatal.load(std::memory_order_relaxed);
}

void SetExitOnDFatal(bool value) {
  MutexLock l(&core_mutex);
  exit_on_fatal.store(value, std::memory_order_relaxed);
}

}  // namespace internal
}  // namespace base

void InstallFailureFunction(void (*fail_func)()) { g_logging_fail_func.store(fail_func); }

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
  if (severity == FATAL && exit_on_fatal.load(std::memory_order_relaxed)) {
    MutexLock l(&fatal_record_mutex);
    if (!first_fatal_taken) {
      first_fatal_taken = true;
      data_ = first_fatal_record;
      data_->first_fatal_ = true;
    } else if (!shared_fatal_in_use) {
      // Reset the record: an earlier FATAL message may have left its text
      // in it when the failure function returned.
      shared_fatal_in_use = true;
      shared_fatal_record->~LogMessageData();
      data_ = new (shared_fatal_storage) LogMessageData;
      data_->first_fatal_ = false;
    }
  }
  if (data_ == nullptr) {
    // Also a FATAL message that finds the shared record busy: two threads
    // failing at once each keep their own text.
    if (thread_data_available) {
      thread_data_available = false;
      if (thread_data_constructed) {
        data_ = ThreadRecord();
        RewindRecord(data_);
      } else {
        data_ = new (thread_msg_data) LogMessageData;
        thread_data_constructed = true;
        internal::PrepareThreadForFailures();
      }
    } else {
      allocated_ = new LogMessageData();
      data_ = allocated_;
    }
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
  char* p = PutTimeAndWord(buf, data_->timestamp_, data_->usecs_, data_->severity_);
  // Straight into the buffer: the stream of a new message is in a good
  // state with no width set, so the stream's checks would change nothing.
  data_->stream_.rdbuf()->sputn(buf, p - buf);

  core_mutex.Lock();
  try {
    ThreadIds* ids = &thread_ids;
    RefreshThreadIdsLocked(ids);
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

// --- destruction and dispatch ----------------------------------------------

LogMessage::~LogMessage() {
  Flush();
  if (data_ == ThreadRecord()) {
    // Kept built for the thread's next message.
    thread_data_available = true;
  } else if (allocated_ != nullptr) {
    delete allocated_;
  } else if (data_ == shared_fatal_record) {
    MutexLock l(&fatal_record_mutex);
    shared_fatal_in_use = false;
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
  ++num_messages_[static_cast<int>(data_->severity_)];
  core_mutex.Unlock();

  AwaitSinks();

  if (append_newline) text[data_->num_chars_to_log_ - 1] = original_final_char;
  if (data_->preserved_errno_ != 0) errno = data_->preserved_errno_;
  data_->has_been_flushed_ = true;
}

void LogMessage::DeliverToFiles(LogSeverity severity, int logtype) {
  if (FLAGS_logtostderr) {
    WriteColoredToStderr(severity, data_->message_text_, data_->num_chars_to_log_);
    return;
  }
  const char* line = data_->message_text_;
  size_t length = data_->num_chars_to_log_;
  MarkLineBreaksForFiles(&line, &length);
  for (int s = severity; s >= 0; --s) {
    LogDestination::log_destination(s, logtype)
        ->logger()
        ->Write(s > FLAGS_logbuflevel, data_->timestamp_, line, static_cast<int>(length));
  }
}

void LogMessage::DeliverToSinks() {
  if (gRegisteredSinks.load(std::memory_order_acquire) == 0) return;
  ReaderMutexLock l(&LogDestination::sink_mutex_);
  std::vector<LogSink*>* sinks = LogDestination::sinks_;
  if (sinks == nullptr) return;
  for (size_t i = sinks->size(); i-- > 0;) {
    (*sinks)[i]->send(data_->severity_, data_->fullname_, data_->basename_, data_->line_,
                      &data_->tm_time_, data_->body(), data_->body_length(), data_->usecs_);
  }
}

void LogMessage::AwaitSinks() {
  if (gRegisteredSinks.load(std::memory_order_acquire) != 0) {
    ReaderMutexLock l(&LogDestination::sink_mutex_);
    std::vector<LogSink*>* sinks = LogDestination::sinks_;
    if (sinks != nullptr) {
      for (size_t i = sinks->size(); i-- > 0;) (*sinks)[i]->WaitTillSent();
    }
  }
  const SendMethod method = data_->send_method_;
  if ((method == &LogMessage::SendToSink || method == &LogMessage::SendToSinkAndLog) &&
      data_->sink_ != nullptr) {
    data_->sink_->WaitTillSent();
  }
}

void LogMessage::SendToLog() {
  if (!already_warned_before_init && !IsLoggingInitialized()) {
    static const char kWarning[] = "WARNING: Logging before InitLogging() is written to STDERR\n";
    fwrite(kWarning, 1, sizeof(kWarning) - 1, stderr);
    already_warned_before_init = true;
  }

  if (!FLAGS_logtostderr && IsLoggingInitialized()) {
    DeliverToFiles(data_->severity_, common);
  } else {
    WriteColoredToStderr(data_->severity_, data_->message_text_, data_->num_chars_to_log_);
  }

  DeliverToSinks();

  if (data_->severity_ == FATAL && exit_on_fatal.load(std::memory_order_relaxed)) TakeFatalPath();
}

void LogMessage::SendToTypeLog() {
  if (FLAGS_logtostderr) {
    WriteColoredToStderr(data_->severity_, data_->message_text_, data_->num_chars_to_log_);
    return;
  }
  if (data_->severity_ >= 0) DeliverToFiles(data_->severity_, data_->logtype_);
}

void LogMessage::SendToSink() {
  if (data_->sink_ == nullptr) return;
  data_->sink_->send(data_->severity_, data_->fullname_, data_->basename_, data_->line_,
                     &data_->tm_time_, data_->body(), data_->body_length(), data_->usecs_);
}

void LogMessage::SendToSinkAndLog() {
  SendToSink();
  SendToLog();
}

void LogMessage::SaveOrSendToLog() {
  if (data_->outvec_ != nullptr) {
    data_->outvec_->push_back(std::string(data_->body(), data_->body_length()));
  } else {
    SendToLog();
  }
}

void LogMessage::WriteToStringAndLog() {
  if (data_->message_ != nullptr) data_->message_->assign(data_->body(), data_->body_length());
  SendToLog();
}

void LogMessage::SendToSyslogAndLog() {
  if (!syslog_opened) {
    openlog(ProgramInvocationShortName(), LOG_CONS | LOG_NDELAY | LOG_PID, LOG_USER);
    syslog_opened = true;
  }
  static const int kSyslogLevels[NUM_SEVERITIES] = {LOG_INFO, LOG_WARNING, LOG_ERR, LOG_EMERG};
  syslog(LOG_USER | kSyslogLevels[data_->severity_], "%.*s",
         static_cast<int>(data_->num_chars_to_syslog_), data_->body());
  SendToLog();
}

// Runs at the end of SendToLog with core_mutex held; releases it around
// the failure function so that a handler or the function itself can log.
void LogMessage::TakeFatalPath() {
  if (data_->first_fatal_) {
    RecordCrashReason(&crash_reason);
    SetCrashReason(&crash_reason);
    const size_t copy = std::min(data_->num_chars_to_log_, sizeof(fatal_text) - 1);
    memcpy(fatal_text, data_->message_text_, copy);
    fatal_text[copy] = '\0';
    fatal_timestamp = data_->timestamp_;
  }

  if (!FLAGS_logtostderr) {
    for (int s = 0; s < NUM_SEVERITIES; ++s) {
      LogDestination* destination = LogDestination::existing_destination(s, common);
      if (destination != nullptr) destination->logger()->Write(true, 0, "", 0);
    }
  }

  core_mutex.Unlock();
  AwaitSinks();
  static const char kMessage[] = "*** Check failure stack trace: ***\n";
  if (write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1) < 0) {
    // Nothing left to report it to.
  }
  g_logging_fail_func.load()();
  // An installed failure function chose to return: take the lock back for
  // the rest of Flush.
  core_mutex.Lock();
}

void LogMessage::RecordCrashReason(CrashReason* reason) {
  reason->filename = first_fatal_record->fullname_;
  reason->line_number = first_fatal_record->line_;
  reason->message = first_fatal_record->body();
  reason->depth = GetStackTrace(reason->stack, static_cast<int>(sizeof(reason->stack) /
                                                                sizeof(reason->stack[0])),
                                4);
}

void LogMessage::Fail() { g_logging_fail_func.load()(); }

int64_t LogMessage::num_messages(int severity) {
  MutexLock l(&core_mutex);
  return num_messages_[severity];
}

void ReprintFatalMessage() {
  if (fatal_text[0] == '\0') return;
  const size_t length = strlen(fatal_text);
  if (!FLAGS_logtostderr) {
    fwrite(fatal_text, 1, length, stderr);
    MutexLock l(&core_mutex);
    const char* line = fatal_text;
    size_t line_length = length;
    MarkLineBreaksForFiles(&line, &line_length);
    for (int s = ERROR; s >= 0; --s) {
      LogDestination::log_destination(s, common)
          ->logger()
          ->Write(s > FLAGS_logbuflevel, fatal_timestamp, line, static_cast<int>(line_length));
    }
  } else {
    WriteColoredToStderr(ERROR, fatal_text, length);
  }
}

// --- the FATAL and errno messages ------------------------------------------

LogMessageFatal::LogMessageFatal(const char* file, int line) : LogMessage(file, line, FATAL) {}

LogMessageFatal::LogMessageFatal(const char* file, int line, const CheckOpString& result)
    : LogMessage(file, line, result) {}

LogMessageFatal::~LogMessageFatal() {
  Flush();
  LogMessage::Fail();
  // A failure function that returns must still not let the caller go on.
  abort();
}

ErrnoLogMessage::ErrnoLogMessage(const char* file, int line, LogSeverity severity, int ctr,
                                 SendMethod send_method)
    : LogMessage(file, line, severity, ctr, send_method) {}

ErrnoLogMessage::~ErrnoLogMessage() {
  const int err = preserved_errno();
  stream() << ": " << StrError(err) << " [" << err << "]";
}

std::ostream& operator<<(std::ostream& os, const PRIVATE_Counter&) {
  auto* log = dynamic_cast<LogMessage::LogStream*>(&os);
  CHECK(log && log == log->self()) << "You must not use COUNTER with non-logcore ostream";
  os << log->ctr();
  return os;
}

// --- the short road of a common line ---------------------------------------

namespace internal {
namespace {

std::atomic<bool> common_lines_enabled{true};
long common_lines_written = 0;  // guarded by core_mutex

// The whole line on the stack, as the record would hold it: longer lines
// take the message road.
constexpr size_t kCommonLineCapacity = 4096;

// With core_mutex held: whether the destination table is as the file log
// backend sets it up, so that the line's only effect is an append to the
// INFO file. Every destination that gets the line exists and keeps its own
// file object as logger; those above the severity, flushed only, are
// missing or have their own file object too. Fills found with the
// destinations as they are.
bool TableIsPlain(LogSeverity severity, LogDestination** found) {
  for (int s = 0; s < NUM_SEVERITIES; ++s) {
    LogDestination* destination = LogDestination::existing_destination(s, common);
    found[s] = destination;
    if (destination == nullptr) {
      if (s <= severity) return false;
      continue;
    }
    if (destination->logger() != &destination->fileobject()) return false;
  }
  return true;
}

// TableIsPlain's answer for each severity, with the destinations it found,
// as of one generation of the table; guarded by core_mutex.
struct TableVerdict {
  uint64_t generation = 0;  // no generation: not asked yet
  bool plain = false;
  LogDestination* found[NUM_SEVERITIES] = {};
};
TableVerdict table_verdicts[NUM_SEVERITIES];

// With core_mutex held: TableIsPlain, asked again only after the table
// changed; and those destinations that get the line above INFO write
// nothing (a file object's own state, so asked every time). Points found
// at the destinations.
inline __attribute__((always_inline)) bool DestinationsArePlain(LogSeverity severity,
                                                                 LogDestination* const** found) {
  TableVerdict& verdict = table_verdicts[severity];
  if (__builtin_expect(verdict.generation != gDestinationGeneration, 0)) {
    verdict.plain = TableIsPlain(severity, verdict.found);
    verdict.generation = gDestinationGeneration;
  }
  if (!verdict.plain) return false;
  for (int s = 1; s <= severity; ++s) {
    if (!verdict.found[s]->fileobject().writes_nothing()) return false;
  }
  *found = verdict.found;
  return true;
}

// Orders the short road's lines before core_mutex (see common_line.h).
platform::PaddedFutexLock line_lock;

// core_mutex for a line: its holds are a line's append and write(2), so a
// writer that finds it busy spins for a moment (with several CPUs) before
// it sleeps in the lock, which would cost the holder a wake-up call too.
void LockCoreForLine() {
  if (core_mutex.TryLock()) return;
  if (platform::SpinningPays()) {
    for (int i = 0; i < platform::kLockSpins; ++i) {
      platform::CpuRelax();
      if (core_mutex.TryLock()) return;
    }
  }
  core_mutex.Lock();
}

// The end of a line's hold. The lines' lock goes first, so that the next
// line takes it while core_mutex is being let go, instead of after; a
// sleeper there is woken last, as the wake-up is a system call.
template <bool caller_orders_lines>
inline __attribute__((always_inline)) void UnlockForLine() {
  if (caller_orders_lines) {
    core_mutex.Unlock();
    return;
  }
  const bool wake = line_lock.UnlockLeavingWake();
  core_mutex.Unlock();
  if (wake) line_lock.WakeAfterUnlock();
}

// Copies the short pieces of a line (the mark, the tag) without a call,
// in overlapping loads and stores that stay within the length bytes.
inline void CopyShort(char* to, const char* from, size_t length) {
  if (length >= 8 && length <= 16) {
    uint64_t a, b;
    memcpy(&a, from, 8);
    memcpy(&b, from + length - 8, 8);
    memcpy(to, &a, 8);
    memcpy(to + length - 8, &b, 8);
  } else if (length >= 4 && length < 8) {
    uint32_t a, b;
    memcpy(&a, from, 4);
    memcpy(&b, from + length - 4, 4);
    memcpy(to, &a, 4);
    memcpy(to + length - 4, &b, 4);
  } else if (length < 4) {
    if (length != 0) {
      to[0] = from[0];
      to[length >> 1] = from[length >> 1];
      to[length - 1] = from[length - 1];
    }
  } else {
    memcpy(to, from, length);
  }
}

}  // namespace

platform::FutexLock& CommonLineLock() { return line_lock; }

void SetCommonLinesEnabled(bool enabled) { common_lines_enabled.store(enabled); }

long CommonLinesWritten() {
  MutexLock l(&core_mutex);
  return common_lines_written;
}

namespace {

// The short road, built once for each kind of caller, so that neither pays
// a test of the flag or an argument more.
template <bool caller_orders_lines>
inline __attribute__((always_inline)) bool WriteCommonLine(LogSeverity severity,
                                                           const char* opening,
                                                           size_t opening_length,
                                                           const char* tag, size_t tag_length,
                                                           const char* text, size_t text_length) {
  if (!common_lines_enabled.load(std::memory_order_relaxed)) return false;
  // What would make the message differ from a prefixed line into files.
  if (!FLAGS_log_prefix || FLAGS_logtostderr || severity < FLAGS_minloglevel ||
      severity >= FATAL || !FLAGS_log_backtrace_at.empty() || !internal::LoggingInitialized() ||
      gRegisteredSinks.load(std::memory_order_acquire) != 0) {
    return false;
  }
  char line[kCommonLineCapacity + kMaxThreadIdsLength];
  // The ids have their own room; date, time, microseconds (as many digits
  // as a stray clock can give) and the word copied whole take at most
  // this much; the text and a newline must fit in the rest.
  constexpr size_t kTimeAndWordMax = sizeof(internal::BrokenDownSecond::prefix_text) + 1 + 20 +
                                     sizeof(internal::BrokenDownSecond::zone_text) +
                                     sizeof(kSeverityWordsPadded[0]);
  constexpr size_t room = kCommonLineCapacity - kTimeAndWordMax;
  if (opening_length > room || tag_length > room || text_length > room ||
      opening_length + tag_length + 2 + text_length + 1 > room) {
    return false;
  }

  // As the message records them: errno first, then one clock read.
  const int preserved_errno = errno;
  const internal::SecondsAndMicros now = internal::SplitMicros(internal::NowUsec());
  const time_t timestamp = now.seconds;
  const int32_t usecs = now.micros;
  char* const ids = PutTimeAndWord(line, timestamp, usecs, severity);

  // The ids from the thread's cache (built now in a new thread); checked
  // again under the lock.
  ThreadIds* cached = &thread_ids;
  // Kept, not looked up again: the compiler would rather look a
  // thread-local up again than keep its address, and each look-up is a
  // call (seven of them per line).
  __asm__("" : "+r"(cached));
  if (cached->pid < 0) {
    SetThreadIds(cached, platform::CurrentProcessId(), platform::CachedThreadId());
    // The thread's first line: give it what a crash in it will need.
    internal::PrepareThreadForFailures();
  }
  const int line_pid = cached->pid;
  const int line_tid = cached->tid;
  size_t ids_length = cached->length;
  // Copied whole, as the prefix: the ids have their room in the line.
  memcpy(ids, cached->text, sizeof(cached->text));
  char* body = ids + ids_length;
  char* p = body;
  CopyShort(p, opening, opening_length);
  p += opening_length;
  // The copies tell whether tag or text may hold a line break.
  bool controls = CopyNoticingControls(p, tag, tag_length);
  p += tag_length;
  *p++ = ']';
  *p++ = ' ';
  controls |= CopyNoticingControls(p, text, text_length);
  p += text_length;
  // Exactly one final newline, as the message ends its text.
  if (p[-1] != '\n') *p++ = '\n';
  if (__builtin_expect(controls, 0)) {
    // Tag and text again, with a mark after each break; the newline that
    // ends the line is the one the text may end with.
    const size_t text_before_newline =
        text_length > 0 && text[text_length - 1] == '\n' ? text_length - 1 : text_length;
    const size_t marked = opening_length + MarkedLength(tag, tag_length) + 2 +
                          MarkedLength(text, text_before_newline) + 1;
    if (marked > room) return false;
    p = body + opening_length;
    p += MarkLineBreaks(tag, tag_length, p, marked);
    *p++ = ']';
    *p++ = ' ';
    p += MarkLineBreaks(text, text_before_newline, p, marked);
    *p++ = '\n';
  }
  const size_t body_length = static_cast<size_t>(p - body);

  if (!caller_orders_lines) line_lock.Lock();
  LockCoreForLine();
  LogDestination* const* destinations;
  if (!DestinationsArePlain(severity, &destinations)) {
    UnlockForLine<caller_orders_lines>();
    return false;
  }
  RefreshThreadIdsLocked(cached);
  if (cached->pid != line_pid || cached->tid != line_tid) {
    memmove(ids + cached->length, body, body_length);
    memcpy(ids, cached->text, cached->length);
    ids_length = cached->length;
    body = ids + ids_length;
  }
  const int length = static_cast<int>(body + body_length - line);

  // The delivery (only the INFO file takes the line; the destinations
  // above it write nothing), then the flush of the four common files.
  // The other objects' next flush is the INFO object's, set from the same
  // clock read.
  const int64_t next_flush = destinations[INFO]->fileobject().WriteLineThenFlush(
      INFO > FLAGS_logbuflevel, timestamp, line, length, internal::NowUsec(), preserved_errno,
      cached->tid);
  for (int s = INFO + 1; s < NUM_SEVERITIES; ++s) {
    LogDestination* destination = destinations[s];
    if (destination == nullptr) destination = LogDestination::log_destination(s, common);
    LogFileObject& file = destination->fileobject();
    if (file.has_file()) {
      file.Flush();
    } else {
      file.StoreNextFlushTime(next_flush);
    }
  }
  ++num_messages_[severity];
  ++common_lines_written;
  UnlockForLine<caller_orders_lines>();
  return true;
}

// The short road, or else the kind's message road.
template <bool caller_orders_lines>
inline __attribute__((always_inline)) int WriteCommonLineOrHandOver(const CommonLineKind& kind,
                                                                    const char* tag,
                                                                    size_t tag_length,
                                                                    const char* text,
                                                                    size_t text_length) {
  if (WriteCommonLine<caller_orders_lines>(kind.severity, kind.opening, kind.opening_length, tag,
                                           tag_length, text, text_length)) {
    return 0;
  }
  return kind.otherwise(kind.prio, tag, text);
}

}  // namespace

int WriteCommonLineAndFlush(const CommonLineKind& kind, const char* tag, size_t tag_length,
                            const char* text, size_t text_length) {
  return WriteCommonLineOrHandOver<false>(kind, tag, tag_length, text, text_length);
}

int WriteOrderedCommonLineAndFlush(const CommonLineKind& kind, const char* tag,
                                   size_t tag_length, const char* text, size_t text_length) {
  return WriteCommonLineOrHandOver<true>(kind, tag, tag_length, text, text_length);
}

}  // namespace internal
}  // namespace logcore
