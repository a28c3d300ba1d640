// Program name, clocks, process and thread ids, user name, the stack walk
// and the crash reason.
#include "logcore/utilities.h"

#include <pthread.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "core/config/core_state.h"
#include "core/config/flags_internal.h"
#include "core/config/utilities_internal.h"
#include "logcore/flags.h"
#include "platform/crash_support.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace logcore {

int internal::g_main_thread_pid = 0;
int64_t (*internal::g_clock_for_testing)() = nullptr;
const char* internal::g_program_invocation_short_name = nullptr;
using internal::g_program_invocation_short_name;

namespace {

// Set by GetTID once a kernel thread id could not be had, and not cleared afterwards, so later
// calls go straight to the pthread handle.
bool g_no_gettid = false;
std::atomic<const CrashReason*> g_reason{nullptr};

// Stage: utilities.
std::string g_my_user_name LOGCORE_LOAD_STAGE(LOGCORE_STAGE_UTILITIES);

// Takes $USER when it is set, else the password database's name for the effective uid, else a
// made-up name such as "uid1000".
std::string ComputeUserName() {
  if (const char* user = getenv("USER")) return user;
  uid_t uid = geteuid();
  struct passwd pwd;
  struct passwd* result = nullptr;
  char buffer[1024];
  std::string name;
  // getpwuid_r returns 0 with a null result when the uid has no entry, so the return value alone
  // does not prove that pwd was filled.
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

// Must stay defined below g_my_user_name: both share one stage, where definition order decides,
// and this constructor assigns to that string.
struct UtilitiesAtLoad {
  UtilitiesAtLoad() {
    FLAGS_symbolize_stacktrace =
        flags_internal::BoolFromEnv("LOGCORE_symbolize_stacktrace", true);
    internal::g_main_thread_pid = platform::SystemProcessId();
    g_my_user_name = ComputeUserName();
  }
};
UtilitiesAtLoad utilities_at_load LOGCORE_LOAD_STAGE(LOGCORE_STAGE_UTILITIES);

}  // namespace

const char* ProgramInvocationShortName() {
  return g_program_invocation_short_name != nullptr ? g_program_invocation_short_name
                                                    : "UNKNOWN";
}

bool IsLoggingInitialized() { return g_program_invocation_short_name != nullptr; }

// A cycle here is one microsecond of the wall clock, which is why UsecToCycles returns its
// argument and WallTime_Now scales by 0.000001.
int64_t CycleClock_Now() { return internal::NowUsec(); }

int64_t UsecToCycles(int64_t usec) { return usec; }

double WallTime_Now() { return static_cast<double>(CycleClock_Now()) * 0.000001; }

int GetMainThreadPid() { return internal::g_main_thread_pid; }

// Records the new pid as it reports the change, so after a fork the child gets true once and false
// on the next call.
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

// Returns a pointer into filepath, not a copy: "a/b.cc" gives "b.cc", and a path ending in '/'
// gives an empty string.
const char* const_basename(const char* filepath) {
  const char* base = strrchr(filepath, '/');
  return base != nullptr ? base + 1 : filepath;
}

const std::string& MyUserName() { return g_my_user_name; }

// Kept out of line so that its own frame really is on the stack to be skipped.
__attribute__((noinline)) int GetStackTrace(void** result, int max_depth, int skip_count) {
  void* stack[64];
  int size = platform::CallStack(stack, 64);
  // One more than asked: this function's own frame.
  skip_count++;
  // With 10 frames captured, skip_count 2 on entry and max_depth 5, skip_count is now 3, 7 frames
  // remain, and stack[3] to stack[7] are returned. Skipped frames count towards the 64 captured.
  int count = size - skip_count;
  if (count < 0) count = 0;
  if (count > max_depth) count = max_depth;
  for (int i = 0; i < count; i++) result[i] = stack[i + skip_count];
  return count;
}

// The first reason wins: the exchange succeeds only while the pointer is null. Only the pointer is
// kept, so the object must outlive every reader.
void SetCrashReason(const CrashReason* r) {
  const CrashReason* expected = nullptr;
  g_reason.compare_exchange_strong(expected, r);
}

namespace internal {


const CrashReason* GetCrashReason() { return g_reason.load(); }

const std::string& MachineName() {
  static const std::string name = [] {
    std::string reported = platform::NodeName();
    return reported.empty() ? std::string("(unknown)") : reported;
  }();
  return name;
}

}  // namespace internal
}  // namespace logcore
