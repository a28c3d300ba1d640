// Stack dumps as text: the lines of DumpStackTraceToString (a FATAL
// line's stack) and the failure function that writes the stack to standard
// error and aborts. Each frame is symbolised through the loader's tables.
#include "crash/stack_trace.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "crash/failure_context.h"
#include "logcore/flags.h"
#include "logcore/signal_handler.h"
#include "logcore/symbolize.h"
#include "logcore/utilities.h"
#include "platform/file_ops.h"

namespace logcore {
namespace {

// One line of a stack dump, formatted on the stack.
void FormatFrame(void* pc, char* buf, size_t size) {
  const int kWidth = 18;
  if (FLAGS_symbolize_stacktrace) {
    char symbol[1024];
    const char* name = "(unknown)";
    // The return address lies after the call; minus one is inside it.
    if (Symbolize(reinterpret_cast<char*>(pc) - 1, symbol, sizeof(symbol))) name = symbol;
    snprintf(buf, size, "%s@ %*p  %s\n", "    ", kWidth, pc, name);
  } else {
    snprintf(buf, size, "%s@ %*p\n", "    ", kWidth, pc);
  }
}

}  // namespace

__attribute__((noinline)) void DumpStackTraceToString(std::string* stacktrace) {
  constexpr int kMaxFrames = 32;
  constexpr int kSpare = 8;
  void* stack[kMaxFrames + kSpare];
  // Skips the dump and the formatting step that asked for it. A sanitizer
  // wraps the unwinder in frames of its own, so the formatting step's frame
  // is found by the address this function returns to, not by a count.
  void* into_formatting_step = __builtin_return_address(0);
  const int walked = GetStackTrace(stack, kMaxFrames + kSpare, 0);
  int first = 2;
  for (int i = 0; i < walked && i < kSpare; i++) {
    if (stack[i] == into_formatting_step) {
      first = i + 1;
      break;
    }
  }
  const int depth = walked - first < kMaxFrames ? walked - first : kMaxFrames;
  for (int i = first; i < first + depth; i++) {
    char line[1024];
    FormatFrame(stack[i], line, sizeof(line));
    stacktrace->append(line);
  }
}

namespace internal {

__attribute__((noinline)) void DumpStackTraceAndExit() {
  void* stack[32];
  // Skips this function and the failure call that ran it.
  int depth = GetStackTrace(stack, 32, 2);
  for (int i = 0; i < depth; i++) {
    char line[1024];
    FormatFrame(stack[i], line, sizeof(line));
    ssize_t ignored = platform::Write(STDERR_FILENO, line, strlen(line));
    (void)ignored;
  }
  // With a crash file to write, the abort goes through the failure signal
  // handler, so the stack of the failure is kept beside the logs (standard
  // error is often discarded) and the host's own SIGABRT handler still
  // runs after it. Without one the handler would only repeat the stack on
  // standard error: the abort then goes to what the host had.
  if (IsFailureSignalHandlerInstalled() && FailureDumpGoesToStandardError()) {
    RestorePreviousAction(SIGABRT);
  }
  abort();
}

}  // namespace internal
}  // namespace logcore
