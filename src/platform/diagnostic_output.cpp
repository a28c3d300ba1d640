// The one reporter of diagnostic_output.h.
#include "platform/diagnostic_output.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

// Settles the quiet setting once and routes notes by it: progress text is dropped, notices move to
// standard error, and errors and log lines ignore it. The static keeps the first answer, so
// changing the environment later has no effect.
bool QuietOutput() {
  static const bool quiet = [] {
    const char* value = getenv("VOSTEL_LOG_QUIET");
    // Just the first character counts: "yes" and "true" are quiet, "0" and "no" are not.
    return value != nullptr && (value[0] == '\0' || strchr("1yYtT", value[0]) != nullptr);
  }();
  return quiet;
}

void PrintProgress(const char* format, ...) {
  if (QuietOutput()) return;
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

void PrintNotice(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(QuietOutput() ? stderr : stdout, format, args);
  va_end(args);
}

void PrintError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

void PrintSystemError(const char* what) { perror(what); }

// --- Standard error beyond the notes ---------------------------------------

void WriteLogLineToStderr(const char* text, size_t length) { fwrite(text, 1, length, stderr); }

void WriteColoredLogLineToStderr(const char* color, const char* text, size_t length) {
  fprintf(stderr, "\033[0;3%sm", color);
  fwrite(text, 1, length, stderr);
  fprintf(stderr, "\033[m");
}

void WriteStderrRaw(const char* text, size_t length) {
  // Bypasses the stdio buffer, so this text can appear ahead of stream output not yet flushed.
  if (write(STDERR_FILENO, text, length) < 0) {
    // Nothing left to report it to.
  }
}

}  // namespace platform
