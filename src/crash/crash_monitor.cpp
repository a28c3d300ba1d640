#include "crash/crash_monitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "text/async_safe_format.h"
#include "crash/failure_context.h"
#include "logcore/flags.h"
#include "logcore/signal_handler.h"
#include "platform/crash_support.h"
#include "platform/file_ops.h"
#include "platform/platform.h"

namespace crashmonitor {
namespace {

using logcore::internal::AsyncSafeFormatter;

constexpr size_t kHeaderSize = 256;
// Room after the prefix: time text, two dots, two 64-bit decimals, ".log"
// and the NUL, with some to spare.
constexpr size_t kNameSize = kCrashPrefixMax + 64;

// All constant-initialised: usable from the handler whatever the order in
// which the library's objects were initialised.
char g_crash_prefix[kCrashPrefixMax + 1];
int g_crash_fd = -1;
// A prefix of the form <root>/<YYYYMMDD>/<name> is split at start-up: the
// crash file then goes into the date directory of the day of the crash
// under the root (made when missing), or into the root itself when that
// directory cannot be made. A process may crash days after it started,
// when its first day's directory has been archived and removed.
bool g_dated = false;
char g_crash_root[kCrashPrefixMax + 1];
char g_crash_name[kCrashPrefixMax + 1];

// The log root that crash files go under, given the prefix the monitor was
// started with: the part before "/YYYYMMDD/". Null when the prefix names
// no date directory. Sets *name to the file name part.
const char* CrashLogRoot(const char* prefix, const char** name) {
  const char* slash = strrchr(prefix, '/');
  if (slash == nullptr || slash - prefix < 9) return nullptr;
  const char* date = slash - 8;
  if (date[-1] != '/') return nullptr;
  for (int i = 0; i < 8; ++i) {
    if (date[i] < '0' || date[i] > '9') return nullptr;
  }
  *name = slash + 1;
  memcpy(g_crash_root, prefix, static_cast<size_t>(date - 1 - prefix));
  g_crash_root[date - 1 - prefix] = '\0';
  return g_crash_root;
}

// Builds the crash file name in out: dir (when not null) + "/" + name, or
// the whole prefix, then the time text, pid, tid and ".log".
void BuildName(AsyncSafeFormatter* n, const char* dir, const char* time_text, uint64_t pid,
               int64_t tid) {
  if (dir != nullptr) {
    n->AppendString(dir);
    n->AppendString("/");
    n->AppendString(g_crash_name);
  } else {
    n->AppendString(g_crash_prefix);
  }
  n->AppendString(time_text);
  n->AppendString(".");
  n->AppendUint64(pid, 10);
  n->AppendString(".");
  n->AppendInt64(tid);
  n->AppendString(".log");
  n->Terminate();
}

constexpr int kCrashFileFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;

int OpenCrashFile(const char* name) { return platform::Open(name, kCrashFileFlags, 0644); }

// The crash file inside dir, which must be a real directory: a date-named
// link under the root is the host's, and nothing is written through it.
int OpenCrashFileIn(const char* dir, const char* name) {
  const size_t dir_length = strlen(dir);
  // A name cut short by its buffer holds no file name after the directory.
  if (strlen(name) <= dir_length + 1) return -1;
  const int dir_fd = platform::Open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return -1;
  const int fd = platform::OpenAt(dir_fd, name + dir_length + 1, kCrashFileFlags, 0644);
  platform::Close(dir_fd);
  return fd;
}

}  // namespace

void FormatCrashTime(time_t seconds, long utc_offset, char out[16]) {
  using logcore::internal::AppendFixedDigits;
  const logcore::internal::CivilTime t =
      logcore::internal::CivilFromSeconds(static_cast<int64_t>(seconds) + utc_offset);
  AsyncSafeFormatter f(out, 15);
  AppendFixedDigits(&f, t.year, 4);
  AppendFixedDigits(&f, t.month, 2);
  AppendFixedDigits(&f, t.day, 2);
  f.AppendString("-");
  AppendFixedDigits(&f, t.hour, 2);
  AppendFixedDigits(&f, t.minute, 2);
  AppendFixedDigits(&f, t.second, 2);
  out[f.size()] = '\0';
}

void CrashWriter(const char* data, int size) {
  if (g_crash_fd == -1) {
    const uint64_t pid = static_cast<uint64_t>(platform::SystemProcessId());
    const int thread_id = platform::CurrentThreadId();
    // The id as a signed 32-bit number widened to 64 bits; 0 when unreadable.
    const int64_t tid = thread_id == -1 ? 0 : static_cast<int64_t>(static_cast<int32_t>(thread_id));
    char time_text[16];
    // The time base of the log files' names, so the crash files its day;
    // the instant the dump's time lines show.
    const logcore::internal::FailureInstant at = logcore::internal::TakeFailureInstant();
    FormatCrashTime(static_cast<time_t>(at.seconds), FLAGS_log_utc_time ? 0 : at.utc_offset,
                    time_text);

    char header[kHeaderSize] = {};
    AsyncSafeFormatter h(header, kHeaderSize - 1);
    h.AppendString("Crash occurred at ");
    h.AppendString(time_text);
    h.AppendString(" !! pid: ");
    h.AppendUint64(pid, 10);
    h.AppendString(", tid: ");
    h.AppendUint64(static_cast<uint64_t>(tid), 10);
    h.AppendString(", size:");
    h.AppendInt64(size);
    h.AppendString("\n");

    char name[kNameSize];
    int fd = -1;
    if (g_dated) {
      // <root>/<day of the crash>/; mkdir is async-signal-safe, and a
      // directory that exists already is fine.
      char dir[kNameSize];
      AsyncSafeFormatter d(dir, sizeof(dir));
      d.AppendString(g_crash_root);
      d.AppendString("/");
      d.AppendString(time_text, 8);
      d.Terminate();
      platform::Mkdir(dir, 0775);
      AsyncSafeFormatter n(name, sizeof(name));
      BuildName(&n, dir, time_text, pid, tid);
      fd = OpenCrashFileIn(dir, name);
      if (fd < 0) {
        AsyncSafeFormatter r(name, sizeof(name));
        BuildName(&r, g_crash_root, time_text, pid, tid);
        fd = OpenCrashFile(name);
      }
    } else {
      AsyncSafeFormatter n(name, sizeof(name));
      BuildName(&n, nullptr, time_text, pid, tid);
      fd = OpenCrashFile(name);
    }
    // This piece is lost; the next one tries again under a fresh name.
    if (fd < 0) return;
    g_crash_fd = fd;
    ssize_t ignored = platform::Write(fd, header, h.size());
    (void)ignored;
  }
  if (size > 0) {
    ssize_t ignored = platform::Write(g_crash_fd, data, static_cast<size_t>(size));
    (void)ignored;
  }
  platform::Fsync(g_crash_fd);
}

// The report is over: the next one opens a file of its own.
void EndCrashFile() {
  if (g_crash_fd == -1) return;
  platform::Close(g_crash_fd);
  g_crash_fd = -1;
}

}  // namespace crashmonitor

void startCrashMonitor(const char* prefix) {
  using namespace crashmonitor;
  if (prefix == nullptr) prefix = "";
  // Clear the whole buffer first so nothing of an earlier, longer prefix
  // can survive; a prefix longer than the buffer is cut.
  memset(g_crash_prefix, 0, sizeof(g_crash_prefix));
  strncpy(g_crash_prefix, prefix, kCrashPrefixMax);
  memset(g_crash_root, 0, sizeof(g_crash_root));
  memset(g_crash_name, 0, sizeof(g_crash_name));
  const char* name = nullptr;
  g_dated = CrashLogRoot(g_crash_prefix, &name) != nullptr;
  if (g_dated) strncpy(g_crash_name, name, kCrashPrefixMax);

  logcore::InstallFailureSignalHandler();
  logcore::InstallFailureWriter(&CrashWriter);
  logcore::internal::InstallFailureReportEnd(&EndCrashFile);
}
