// The one reporter of diagnostic_output.h.
#include "platform/diagnostic_output.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

bool QuietOutput() {
  static const bool quiet = [] {
    const char* value = getenv("VOSTEL_LOG_QUIET");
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

}  // namespace platform
