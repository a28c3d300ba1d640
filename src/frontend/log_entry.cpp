// Initialisation, the write and print entry points, and the level gate.
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <pthread.h>

#include "archive/compress_thread.h"
#include "backends/FileLogBackend.h"
#include "core/fork_guard.h"
#include "core/log_root.h"
#include "frontend/backend_table.h"
#include "platform/diagnostic_output.h"
#include "vostel/log.h"

namespace {

constexpr size_t kLineBufferSize = 2048;

std::atomic<bool> gInitialised{false};

// The fixed root of the last effective vostelPrefixLogInit. Init calls come
// from one thread before others write, so a plain pointer suffices.
char* gLogDir = nullptr;

// The level gate and its lock. The lock is held across a whole print, so
// printed lines reach the backend one at a time.
std::mutex& LevelLock();
void LockLevelBeforeFork() { LevelLock().lock(); }
void UnlockLevelAfterFork() { LevelLock().unlock(); }

std::mutex& LevelLock() {
  static std::mutex* lock = [] {
    std::mutex* created = new std::mutex;  // never destroyed: prints may run at exit
    // A print in progress on another thread at a fork must not leave the
    // lock held in the child. The core's handlers go first, so that this
    // outer lock is taken before the core's at a fork.
    logcore::InstallForkGuard();
    pthread_atfork(LockLevelBeforeFork, UnlockLevelAfterFork, UnlockLevelAfterFork);
    return created;
  }();
  return *lock;
}
int gLevel = VOSTEL_LOG_INFO;

// Whether lines go to log files: a set-up that cannot make its root is a
// failure for the host only then.
bool FileLogSelected() {
  frontend::WriteFn write = frontend::Backends().write.load(std::memory_order_acquire);
  if (write != nullptr) return write == vostelLogWriteFileLog;
  return strcmp(frontend::BackendName(), "filelog") == 0;
}

bool DeliversBeforeInit(const char* backend) {
  return strcmp(backend, "customlogsink") == 0 || strcmp(backend, "loggerd") == 0;
}

}  // namespace

extern "C" {

static int LogInit(const char* logDir, bool startCompression) {
  // The root is checked and fixed once, here, before anything is selected,
  // created or started: a refused root leaves the library as it was.
  std::string root;
  if (logDir != nullptr && vostelCheckLogRoot(logDir, nullptr, &root) != 0) return -1;
  if (gInitialised.exchange(true)) {
    // Asked on every call, so a host that initialises twice still gets it.
    if (startCompression && logDir != nullptr) archive::StartCompressionThread(root.c_str());
    return -1;
  }
  frontend::SelectBackend();
  const int result = vostelPrefixLogInit(logDir != nullptr ? root.c_str() : nullptr, nullptr);
  if (result != 0 && logDir != nullptr && FileLogSelected()) {
    // Nothing was set up: writes say so (-1), and the host may try again.
    gInitialised.store(false);
    return result;
  }
  // Archiving needs a directory that exists; a null one starts no thread.
  // It works on the root as set-up fixed it, like the writer and cleaner.
  if (startCompression && logDir != nullptr && result == 0) {
    const char* fixed = logcore::GetLogRoot();
    archive::StartCompressionThread(root == fixed ? fixed : root.c_str());
  }
  return result;
}

// No exception may reach the host: out of memory while fixing the root
// refuses the call.
int vostelLogInit(const char* logDir, bool startCompression) {
  try {
    return LogInit(logDir, startCompression);
  } catch (...) {
    return -1;
  }
}

int tirraLogInit(const char* logDir) { return vostelLogInit(logDir, false); }

static int PrefixLogInit(const char* logDir, const char* prefix) {
  if (logDir == nullptr) return -1;
  std::string root;
  if (vostelCheckLogRoot(logDir, prefix, &root) != 0) return -1;
  if (gLogDir != nullptr && root == gLogDir) return 0;
  char* copy = strdup(root.c_str());
  if (copy == nullptr) return -1;
  if (vostelSetUpFileLog(root.c_str(), prefix != nullptr ? prefix : "") != 0) {
    // The running set-up, if any, is closed: the next call sets up afresh.
    free(copy);
    free(gLogDir);
    gLogDir = nullptr;
    return FileLogSelected() ? -1 : 0;
  }
  free(gLogDir);
  gLogDir = copy;
  return 0;
}

int vostelPrefixLogInit(const char* logDir, const char* prefix) {
  try {
    return PrefixLogInit(logDir, prefix);
  } catch (...) {
    return -1;
  }
}

int tirraPrefixLogInit(const char* logDir, const char* prefix) {
  return vostelPrefixLogInit(logDir, prefix);
}

int vostelLogWriteNoPriCheck(int logId, int prio, const char* tag, const char* msg) {
  if (msg == nullptr) return 0;
  frontend::BackendTable& slots = frontend::Backends();
  frontend::WriteFn write = slots.write.load(std::memory_order_acquire);
  if (write == nullptr) {
    frontend::SelectBackend();
    write = slots.write.load(std::memory_order_acquire);
    if (write == nullptr) return 0;
  }
  // The exemption follows the variable as it is now, not the backend that
  // was selected.
  if (!gInitialised.load(std::memory_order_acquire) && !DeliversBeforeInit(frontend::BackendName()))
    return -1;
  return write(logId, prio, tag, msg);
}

int vostelLogWrite(int logId, int prio, const char* tag, const char* msg) {
  if (msg == nullptr) return 0;
  // A copy cut at 2047 bytes, as "%s" through snprintf would make it, and
  // refused like snprintf when empty or too long for its int result.
  const size_t length = strlen(msg);
  if (length == 0 || length > static_cast<size_t>(INT_MAX)) {
    platform::PrintNotice("snprintf failed\n");
    return 0;
  }
  char buffer[kLineBufferSize];
  const size_t copied = length < sizeof(buffer) ? length : sizeof(buffer) - 1;
  memcpy(buffer, msg, copied);
  buffer[copied] = '\0';
  return vostelLogWriteNoPriCheck(logId, prio, tag, buffer);
}

static int LogPrintV(int logId, int prio, const char* tag, const char* fmt, va_list args) {
  std::lock_guard<std::mutex> guard(LevelLock());
  if (gLevel > prio) return 0;
  if (fmt == nullptr) return 0;
  char buffer[kLineBufferSize];
  buffer[0] = '\0';
  vsnprintf(buffer, sizeof(buffer), fmt, args);
  return vostelLogWrite(logId, prio, tag, buffer);
}

int vostelLogPrint(int logId, int prio, const char* tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int result = LogPrintV(logId, prio, tag, fmt, args);
  va_end(args);
  return result;
}

int vostelSetLogLevel(int level) {
  std::lock_guard<std::mutex> guard(LevelLock());
  if (level <= VOSTEL_LOG_DEBUG) return VOSTEL_LOG_MARK;
  gLevel = level;
  return gLevel;
}

int vostelGetLogLevel(void) {
  std::lock_guard<std::mutex> guard(LevelLock());
  return gLevel;
}

void vostelLogClose(void) { frontend::CloseBackend(); }

}  // extern "C"
