// The FATAL path: the records FATAL messages are built in, what the first
// one leaves behind (the crash reason, the text ReprintFatalMessage
// repeats), the end of a FATAL message (every file flushed, the note on
// standard error, the failure function) and the switches around it.
//
// Thread safety: the records are handed out under fatal_record_mutex;
// TakeFatalPath runs with core_mutex held and lets go of it around the
// failure function, so that a handler or the function itself can log.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/config/core_state.h"
#include "core/files/log_file_object.h"
#include "core/message/message_record.h"
#include "logcore/logging.h"
#include "platform/diagnostic_output.h"

namespace logcore {
namespace internal {
std::atomic<bool> exit_on_fatal{true};
}  // namespace internal

namespace {

using internal::LogMessageData;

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

void DefaultFailFunction() { abort(); }
std::atomic<void (*)()> g_logging_fail_func{&DefaultFailFunction};

}  // namespace

namespace internal {

LogMessageData* TakeFatalRecord() {
  MutexLock l(&fatal_record_mutex);
  if (!first_fatal_taken) {
    first_fatal_taken = true;
    first_fatal_record->first_fatal_ = true;
    return first_fatal_record;
  }
  if (shared_fatal_in_use) return nullptr;
  // Reset the record: an earlier FATAL message may have left its text in it
  // when the failure function returned.
  shared_fatal_in_use = true;
  shared_fatal_record->~LogMessageData();
  LogMessageData* record = new (shared_fatal_storage) LogMessageData;
  record->first_fatal_ = false;
  return record;
}

void ReleaseFatalRecord(LogMessageData* record) {
  if (record != shared_fatal_record) return;
  MutexLock l(&fatal_record_mutex);
  shared_fatal_in_use = false;
}

}  // namespace internal

namespace base {
namespace internal {

bool GetExitOnDFatal() {
  MutexLock l(&core_mutex);
  return logcore::internal::exit_on_fatal.load(std::memory_order_relaxed);
}

void SetExitOnDFatal(bool value) {
  MutexLock l(&core_mutex);
  logcore::internal::exit_on_fatal.store(value, std::memory_order_relaxed);
}

}  // namespace internal
}  // namespace base

void InstallFailureFunction(void (*fail_func)()) { g_logging_fail_func.store(fail_func); }

// Runs at the end of SendToLog with core_mutex held.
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
  platform::WriteStderrRaw(kMessage, sizeof(kMessage) - 1);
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

void ReprintFatalMessage() {
  if (fatal_text[0] == '\0') return;
  const size_t length = strlen(fatal_text);
  if (!FLAGS_logtostderr) {
    platform::WriteLogLineToStderr(fatal_text, length);
    MutexLock l(&core_mutex);
    const char* line = fatal_text;
    size_t line_length = length;
    internal::MarkLineBreaksForFiles(&line, &line_length);
    for (int s = ERROR; s >= 0; --s) {
      LogDestination::log_destination(s, common)
          ->logger()
          ->Write(s > FLAGS_logbuflevel, fatal_timestamp, line, static_cast<int>(line_length));
    }
  } else {
    internal::WriteColoredToStderr(ERROR, fatal_text, length);
  }
}

LogMessageFatal::LogMessageFatal(const char* file, int line) : LogMessage(file, line, FATAL) {}

LogMessageFatal::LogMessageFatal(const char* file, int line, const CheckOpString& result)
    : LogMessage(file, line, result) {}

LogMessageFatal::~LogMessageFatal() {
  Flush();
  LogMessage::Fail();
  // A failure function that returns must still not let the caller go on.
  abort();
}

}  // namespace logcore
