// Program name, clocks, process and thread ids, user name, stack traces
// and the crash reason.
#include "logcore/utilities.h"

#include <execinfo.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "core/config/core_state.h"
#include "crash/failure_context.h"
#include "core/config/flags_internal.h"
#include "core/config/utilities_internal.h"
#include "logcore/flags.h"
#include "logcore/log_message.h"
#include "logcore/signal_handler.h"
#include "logcore/symbolize.h"
#include "platform/platform.h"

namespace logcore {

int internal::g_main_thread_pid = 0;
int64_t (*internal::g_clock_for_testing)() = nullptr;
const char* internal::g_program_invocation_short_name = nullptr;
using internal::g_program_invocation_short_name;

namespace {

bool g_no_gettid = false;
std::atomic<const CrashReason*> g_reason{nullptr};

// Stage: utilities.
std::string g_my_user_name LOGCORE_LOAD_STAGE(LOGCORE_STAGE_UTILITIES);

std::string ComputeUserName() {
  if (const char* user = getenv("USER")) return user;
  uid_t uid = geteuid();
  struct passwd pwd;
  struct passwd* result = nullptr;
  char buffer[1024];
  std::string name;
  if (getpwuid_r(uid, &pwd, buffer, sizeof(buffer), &result) == 0 && result != nullptr &&
      pwd.pw_name != nullptr) {
    name = pwd.pw_name;
  } else {
    char uid_name[32];
    snprintf(uid_name, sizeof(uid_name), "uid%d", static_cast<int>(uid));
    name = uid_name;
  }
  if (name.empty()) name = "invalid-user";
  return name;
}

struct UtilitiesAtLoad {
  UtilitiesAtLoad() {
    FLAGS_symbolize_stacktrace =
        flags_internal::BoolFromEnv("LOGCORE_symbolize_stacktrace", true);
    internal::g_main_thread_pid = getpid();
    g_my_user_name = ComputeUserName();
  }
};
UtilitiesAtLoad utilities_at_load LOGCORE_LOAD_STAGE(LOGCORE_STAGE_UTILITIES);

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

const char* ProgramInvocationShortName() {
  return g_program_invocation_short_name != nullptr ? g_program_invocation_short_name
                                                    : "UNKNOWN";
}

bool IsLoggingInitialized() { return g_program_invocation_short_name != nullptr; }

int64_t CycleClock_Now() { return internal::NowUsec(); }

int64_t UsecToCycles(int64_t usec) { return usec; }

double WallTime_Now() { return static_cast<double>(CycleClock_Now()) * 0.000001; }

int GetMainThreadPid() { return internal::g_main_thread_pid; }

bool PidHasChanged() {
  int pid = platform::CurrentProcessId();
  if (internal::g_main_thread_pid == pid) return false;
  internal::g_main_thread_pid = pid;
  return true;
}

int GetTID() {
  if (!g_no_gettid) {
    // Asked of the system once per thread (and again in a forked child):
    // every line is stamped with it.
    int tid = platform::CachedThreadId();
    if (tid != -1) return tid;
    g_no_gettid = true;
  }
  // Without a kernel thread id, the thread library's handle still tells
  // threads apart.
  return static_cast<int>(reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(pthread_self())));
}

const char* const_basename(const char* filepath) {
  const char* base = strrchr(filepath, '/');
  return base != nullptr ? base + 1 : filepath;
}

const std::string& MyUserName() { return g_my_user_name; }

__attribute__((noinline)) int GetStackTrace(void** result, int max_depth, int skip_count) {
  void* stack[64];
  int size = backtrace(stack, 64);
  // One more than asked: this function's own frame.
  skip_count++;
  int count = size - skip_count;
  if (count < 0) count = 0;
  if (count > max_depth) count = max_depth;
  for (int i = 0; i < count; i++) result[i] = stack[i + skip_count];
  return count;
}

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

void SetCrashReason(const CrashReason* r) {
  const CrashReason* expected = nullptr;
  g_reason.compare_exchange_strong(expected, r);
}

void InitLoggingUtilities(const char* argv0) {
  if (IsLoggingInitialized()) {
    LogMessageFatal(__FILE__, __LINE__).stream()
        << "Check failed: !IsLoggingInitialized() " << "You called InitLogging() twice!";
  }
  g_program_invocation_short_name = const_basename(argv0);
  InstallFailureFunction(&internal::DumpStackTraceAndExit);
}

void ShutdownLoggingUtilities() {
  if (!IsLoggingInitialized()) {
    LogMessageFatal(__FILE__, __LINE__).stream()
        << "Check failed: IsLoggingInitialized() "
        << "You called ShutdownLogging() without calling InitLogging() first!";
  }
  g_program_invocation_short_name = nullptr;
  closelog();
}

namespace internal {

__attribute__((noinline)) void DumpStackTraceAndExit() {
  void* stack[32];
  // Skips this function and the failure call that ran it.
  int depth = GetStackTrace(stack, 32, 2);
  for (int i = 0; i < depth; i++) {
    char line[1024];
    FormatFrame(stack[i], line, sizeof(line));
    ssize_t ignored = write(STDERR_FILENO, line, strlen(line));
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

void SetClockForTesting(int64_t (*now_usec)()) { g_clock_for_testing = now_usec; }

const CrashReason* GetCrashReason() { return g_reason.load(); }

}  // namespace internal
}  // namespace logcore
