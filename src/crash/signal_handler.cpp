#include "logcore/signal_handler.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "text/async_safe_format.h"
#include "core/config/time_cache.h"
#include "crash/failure_context.h"
#include "crash/recent_lines.h"
#include "logcore/utilities.h"
#include "platform/crash_support.h"
#include "platform/file_ops.h"

namespace logcore {

const FailureSignal kFailureSignals[kNumFailureSignals] = {
    {SIGSEGV, "SIGSEGV"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"},
    {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"}, {SIGTERM, "SIGTERM"},
};

namespace {

using internal::AsyncSafeFormatter;

// Piece sizes of the dump.
constexpr size_t kTimeLineSize = 256;
constexpr size_t kSignalLineSize = 256;
constexpr size_t kFrameLineSize = 1024;
constexpr size_t kSymbolSize = 1024;
constexpr size_t kMaxSignalNameLength = 252;
constexpr int kMaxStackDepth = 32;
// Width of the address field of a frame line, "0x" included.
constexpr size_t kAddressFieldWidth = 18;

void FailureSignalHandler(int signal_number, siginfo_t* signal_info, void* ucontext);

void WriteToStderr(const char* data, int size) {
  if (size <= 0) return;
  ssize_t ignored = platform::Write(STDERR_FILENO, data, static_cast<size_t>(size));
  (void)ignored;
}

// Both are constant-initialised, so they are valid before any constructor of
// the library has run and whatever order the objects were loaded in.
std::atomic<FailureWriter> g_failure_writer{&WriteToStderr};
// The thread that entered the handler first; points at the id on its stack,
// which stays put because that thread never leaves the handler alive.
std::atomic<const pthread_t*> g_entered_thread_id{nullptr};

void WriteToFailureWriter(const AsyncSafeFormatter& formatter) {
  // A null writer discards the dump rather than faulting inside the handler.
  FailureWriter writer = g_failure_writer.load();
  if (writer != nullptr) writer(formatter.data(), static_cast<int>(formatter.size()));
}

void DumpTimeInfo(const internal::FailureInstant& crashed_at) {
  const uint64_t now = static_cast<uint64_t>(crashed_at.seconds);
  char buf[kTimeLineSize];
  AsyncSafeFormatter f(buf, sizeof(buf));
  f.AppendString("*** Aborted at ");
  f.AppendUint64(now, 10);
  f.AppendString(" (unix time)");
  f.AppendString(" try \"date -d @");
  f.AppendUint64(now, 10);
  f.AppendString("\" if you are using GNU date ***\n");
  WriteToFailureWriter(f);
}

// The name of the dynamic symbol containing pc, as the loader has it. The
// symbolizer's demangling allocates, and the crashed thread may hold the
// allocator's lock (heap corruption often ends in abort from inside malloc),
// so the handler stays with the mangled name. dladdr allocates nothing; the
// loader lock it takes is recursive, so only a thread that holds it while
// loading a library can delay us, and that thread keeps running.
bool SymbolizeWithoutAllocation(void* pc, char* out, size_t out_size) {
  Dl_info info;
  if (platform::FindSymbol(pc, &info) == 0 || info.dli_sname == nullptr) return false;
  size_t length = 0;
  while (info.dli_sname[length] != '\0') ++length;
  if (length + 1 > out_size) return false;
  for (size_t i = 0; i <= length; ++i) out[i] = info.dli_sname[i];
  return true;
}

// prefix "@ " address (right-aligned, 18 wide) " " symbol "\n". For a
// return address the symbol is looked up for pc - 1: a return address
// points past the call, possibly into the next function, while pc - 1 lies
// inside the caller. The interrupted pc is the faulting instruction itself.
// A null pc has no symbol to look up.
void DumpFrame(const char* prefix, void* pc, bool return_address) {
  char symbol[kSymbolSize];
  const char* name = "(unknown)";
  void* lookup = return_address ? static_cast<void*>(static_cast<char*>(pc) - 1) : pc;
  if (pc != nullptr && SymbolizeWithoutAllocation(lookup, symbol, sizeof(symbol))) {
    name = symbol;
  }
  const uint64_t address = reinterpret_cast<uintptr_t>(pc);
  const size_t width = 2 + AsyncSafeFormatter::DigitCount(address, 16);

  char buf[kFrameLineSize];
  AsyncSafeFormatter f(buf, sizeof(buf));
  f.AppendString(prefix);
  f.AppendString("@ ");
  if (width < kAddressFieldWidth) f.AppendChars(' ', kAddressFieldWidth - width);
  f.AppendString("0x");
  f.AppendUint64(address, 16);
  f.AppendString(" ");
  f.AppendString(name);
  f.AppendString("\n");
  WriteToFailureWriter(f);
}

void DumpSignalInfo(int signal_number, const siginfo_t* signal_info) {
  const char* name = nullptr;
  for (const FailureSignal& entry : kFailureSignals) {
    if (entry.number == signal_number) name = entry.name;
  }
  char buf[kSignalLineSize];
  AsyncSafeFormatter f(buf, sizeof(buf));
  f.AppendString("*** ");
  if (name != nullptr) {
    f.AppendString(name, kMaxSignalNameLength);
  } else {
    f.AppendString("Signal ");
    f.AppendInt64(signal_number);
  }
  f.AppendString(" (@0x");
  f.AppendUint64(reinterpret_cast<uintptr_t>(signal_info->si_addr), 16);
  f.AppendString(")");
  f.AppendString(" received by PID ");
  f.AppendInt64(platform::SystemProcessId());
  f.AppendString(" (TID 0x");
  // pthread_t is an integer or a pointer depending on the platform.
  const pthread_t self = pthread_self();
  uint64_t handle = 0;
  static_assert(sizeof(self) <= sizeof(handle), "pthread_t wider than 64 bits");
  __builtin_memcpy(&handle, &self, sizeof(self));
  f.AppendUint64(handle, 16);
  f.AppendString(") ");
  f.AppendString("stack trace: ***\n");
  WriteToFailureWriter(f);
}

// Where each address of the dump came from, so that it can be resolved on
// another machine: one line per module with code ("0x" load bias, "0x"
// start "-0x" end of its code, the GNU build id or "-", the path), then
// the time of the crash to the microsecond in local time with its UTC
// offset, and as seconds since the epoch. The module list was taken before
// the crash; here it is only read.
void DumpModulesAndTime(const internal::FailureInstant& crashed_at) {
  {
    char buf[kSignalLineSize];
    AsyncSafeFormatter f(buf, sizeof(buf));
    f.AppendString("*** Modules (load bias, code range, GNU build id, path): ***\n");
    WriteToFailureWriter(f);
  }
  const platform::LoadedModule* modules = nullptr;
  const size_t count = platform::LoadedModules(&modules);
  for (size_t i = 0; i < count; ++i) {
    const platform::LoadedModule& m = modules[i];
    char buf[kFrameLineSize];
    AsyncSafeFormatter f(buf, sizeof(buf));
    f.AppendString("    0x");
    f.AppendUint64(m.load_bias, 16);
    f.AppendString(" 0x");
    f.AppendUint64(m.exec_start, 16);
    f.AppendString("-0x");
    f.AppendUint64(m.exec_end, 16);
    f.AppendString(" ");
    f.AppendString(m.build_id[0] != '\0' ? m.build_id : "-");
    f.AppendString(" ");
    f.AppendString(m.path);
    // A path cut at the end of the buffer still ends its line.
    if (f.size() == sizeof(buf)) buf[sizeof(buf) - 1] = '\n';
    else f.AppendString("\n");
    WriteToFailureWriter(f);
  }

  using internal::AppendFixedDigits;
  const long offset = crashed_at.utc_offset;
  const internal::CivilTime t =
      internal::CivilFromSeconds(static_cast<int64_t>(crashed_at.seconds) + offset);
  char buf[kTimeLineSize];
  AsyncSafeFormatter f(buf, sizeof(buf));
  // "yyyy-mm-dd hh:mm:ss.uuuuuu": each field after the separator before it.
  const struct {
    const char* separator;
    int64_t value;
    int width;
  } fields[] = {{"*** Crash time ", t.year, 4}, {"-", t.month, 2},  {"-", t.day, 2},
                {" ", t.hour, 2},               {":", t.minute, 2}, {":", t.second, 2},
                {".", crashed_at.nanoseconds / 1000, 6}};
  for (const auto& field : fields) {
    f.AppendString(field.separator);
    AppendFixedDigits(&f, field.value, field.width);
  }
  const long east = offset < 0 ? -offset : offset;
  f.AppendString(offset < 0 ? " -" : " +");
  AppendFixedDigits(&f, east / 3600, 2);
  AppendFixedDigits(&f, east / 60 % 60, 2);
  f.AppendString(" (");
  f.AppendInt64(crashed_at.seconds);
  f.AppendString(".");
  AppendFixedDigits(&f, crashed_at.nanoseconds / 1000, 6);
  f.AppendString(" unix time) ***\n");
  WriteToFailureWriter(f);
}

// What each failure signal's action was before the handler took it over,
// by the index in kFailureSignals. Written only while installing, for a
// signal whose action is not the handler yet, so never while the handler
// can read it. Constant-initialised: a zeroed action is the default one.
struct sigaction g_previous_actions[kNumFailureSignals];

int FailureSignalIndex(int signal_number) {
  for (int i = 0; i < kNumFailureSignals; ++i) {
    if (kFailureSignals[i].number == signal_number) return i;
  }
  return -1;
}

bool IsFailureSignalHandler(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == &FailureSignalHandler;
}

// A function to call, as opposed to the default action or "ignore".
bool IsHostHandler(const struct sigaction& action) {
  return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN &&
         !IsFailureSignalHandler(action);
}

// A signal that asks the process to end rather than reporting a fault. A
// host that handles or ignores it has its own plan for it (a clean
// shutdown), so it is left to the host.
bool IsTerminationSignal(int signal_number) { return signal_number == SIGTERM; }

// Puts the default action back and sends the signal again, so the process
// ends exactly as it would have without the handler. The signal is also
// unblocked: when the handler was entered a second time on this thread the
// signal stays blocked while it sleeps, and in a single-threaded process the
// re-sent signal would then never be delivered.
void InvokeDefaultSignalHandler(int signal_number) {
  struct sigaction sig_action = {};
  sigemptyset(&sig_action.sa_mask);
  sig_action.sa_handler = SIG_DFL;
  platform::SetSignalAction(signal_number, &sig_action, nullptr);

  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);

  platform::SignalThisProcess(signal_number);
}

std::atomic<void (*)()> g_report_end{nullptr};

void EndReport() {
  void (*end)() = g_report_end.load();
  if (end != nullptr) end();
  internal::ForgetFailureInstant();
  g_entered_thread_id.store(nullptr);
}

// After the dump: a handler the host had installed before ours (its own
// crash reporter) runs as the kernel would have run it, with the same
// signal information and context, the signals of its mask blocked. Then,
// or at once when there was none, the default action ends the process: a
// failure signal is not survived, whatever the handler did, so the crash
// file never describes a process that lived on. The previous action is
// read from the table and left in place, so a fault inside the host's
// handler comes back here on the same thread and ends the process too.
void HandSignalOn(int signal_number, siginfo_t* signal_info, void* ucontext) {
  const int index = FailureSignalIndex(signal_number);
  if (index >= 0 && IsHostHandler(g_previous_actions[index])) {
    // The report is complete. A host handler that recovers (siglongjmp out
    // of a probe of memory) lets the process go on: a later failure then
    // gets a report, a file and an instant of its own, instead of waiting
    // for a thread that has left the handler or writing into this file.
    EndReport();
    const struct sigaction& previous = g_previous_actions[index];
    pthread_sigmask(SIG_BLOCK, &previous.sa_mask, nullptr);
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      previous.sa_sigaction(signal_number, signal_info, ucontext);
    } else {
      previous.sa_handler(signal_number);
    }
  }
  InvokeDefaultSignalHandler(signal_number);
}

// Installed by the logging core (InstallFailureLogging).
std::atomic<void (*)()> g_flush_log_files{nullptr};
std::atomic<void (*)(const char*, int, const char*)> g_report_fatal_errno{nullptr};

void ReportFatalErrno(const char* file, int line, const char* call) {
  if (auto report = g_report_fatal_errno.load()) report(file, line, call);
  abort();
}

// Kept out of line so the stack trace can leave exactly this frame out.
__attribute__((noinline)) void FailureSignalHandler(int signal_number, siginfo_t* signal_info,
                                                    void* ucontext) {
  // Read first: the crash time is the moment of the fault, not of the end
  // of the dump; the crash file's name and header take the same reading.
  const internal::FailureInstant crashed_at = internal::TakeFailureInstant();
  const pthread_t my_thread_id = pthread_self();
  const pthread_t* previous = nullptr;
  if (!g_entered_thread_id.compare_exchange_strong(previous, &my_thread_id)) {
    // Another failure while one is being dumped. The same thread failing
    // again inside the dump ends the process at once; any other thread
    // waits for the first one to end it.
    if (pthread_equal(my_thread_id, *previous)) InvokeDefaultSignalHandler(signal_number);
    for (;;) sleep(1);
  }

  DumpTimeInfo(crashed_at);
  DumpFrame("PC: ", reinterpret_cast<void*>(platform::InterruptedProgramCounter(ucontext)), false);

  void* stack[kMaxStackDepth];
  const int depth = GetStackTrace(stack, kMaxStackDepth, 1);
  DumpSignalInfo(signal_number, signal_info);
  for (int i = 0; i < depth; ++i) DumpFrame("    ", stack[i], true);
  DumpModulesAndTime(crashed_at);
  // The lines the process wrote just before, those below the level gate
  // included, when the host keeps them; nothing while the ring is off.
  recent::WriteSection(g_failure_writer.load());

  if (void (*flush)() = g_flush_log_files.load()) flush();
  HandSignalOn(signal_number, signal_info, ucontext);
}

}  // namespace

void InstallFailureSignalHandler() {
  // The first stack walk of a process loads the unwinder library, which
  // allocates; do it now, so the walk inside the handler allocates nothing.
  void* warm_up[1];
  GetStackTrace(warm_up, 1, 0);
  internal::PrepareThreadForFailures();

  // On the alternate stack where the thread has one, so that a thread that
  // exhausted its own stack can still report it.
  struct sigaction sig_action = {};
  sigemptyset(&sig_action.sa_mask);
  sig_action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sig_action.sa_sigaction = &FailureSignalHandler;
  for (int i = 0; i < kNumFailureSignals; ++i) {
    const int signal_number = kFailureSignals[i].number;
    struct sigaction current = {};
    // Installed already (a later set-up): what was there before it is
    // known, and the handler must never become its own previous action.
    if (platform::SetSignalAction(signal_number, nullptr, &current) == 0 && IsFailureSignalHandler(current)) {
      continue;
    }
    if (IsTerminationSignal(signal_number) && current.sa_handler != SIG_DFL) continue;
    g_previous_actions[i] = current;
    if (platform::SetSignalAction(signal_number, &sig_action, nullptr) != 0) {
      ReportFatalErrno(__FILE__, __LINE__, "sigaction(kFailureSignals[i].number, &sig_action, NULL)");
    }
  }
}

void InstallFailureWriter(FailureWriter writer) { g_failure_writer.store(writer); }

namespace internal {

void PrepareThreadForFailures() {
  platform::EnsureAltSignalStack();
  platform::RefreshLoadedModules();
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) NoteUtcOffset(local.tm_gmtoff);
}

long FailureUtcOffset() { return LatestUtcOffset(); }

namespace {
// 0: not taken, 1: being taken, 2: taken. The values are written once,
// before the state turns 2.
std::atomic<int> g_instant_state{0};
FailureInstant g_instant = {0, 0, 0};
}  // namespace

void InstallFailureReportEnd(void (*end)()) { g_report_end.store(end); }

void InstallFailureLogging(FailureLogging logging) {
  g_flush_log_files.store(logging.flush_log_files);
  g_report_fatal_errno.store(logging.report_fatal_errno);
}

void ForgetFailureInstant() { g_instant_state.store(0, std::memory_order_release); }

FailureInstant TakeFailureInstant() {
  int expected = 0;
  if (g_instant_state.load(std::memory_order_acquire) != 2 &&
      g_instant_state.compare_exchange_strong(expected, 1)) {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME, &now);
    g_instant = {static_cast<long long>(now.tv_sec), now.tv_nsec, FailureUtcOffset()};
    g_instant_state.store(2, std::memory_order_release);
    return g_instant;
  }
  if (g_instant_state.load(std::memory_order_acquire) == 2) return g_instant;
  // Interrupted while taking it (a second fault on the same thread): waiting
  // could never end, so this report reads the clock for itself.
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_REALTIME, &now);
  return {static_cast<long long>(now.tv_sec), now.tv_nsec, FailureUtcOffset()};
}

bool IsFailureSignalHandlerInstalled() {
  struct sigaction sig_action = {};
  platform::SetSignalAction(SIGABRT, nullptr, &sig_action);
  return IsFailureSignalHandler(sig_action);
}

bool FailureDumpGoesToStandardError() { return g_failure_writer.load() == &WriteToStderr; }

void RestorePreviousAction(int signal_number) {
  const int index = FailureSignalIndex(signal_number);
  struct sigaction action = {};
  if (index >= 0) action = g_previous_actions[index];
  platform::SetSignalAction(signal_number, &action, nullptr);
}

}  // namespace internal
}  // namespace logcore
