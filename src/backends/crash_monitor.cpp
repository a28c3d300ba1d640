#include "backends/crash_monitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "core/async_safe_format.h"
#include "logcore/signal_handler.h"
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
// Seconds east of UTC when the monitor was last started. Reading the time
// zone inside the handler would take the time-zone lock that the crashed
// thread may hold, so the crash file's time is shifted by this instead.
long g_utc_offset = 0;

long CurrentUtcOffset() {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace

void FormatCrashTime(time_t seconds, long utc_offset, char out[16]) {
  const int64_t local = static_cast<int64_t>(seconds) + utc_offset;
  int64_t days = local / 86400;
  int64_t rest = local % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date of a day count since 1970-01-01 in the proleptic Gregorian
  // calendar, counted in 400-year eras that start on 1 March.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 = March
  const int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  const int64_t fields[] = {year, month, day, rest / 3600, rest / 60 % 60, rest % 60};
  const int widths[] = {4, 2, 2, 2, 2, 2};
  char* p = out;
  for (int i = 0; i < 6; ++i) {
    if (i == 3) *p++ = '-';
    int64_t value = fields[i];
    for (int d = widths[i] - 1; d >= 0; --d) {
      p[d] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    p += widths[i];
  }
  *p = '\0';
}

void CrashWriter(const char* data, int size) {
  if (g_crash_fd == -1) {
    const uint64_t pid = static_cast<uint64_t>(getpid());
    const int thread_id = platform::CurrentThreadId();
    // The id as a signed 32-bit number widened to 64 bits; 0 when unreadable.
    const int64_t tid = thread_id == -1 ? 0 : static_cast<int64_t>(static_cast<int32_t>(thread_id));
    char time_text[16];
    FormatCrashTime(time(nullptr), g_utc_offset, time_text);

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
    AsyncSafeFormatter n(name, sizeof(name));
    n.AppendString(g_crash_prefix);
    n.AppendString(time_text);
    n.AppendString(".");
    n.AppendUint64(pid, 10);
    n.AppendString(".");
    n.AppendInt64(tid);
    n.AppendString(".log");
    n.Terminate();

    const int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // This piece is lost; the next one tries again under a fresh name.
    if (fd < 0) return;
    g_crash_fd = fd;
    ssize_t ignored = write(fd, header, h.size());
    (void)ignored;
  }
  if (size > 0) {
    ssize_t ignored = write(g_crash_fd, data, static_cast<size_t>(size));
    (void)ignored;
  }
  fsync(g_crash_fd);
}

}  // namespace crashmonitor

void startCrashMonitor(const char* prefix) {
  using namespace crashmonitor;
  if (prefix == nullptr) prefix = "";
  // Clear the whole buffer first so nothing of an earlier, longer prefix
  // can survive; a prefix longer than the buffer is cut.
  memset(g_crash_prefix, 0, sizeof(g_crash_prefix));
  strncpy(g_crash_prefix, prefix, kCrashPrefixMax);
  g_utc_offset = CurrentUtcOffset();

  logcore::InstallFailureSignalHandler();
  logcore::InstallFailureWriter(&CrashWriter);
}
