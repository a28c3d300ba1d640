// The file log backend: the default backend, writing through the logging
// core into dated log files under the log root.
//
// The file keeps its CamelCase name on purpose: its lines reach the core
// under __FILE__, so "FileLogBackend.cpp" (with the fixed line numbers
// below) is the source file a log sink receives for them, and the place
// LOGCORE_log_backtrace_at names to get a stack trace into such a line in
// the log file. Renaming the file would change both.
#include "backends/FileLogBackend.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "backends/backend_registry.h"
#include "crash/crash_monitor.h"
#include "core/message/common_line.h"
#include "core/message/recent_line.h"
#include "core/config/core_state.h"
#include "core/config/flags_internal.h"
#include "housekeeping/log_cleaner_internal.h"
#include "core/files/log_root.h"
#include "logcore/flags.h"
#include "logcore/log_cleaner.h"
#include "logcore/logging.h"
#include "platform/clock.h"
#include "platform/diagnostic_output.h"
#include "platform/file_ops.h"
#include "platform/platform.h"
#include "text/printf_format.h"
#include "text/short_length.h"

namespace {

// Source lines under which each priority's lines reach the core. Hosts
// and tools match on them, so they stay fixed whatever this file becomes.
constexpr int kLineDebug = 184;
constexpr int kLineMark = 191;
constexpr int kLineInfo = 198;
constexpr int kLineWarning = 205;
constexpr int kLineError = 212;
constexpr int kLineFatal = 219;

constexpr int kLogTypeTrace = 1;

// A line of the main log as a message of the core, then the flush: every
// case the core's fast path for common lines does not take. Returns 0, the
// write's result.
int WriteMainLogMessage(int prio, const char* tag, const char* msg);

// The severity and opening of priorities 3 (D) to 7 (E), and where their
// lines go when the core cannot take them on its fast path.
const logcore::internal::CommonLineKind kCommonLines[] = {
    {logcore::INFO, "[D] [", 5, 3, WriteMainLogMessage},
    {logcore::INFO, "[M] [", 5, 4, WriteMainLogMessage},
    {logcore::INFO, "[", 1, 5, WriteMainLogMessage},
    {logcore::WARNING, "[", 1, 6, WriteMainLogMessage},
    {logcore::ERROR, "[", 1, 7, WriteMainLogMessage},
};
// Their source lines, in the same order.
constexpr int kCommonLineNumbers[] = {kLineDebug, kLineMark, kLineInfo, kLineWarning, kLineError};

// Writes read it without the init lock: the host sets up and closes while
// no other thread writes.
std::atomic<bool> gFileLogInitialised{false};

std::mutex& FileLogInitLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: used until exit
  return *lock;
}

// The root is held whole (up to logcore::kMaxLogRootLength): a cut path
// would name a directory the host never chose.
char gBaseName[logcore::kMaxLogRootLength + 2];
// Room for the root, the date, the longest program name and the marks.
char gCrashFilePrefix[logcore::kMaxLogRootLength + 16 + 256 + 8];

// Streams opening + tag + "] " + msg into a new message. Its stream is in
// a good state with no width set, so the text goes straight into the
// buffer: the stream's checks per insertion would change nothing.
void PutText(std::ostream& stream, const char* opening, const char* tag, const char* msg) {
  std::streambuf* buf = stream.rdbuf();
  buf->sputn(opening, static_cast<std::streamsize>(strlen(opening)));
  buf->sputn(tag, static_cast<std::streamsize>(strlen(tag)));
  buf->sputn("] ", 2);
  buf->sputn(msg, static_cast<std::streamsize>(strlen(msg)));
}

// The limits a host has set with vostelSetLogLimit, as bits; set-up keeps
// them. Atomic, as the call may come from any thread.
enum : unsigned {
  kFileSizeSet = 1u << 0,
  kTotalSizeSet = 1u << 1,
  kOverdueDaysSet = 1u << 2,
  kMinSeveritySet = 1u << 3,
};
std::atomic<unsigned> gHostSetLimits{0};
std::atomic<int> gHostOverdueDays{7};

bool HostSet(unsigned bit) { return (gHostSetLimits.load() & bit) != 0; }

// host_bit 0: a value the host cannot set, only the environment.
template <typename T>
void SetUnlessGiven(T* flag, T value, unsigned host_bit) {
  if (host_bit != 0 && HostSet(host_bit)) return;
  if (logcore::flags_internal::GivenInEnvironment(flag)) return;
  *flag = value;
}

void BuildCrashFilePrefix(const char* root) {
  time_t now = platform::CurrentTime();
  struct tm broken;
  char date[16] = "";
  // The date directory's name in the time base of the log files' names.
  struct tm* done = FLAGS_log_utc_time ? gmtime_r(&now, &broken) : localtime_r(&now, &broken);
  if (done != nullptr) strftime(date, sizeof(date), "%Y%m%d", &broken);
  snprintf(gCrashFilePrefix, sizeof(gCrashFilePrefix), "%s/%s/crash-%s-", root, date,
           platform::ProgramShortName());
}

}  // namespace

int backends::CheckFileLogRoot(const char* log_root, const char* prefix, std::string* fixed) {
  std::string home_root;
  if (log_root == nullptr) {
    const char* home = getenv("HOME");
    if (home == nullptr) {
      // No directory to log into: stay shut down rather than guess one that
      // may belong to someone else.
      platform::PrintError("HOME is not set and no log root was given: file logging is off\n");
      return -1;
    }
    home_root = std::string(home) + "/.varezedid";
    log_root = home_root.c_str();
  }
  std::string why;
  if (!logcore::FixLogRoot(log_root, fixed, &why)) {
    platform::PrintError("liblog: refusing log root '%s': %s\n", log_root, why.c_str());
    return -1;
  }
  if (prefix != nullptr && !logcore::CheckFileNamePrefix(prefix, &why)) {
    platform::PrintError("liblog: refusing file-name prefix '%s': %s\n", prefix, why.c_str());
    return -1;
  }
  return 0;
}

void vostelInitFileLog(const char* log_root, std::string prefix) {
  int ignored = backends::SetUpFileLog(log_root, prefix);
  (void)ignored;
}

int backends::SetUpFileLog(const char* log_root, const std::string& prefix) {
  std::lock_guard<std::mutex> guard(FileLogInitLock());

  // Checked before anything is closed or made: a refused root leaves the
  // running set-up as it was and creates nothing.
  std::string root;
  if (CheckFileLogRoot(log_root, prefix.c_str(), &root) != 0) return -1;

  // Made (or found usable) before anything is closed: a root that cannot
  // be used leaves the running set-up, if any, as it was.
  const bool existed = platform::PathExists(root.c_str());
  std::string why;
  if (!logcore::MakeLogRoot(root, &why)) {
    if (!existed) platform::PrintNotice("mkdir directory failed\n");
    platform::PrintError("liblog: cannot use log directory '%s': %s\n", root.c_str(),
                         why.c_str());
    return -1;
  }

  if (gFileLogInitialised.load(std::memory_order_acquire)) {
    platform::PrintProgress("close filelog.\n");
    vostelLogCloseFileLog();
  }
  if (existed) platform::PrintProgress("%s exsit.\n", root.c_str());
  logcore::SetLogRoot(root);
  // The FATAL destination (and any other the core creates on first use)
  // has no base name: its files go under the root too, with their usual
  // names, rather than into a temporary directory shared with others.
  logcore::SetDefaultNamedFilesDirectory(logcore::GetLogRoot());

  snprintf(gBaseName, sizeof(gBaseName), "%s/", logcore::GetLogRoot());
  platform::PrintProgress("set common file:%s\n", gBaseName);

  logcore::SetLogDestination(logcore::INFO, gBaseName, prefix);
  logcore::SetLogDestination(logcore::WARNING, "", prefix);
  logcore::SetLogDestination(logcore::ERROR, "", prefix);
  logcore::SetLogDestination(logcore::INFO, kLogTypeTrace, gBaseName, prefix);

  logcore::SetLogSymlink(logcore::INFO, prefix.c_str());
  logcore::SetLogSymlink(logcore::WARNING, prefix.c_str());
  logcore::SetLogSymlink(logcore::ERROR, prefix.c_str());
  logcore::SetLogSymlink(logcore::INFO, kLogTypeTrace, "");

  BuildCrashFilePrefix(logcore::GetLogRoot());
  startCrashMonitor(gCrashFilePrefix);

  logcore::InitLogging("vostel");
  logcore::EnableLogCleaner(HostSet(kOverdueDaysSet) ? gHostOverdueDays.load() : 7);

  // The set-up's own values, for what neither the host (vostelSetLogLimit)
  // nor the user (the environment) has given.
  SetUnlessGiven(&FLAGS_max_log_size, 10, kFileSizeSet);
  SetUnlessGiven(&FLAGS_total_log_limit, 200, kTotalSizeSet);
  SetUnlessGiven(&FLAGS_logbufsecs, 5, 0);
  SetUnlessGiven(&FLAGS_timestamp_in_logfile_name, true, 0);
  SetUnlessGiven(&FLAGS_minloglevel, 0, kMinSeveritySet);

  gFileLogInitialised.store(true, std::memory_order_release);
  return 0;
}

int backends::SetFileLogLimit(int limit, int value) {
  switch (limit) {
    case VOSTEL_LOG_LIMIT_FILE_SIZE_MB:
      // The file object counts a file's length in 32 bits.
      if (value < 1 || value > 4095) return -1;
      FLAGS_max_log_size = value;
      gHostSetLimits.fetch_or(kFileSizeSet);
      return 0;
    case VOSTEL_LOG_LIMIT_TOTAL_SIZE_MB:
      if (value < 0) return -1;
      FLAGS_total_log_limit = value;
      gHostSetLimits.fetch_or(kTotalSizeSet);
      return 0;
    case VOSTEL_LOG_LIMIT_OVERDUE_DAYS:
      if (value < 1) return -1;
      gHostOverdueDays.store(value);
      gHostSetLimits.fetch_or(kOverdueDaysSet);
      // Before set-up the cleaner is off; set-up turns it on with this.
      if (logcore::IsLogCleanerEnabled()) logcore::EnableLogCleaner(value);
      return 0;
    case VOSTEL_LOG_LIMIT_MIN_SEVERITY:
      if (value < logcore::INFO || value > logcore::FATAL) return -1;
      FLAGS_minloglevel = value;
      gHostSetLimits.fetch_or(kMinSeveritySet);
      return 0;
    default:
      return -1;
  }
}

int vostelLogWriteFileLog(int log_id, int prio, const char* tag, const char* msg) {
  // The front end never passes a null message; a direct caller's counts as
  // empty, like a null tag.
  if (msg == nullptr) msg = "";
  return backends::WriteFileLogMeasured(log_id, prio, tag, msg, strlen(msg));
}

namespace {

// Out of line, so that the fast path saves no registers and builds no
// frame for the messages.
__attribute__((noinline)) int WriteMainLogMessage(int prio, const char* tag, const char* msg) {
  // --- Recent lines: a line the fast path does not take, kept as built
  // from its parts (before a FATAL line ends the process).
  if (logcore::recent::Wants(prio)) logcore::internal::KeepRecentLine(prio, tag, msg, strlen(msg));
  // --- end of recent lines
  if (prio >= 3 && prio <= 7) {
    const logcore::internal::CommonLineKind& kind = kCommonLines[prio - 3];
    PutText(logcore::LogMessage(__FILE__, kCommonLineNumbers[prio - 3], kind.severity).stream(),
            kind.opening, tag, msg);
  } else if (prio == 8) {
    PutText(logcore::LogMessageFatal(__FILE__, kLineFatal).stream(), "[", tag, msg);
  }
  logcore::FlushLogFiles(logcore::INFO);
  return 0;
}

inline __attribute__((always_inline)) int WriteMeasured(int log_id, int prio, const char* tag,
                                                        const char* msg, size_t msg_length) {
  if (tag == nullptr) tag = "";

  if (log_id == 0) {
    if (!gFileLogInitialised.load(std::memory_order_acquire)) return 0;
    // The plain case: the line and the flush with no lock held across the
    // write; anything out of the ordinary becomes a message of the core.
    // The fast path is the last call, so that it returns to the caller.
    if (prio >= 3 && prio <= 7) {
      return logcore::internal::WriteCommonLineAndFlush(kCommonLines[prio - 3], tag,
                                                        logcore::ShortLength(tag), msg, msg_length);
    }
    return WriteMainLogMessage(prio, tag, msg);
  } else if (log_id == 6) {
    if (gFileLogInitialised.load(std::memory_order_acquire)) {
      logcore::FlushLogFiles(logcore::INFO, kLogTypeTrace);
    }
  }
  return 0;
}

}  // namespace

int backends::WriteFileLogMeasured(int log_id, int prio, const char* tag, const char* msg,
                                   size_t msg_length) {
  return WriteMeasured(log_id, prio, tag, msg, msg_length);
}

namespace {

// A print the core's print road does not take (another log id, another
// priority, no set-up): its text in a buffer of the front end's size,
// then the write's road.
__attribute__((noinline)) int PrintThroughBuffer(int log_id, int prio, const char* tag,
                                                 const char* fmt, va_list args) {
  char text[logcore::internal::kPrintTextCapacity];
  size_t length = 0;
  logcore::FormatPrintfInto(text, sizeof(text), fmt, args, &length);
  if (length == 0) return backends::kPrintedNothing;
  return WriteMeasured(log_id, prio, tag, text, length);
}

}  // namespace

static_assert(backends::kPrintedNothing == logcore::internal::kPrintedNothing,
              "the core's print road and the registry agree on an empty text");

int backends::PrintFileLog(int log_id, int prio, const char* tag, const char* fmt,
                           va_list args) {
  if (log_id == 0 && prio >= 3 && prio <= 7 &&
      gFileLogInitialised.load(std::memory_order_acquire)) {
    if (tag == nullptr) tag = "";
    return logcore::internal::PrintCommonLineAndFlush(kCommonLines[prio - 3], tag,
                                                      logcore::ShortLength(tag), fmt, args);
  }
  return PrintThroughBuffer(log_id, prio, tag, fmt, args);
}

int vostelLogWriteVecFileLog(int /*log_id*/, int /*prio*/, struct iovec* /*vec*/,
                             size_t /*count*/) {
  return 0;
}

void vostelLogCloseFileLog() {
  // Only a running set-up is shut down: the core treats a shut-down
  // without start-up as fatal, and the front end may call the close slot of
  // a backend that was selected but never set up.
  if (gFileLogInitialised.exchange(false, std::memory_order_acq_rel)) {
    logcore::ShutdownLogging();
    logcore::SetDefaultNamedFilesDirectory("");
  }
}
