// Sending a finished message: the send methods a LogMessage runs in its
// Flush (to the log files of its severity and every lower one, to standard
// error, to the registered sinks and a message's own sink, to a caller's
// string or vector, to the system log), and the waiting for sinks after.
//
// Thread safety: every send method runs with core_mutex held, which also
// guards the marked copy of a line and the once-only notes here; the sink
// list is read under sink_mutex_.
#include <syslog.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/config/core_state.h"
#include "core/files/log_file_object.h"
#include "core/message/message_record.h"
#include "logcore/logging.h"
#include "platform/diagnostic_output.h"
#include "platform/process.h"
#include "text/line_breaks.h"

namespace logcore {
namespace {

// Both touched only under core_mutex.
bool already_warned_before_init = false;
bool syslog_opened = false;

const char* const kSeverityColors[NUM_SEVERITIES] = {nullptr, "3", "1", "1"};

// A line for the files whose text holds a line break, with the mark after
// each break (text/line_breaks.h). Every delivery to files is made with
// core_mutex held, which guards it.
char marked_line[LogMessage::kMaxLogMessageLen];

}  // namespace

namespace internal {

// A line longer than the record once marked is cut as a message is,
// before a break.
void MarkLineBreaksForFiles(const char** line, size_t* length) {
  const bool newline = *length > 0 && (*line)[*length - 1] == '\n';
  const size_t text = *length - (newline ? 1 : 0);
  // The prefix holds no break, and most texts none either: one scan.
  if (__builtin_expect(!HoldsControl(*line, text), 1)) return;
  if (MarkedLength(*line, text) == text) return;  // a tab, say
  size_t marked = MarkLineBreaks(*line, text, marked_line, sizeof(marked_line) - (newline ? 1 : 0));
  if (newline) marked_line[marked++] = '\n';
  *line = marked_line;
  *length = marked;
}

void WriteColoredToStderr(LogSeverity severity, const char* text, size_t length) {
  const char* color = kSeverityColors[severity];
  if (color != nullptr && LogDestination::terminal_supports_color_ && FLAGS_colorlogtostderr) {
    platform::WriteColoredLogLineToStderr(color, text, length);
  } else {
    platform::WriteLogLineToStderr(text, length);
  }
}

}  // namespace internal

void LogMessage::DeliverToFiles(LogSeverity severity, int logtype) {
  if (FLAGS_logtostderr) {
    internal::WriteColoredToStderr(severity, data_->message_text_, data_->num_chars_to_log_);
    return;
  }
  const char* line = data_->message_text_;
  size_t length = data_->num_chars_to_log_;
  internal::MarkLineBreaksForFiles(&line, &length);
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
    platform::PrintError("WARNING: Logging before InitLogging() is written to STDERR\n");
    already_warned_before_init = true;
  }

  if (!FLAGS_logtostderr && IsLoggingInitialized()) {
    DeliverToFiles(data_->severity_, common);
  } else {
    internal::WriteColoredToStderr(data_->severity_, data_->message_text_,
                                   data_->num_chars_to_log_);
  }

  DeliverToSinks();

  if (data_->severity_ == FATAL && internal::exit_on_fatal.load(std::memory_order_relaxed)) {
    TakeFatalPath();
  }
}

void LogMessage::SendToTypeLog() {
  if (FLAGS_logtostderr) {
    internal::WriteColoredToStderr(data_->severity_, data_->message_text_,
                                   data_->num_chars_to_log_);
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
    platform::OpenSystemLog(ProgramInvocationShortName(), LOG_CONS | LOG_NDELAY | LOG_PID,
                            LOG_USER);
    syslog_opened = true;
  }
  static const int kSyslogLevels[NUM_SEVERITIES] = {LOG_INFO, LOG_WARNING, LOG_ERR, LOG_EMERG};
  platform::WriteSystemLog(LOG_USER | kSyslogLevels[data_->severity_], data_->body(),
                           data_->num_chars_to_syslog_);
  SendToLog();
}

}  // namespace logcore
