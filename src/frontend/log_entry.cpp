// Initialisation, the write and print entry points, and the level gate.
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>

#include "archive/compress_thread.h"
#include "backends/FileLogBackend.h"
#include "backends/loggerd_backend.h"
#include "core/fork_guard.h"
#include "core/printf_format.h"
#include "frontend/backend_table.h"
#include "platform/futex_lock.h"
#include "vostel/log.h"

namespace {

constexpr size_t kLineBufferSize = 2048;

std::atomic<bool> gInitialised{false};

// The directory of the last effective vostelPrefixLogInit. Init calls come
// from one thread before others write, so a plain pointer suffices.
char* gLogDir = nullptr;

// The level gate and its lock. The lock is held across a whole print, so
// printed lines reach the backend one at a time. Its holds are short (one
// line's formatting and write), so it is a small futex lock; constant
// initialised, it is usable by prints at load and at exit.
platform::FutexLock gLevelLock;
void LockLevelBeforeFork() { gLevelLock.Lock(); }
void UnlockLevelAfterFork() { gLevelLock.Unlock(); }

platform::FutexLock& LevelLock() {
  static const bool installed = [] {
    // A print in progress on another thread at a fork must not leave the
    // lock held in the child. The core's handlers go first, so that this
    // outer lock is taken before the core's at a fork.
    logcore::InstallForkGuard();
    pthread_atfork(LockLevelBeforeFork, UnlockLevelAfterFork, UnlockLevelAfterFork);
    return true;
  }();
  (void)installed;
  return gLevelLock;
}

class LevelLockGuard {
 public:
  LevelLockGuard() : lock_(LevelLock()) { lock_.Lock(); }
  ~LevelLockGuard() { lock_.Unlock(); }
  LevelLockGuard(const LevelLockGuard&) = delete;
  LevelLockGuard& operator=(const LevelLockGuard&) = delete;

 private:
  platform::FutexLock& lock_;
};
int gLevel = VOSTEL_LOG_INFO;

bool DeliversBeforeInit(const char* backend) {
  return strcmp(backend, "customlogsink") == 0 || strcmp(backend, "loggerd") == 0;
}

// A message whose length the caller has not measured.
constexpr size_t kUnmeasured = static_cast<size_t>(-1);

// vostelLogWriteNoPriCheck's work. With the length measured (strlen(msg)
// == length), backends that can take it are handed it directly.
int WriteToBackend(int logId, int prio, const char* tag, const char* msg, size_t length) {
  frontend::BackendTable& slots = frontend::Backends();
  frontend::WriteFn write = slots.write.load(std::memory_order_acquire);
  if (write == nullptr) {
    frontend::SelectBackend();
    write = slots.write.load(std::memory_order_acquire);
    if (write == nullptr) return 0;
  }
  // The exemption follows the variable as it is now, not the backend that
  // was selected; once initialised, no backend needs it.
  if (!gInitialised.load(std::memory_order_acquire) && !DeliversBeforeInit(frontend::BackendName()))
    return -1;
  if (length != kUnmeasured) {
    if (write == vostelLogWriteFileLog) {
      return backends::WriteFileLogMeasured(logId, prio, tag, msg, length);
    }
    if (write == vostelLogWriteLoggerd) {
      return backends::WriteLoggerdMeasured(logId, prio, tag, msg, length);
    }
  }
  return write(logId, prio, tag, msg);
}

}  // namespace

extern "C" {

int vostelLogInit(const char* logDir, bool startCompression) {
  // Archiving needs a directory to work on; a null one starts no thread.
  // Asked on every call, so a host that initialises twice still gets it.
  if (startCompression && logDir != nullptr) archive::StartCompressionThread(logDir);
  if (gInitialised.exchange(true)) return -1;
  frontend::SelectBackend();
  return vostelPrefixLogInit(logDir, nullptr);
}

int tirraLogInit(const char* logDir) { return vostelLogInit(logDir, false); }

int vostelPrefixLogInit(const char* logDir, const char* prefix) {
  if (logDir == nullptr) return -1;
  if (gLogDir != nullptr && strcmp(gLogDir, logDir) == 0) return 0;
  char* copy = strdup(logDir);
  if (copy == nullptr) return -1;
  free(gLogDir);
  gLogDir = copy;
  vostelInitFileLog(gLogDir, prefix != nullptr ? prefix : "");
  return 0;
}

int tirraPrefixLogInit(const char* logDir, const char* prefix) {
  return vostelPrefixLogInit(logDir, prefix);
}

int vostelLogWriteNoPriCheck(int logId, int prio, const char* tag, const char* msg) {
  if (msg == nullptr) return 0;
  return WriteToBackend(logId, prio, tag, msg, kUnmeasured);
}

int vostelLogWrite(int logId, int prio, const char* tag, const char* msg) {
  if (msg == nullptr) return 0;
  // Cut at 2047 bytes, as "%s" through snprintf into the 2048-byte buffer
  // would, and refused like snprintf when empty or too long for its int
  // result. Only a message that the cut shortens is copied.
  const size_t length = strlen(msg);
  if (length == 0 || length > static_cast<size_t>(INT_MAX)) {
    printf("snprintf failed\n");
    return 0;
  }
  if (length < kLineBufferSize) return WriteToBackend(logId, prio, tag, msg, length);
  char buffer[kLineBufferSize];
  memcpy(buffer, msg, kLineBufferSize - 1);
  buffer[kLineBufferSize - 1] = '\0';
  return WriteToBackend(logId, prio, tag, buffer, kLineBufferSize - 1);
}

static int LogPrintV(int logId, int prio, const char* tag, const char* fmt, va_list args) {
  LevelLockGuard guard;
  if (gLevel > prio) return 0;
  if (fmt == nullptr) return 0;
  char buffer[kLineBufferSize];
  buffer[0] = '\0';
  logcore::FormatPrintf(buffer, sizeof(buffer), fmt, args);
  // The buffer already holds what vostelLogWrite's cut would keep: it goes
  // on as it is, with its length, instead of being copied again.
  const size_t length = strlen(buffer);
  if (length == 0) {
    printf("snprintf failed\n");
    return 0;
  }
  return WriteToBackend(logId, prio, tag, buffer, length);
}

int vostelLogPrint(int logId, int prio, const char* tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int result = LogPrintV(logId, prio, tag, fmt, args);
  va_end(args);
  return result;
}

int vostelSetLogLevel(int level) {
  LevelLockGuard guard;
  if (level <= VOSTEL_LOG_DEBUG) return VOSTEL_LOG_MARK;
  gLevel = level;
  return gLevel;
}

int vostelGetLogLevel(void) {
  LevelLockGuard guard;
  return gLevel;
}

void vostelLogClose(void) { frontend::CloseBackend(); }

}  // extern "C"
