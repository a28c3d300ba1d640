// What the files of the message layer share about a message: the record a
// LogMessage writes its line into, the counters of sent messages, and the
// pieces of delivery and of the FATAL path that more than one of them
// calls. Internal to core/message.
//
// Thread safety: a record belongs to the one message that uses it; the
// counters and everything that delivers a line want core_mutex held.
#ifndef LIBLOG_CORE_MESSAGE_MESSAGE_RECORD_H
#define LIBLOG_CORE_MESSAGE_MESSAGE_RECORD_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "logcore/log_message.h"
#include "logcore/log_severity.h"

namespace logcore {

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

namespace internal {

using LogMessageData = LogMessage::LogMessageData;

// Messages sent so far on the message path, per severity; the fast
// path's lines count apart (LogMessage::num_messages adds both).
extern std::atomic<int64_t> num_messages_[NUM_SEVERITIES];

// Whether a FATAL message ends the process (base::internal::SetExitOnDFatal).
extern std::atomic<bool> exit_on_fatal;

// The record for a FATAL message that ends the process: the first one's
// own record, else the shared one when it is free; null when both are
// taken (the message then takes a record as any other does).
LogMessageData* TakeFatalRecord();
// Gives back what TakeFatalRecord returned once the message is done.
void ReleaseFatalRecord(LogMessageData* record);

// With core_mutex held: points *line at the line as the files take it,
// which is the line itself unless its text holds a break.
void MarkLineBreaksForFiles(const char** line, size_t* length);

// A line on standard error, in the severity's colour when the terminal and
// the colour setting allow.
void WriteColoredToStderr(LogSeverity severity, const char* text, size_t length);

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_CORE_MESSAGE_MESSAGE_RECORD_H
