// Raw lines to standard error: formatted on the stack, written with one
// system call, no lock and no heap.
#include "logcore/raw_logging.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "logcore/flags.h"
#include "logcore/log_message.h"
#include "logcore/utilities.h"
#include "platform/diagnostic_output.h"

namespace logcore {
namespace {

const int kLogBufSize = 3000;
const char kTooLong[] = "RAW_LOG ERROR: The Message was too long!\n";

// Set by the first FATAL raw line and never cleared. The reason and its text have static storage
// because SetCrashReason is handed a pointer, which must outlive RawLog__'s stack buffer.
std::atomic<bool> crashed{false};
CrashReason crash_reason;
char crash_text[kLogBufSize + 1];

}  // namespace

void RawLog__(LogSeverity severity, const char* file, int line, const char* format, ...) {
  if (!(FLAGS_logtostderr || severity >= FLAGS_stderrthreshold || FLAGS_alsologtostderr ||
        !IsLoggingInitialized())) {
    return;
  }
  char buffer[kLogBufSize];
  int prefix = snprintf(buffer, sizeof(buffer), "%c00000000 00:00:00.000000 %5u %s:%d] RAW: ",
                        LogSeverityNames[severity][0], static_cast<unsigned>(GetTID()),
                        const_basename(file), line);
  // snprintf returns the length the whole prefix needed, which a long file name can push past the
  // buffer. The clamp keeps msg_start inside it and size at least 1.
  if (prefix < 0) prefix = 0;
  if (prefix >= kLogBufSize) prefix = kLogBufSize - 1;
  char* msg_start = buffer + prefix;
  size_t size = sizeof(buffer) - static_cast<size_t>(prefix);

  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(msg_start, size, format, ap);
  va_end(ap);
  // The message must leave room for its newline.
  if (n < 0 || static_cast<size_t>(n) + 1 >= size) {
    // The notice replaces the text but keeps the prefix. With size 2940, a text of 2938 still fits
    // with newline and NUL, while 2939 ends up here.
    snprintf(msg_start, size, "%s", kTooLong);
  } else {
    snprintf(msg_start + n, size - static_cast<size_t>(n), "\n");
  }

  platform::WriteStderrRaw(buffer, strlen(buffer));

  if (severity == FATAL) {
    bool expected = false;
    // When several threads fail at once, one wins the exchange and fills the record; the others
    // leave it alone and go straight to Fail.
    if (crashed.compare_exchange_strong(expected, true)) {
      crash_reason.filename = file;
      crash_reason.line_number = line;
      memcpy(crash_text, msg_start, strlen(msg_start) + 1);
      crash_reason.message = crash_text;
      crash_reason.depth = GetStackTrace(crash_reason.stack, 32, 1);
      SetCrashReason(&crash_reason);
    }
    LogMessage::Fail();
  }
}

}  // namespace logcore
