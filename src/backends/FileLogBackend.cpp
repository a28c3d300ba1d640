// The file log backend: the default backend, writing through the logging
// core into dated log files under the log root.
#include "backends/FileLogBackend.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "backends/crash_monitor.h"
#include "core/common_line.h"
#include "logcore/logging.h"
#include "platform/platform.h"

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

// The severity and opening of priorities 3 (D) to 7 (E).
struct CommonLine {
  logcore::LogSeverity severity;
  const char* opening;
  size_t opening_length;
};
const CommonLine kCommonLines[] = {
    {logcore::INFO, "[D] [", 5}, {logcore::INFO, "[M] [", 5}, {logcore::INFO, "[", 1},
    {logcore::WARNING, "[", 1},  {logcore::ERROR, "[", 1},
};

// Writes read it without the init lock: the host sets up and closes while
// no other thread writes.
std::atomic<bool> gFileLogInitialised{false};

std::mutex& FileLogInitLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: used until exit
  return *lock;
}

char gLogRoot[256];
char gBaseName[260];
// Room for the root, the date, the longest program name and the marks.
char gCrashFilePrefix[sizeof(gLogRoot) + 16 + 256 + 8];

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

void BuildCrashFilePrefix() {
  time_t now = time(nullptr);
  struct tm local;
  char date[16] = "";
  if (localtime_r(&now, &local) != nullptr) strftime(date, sizeof(date), "%Y%m%d", &local);
  snprintf(gCrashFilePrefix, sizeof(gCrashFilePrefix), "%s/%s/crash-%s-", gLogRoot, date,
           platform::ProgramShortName());
}

}  // namespace

void vostelInitFileLog(const char* logRoot, std::string prefix) {
  std::lock_guard<std::mutex> guard(FileLogInitLock());

  if (gFileLogInitialised.load(std::memory_order_acquire)) {
    printf("close filelog.\n");
    vostelLogCloseFileLog();
  }

  if (logRoot != nullptr) {
    snprintf(gLogRoot, sizeof(gLogRoot), "%s", logRoot);
  } else {
    const char* home = getenv("HOME");
    if (home == nullptr) {
      // No directory to log into: stay shut down rather than guess one that
      // may belong to someone else.
      fprintf(stderr, "HOME is not set and no log root was given: file logging is off\n");
      return;
    }
    snprintf(gLogRoot, sizeof(gLogRoot), "%s/%s", home, ".varezedid");
  }

  struct stat st;
  if (stat(gLogRoot, &st) != 0) {
    if (mkdir(gLogRoot, 0700) != 0) printf("mkdir directory failed");
  } else {
    printf("%s exsit.\n", gLogRoot);
  }

  snprintf(gBaseName, sizeof(gBaseName), "%s/", gLogRoot);
  printf("set common file:%s\n", gBaseName);

  logcore::SetLogDestination(logcore::INFO, gBaseName, prefix);
  logcore::SetLogDestination(logcore::WARNING, "", prefix);
  logcore::SetLogDestination(logcore::ERROR, "", prefix);
  logcore::SetLogDestination(logcore::INFO, kLogTypeTrace, gBaseName, prefix);

  logcore::SetLogSymlink(logcore::INFO, prefix.c_str());
  logcore::SetLogSymlink(logcore::WARNING, prefix.c_str());
  logcore::SetLogSymlink(logcore::ERROR, prefix.c_str());
  logcore::SetLogSymlink(logcore::INFO, kLogTypeTrace, "");

  BuildCrashFilePrefix();
  startCrashMonitor(gCrashFilePrefix);

  logcore::InitLogging("vostel");
  logcore::EnableLogCleaner(7);

  FLAGS_max_log_size = 10;
  FLAGS_total_log_limit = 200;
  FLAGS_logbufsecs = 5;
  FLAGS_timestamp_in_logfile_name = true;
  FLAGS_minloglevel = 0;

  gFileLogInitialised.store(true, std::memory_order_release);
}

int vostelLogWriteFileLog(int logId, int prio, const char* tag, const char* msg) {
  // The front end never passes a null message; a direct caller's counts as
  // empty, like a null tag.
  if (msg == nullptr) msg = "";
  return backends::WriteFileLogMeasured(logId, prio, tag, msg, strlen(msg));
}

int backends::WriteFileLogMeasured(int logId, int prio, const char* tag, const char* msg,
                                   size_t msg_length) {
  if (tag == nullptr) tag = "";

  if (logId == 0) {
    if (!gFileLogInitialised.load(std::memory_order_acquire)) return 0;
    // The plain case: one hold of the core's lock for the line and the
    // flush; anything out of the ordinary goes the message's way below.
    if (prio >= 3 && prio <= 7) {
      const CommonLine& kind = kCommonLines[prio - 3];
      if (logcore::internal::WriteCommonLineAndFlush(kind.severity, kind.opening,
                                                     kind.opening_length, tag, strlen(tag), msg,
                                                     msg_length)) {
        return 0;
      }
    }
    switch (prio) {
      case 3:
        PutText(logcore::LogMessage(__FILE__, kLineDebug, logcore::INFO).stream(),
                "[D] [", tag, msg);
        break;
      case 4:
        PutText(logcore::LogMessage(__FILE__, kLineMark, logcore::INFO).stream(),
                "[M] [", tag, msg);
        break;
      case 5:
        PutText(logcore::LogMessage(__FILE__, kLineInfo, logcore::INFO).stream(), "[", tag, msg);
        break;
      case 6:
        PutText(logcore::LogMessage(__FILE__, kLineWarning, logcore::WARNING).stream(),
                "[", tag, msg);
        break;
      case 7:
        PutText(logcore::LogMessage(__FILE__, kLineError, logcore::ERROR).stream(), "[", tag, msg);
        break;
      case 8:
        PutText(logcore::LogMessageFatal(__FILE__, kLineFatal).stream(), "[", tag, msg);
        break;
      default:
        break;
    }
    logcore::FlushLogFiles(logcore::INFO);
  } else if (logId == 6) {
    if (gFileLogInitialised.load(std::memory_order_acquire)) {
      logcore::FlushLogFiles(logcore::INFO, kLogTypeTrace);
    }
  }
  return 0;
}

int vostelLogWriteVecFileLog(int /*logId*/, int /*prio*/, struct iovec* /*vec*/,
                             size_t /*count*/) {
  return 0;
}

void vostelLogCloseFileLog() {
  // Only a running set-up is shut down: the core treats a shut-down
  // without start-up as fatal, and the front end may call the close slot of
  // a backend that was selected but never set up.
  if (gFileLogInitialised.exchange(false, std::memory_order_acq_rel)) logcore::ShutdownLogging();
}
