// Initialisation, the write and print entry points, and the level gate.
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backends/backend_registry.h"
#include "core/files/log_root.h"
#include "core/message/fork_guard.h"
#include "frontend/backend_table.h"
#include "frontend/recent_lines.h"
#include "crash/recent_lines.h"
#include "housekeeping/compress_thread.h"
#include "platform/diagnostic_output.h"
#include "platform/process.h"
#include "platform/read_mostly_lock.h"
#include "text/printf_format.h"
#include "vostel/log.h"

namespace {

constexpr size_t kLineBufferSize = 2048;

std::atomic<bool> gInitialised{false};

// The fixed root of the last effective vostelPrefixLogInit. Init calls come
// from one thread before others write, so a plain pointer suffices.
char* gLogDir = nullptr;

// The level gate and its lock. Prints that pass the gate hold it shared
// for their whole course, so vostelSetLogLevel and vostelGetLogLevel (which
// hold it exclusively) wait for every print in progress, and a print sees
// one gate from its test to its write. A print below the gate writes
// nothing and takes no lock (see LogPrintV). Prints do not wait for each other:
// what orders their lines is the backend's business (the file log's
// appends are whole lines, in the order the kernel takes them; the custom
// sink calls its host object one line at a time). Constant initialised,
// it is usable by prints at load and at exit.
platform::ReadMostlyLock gLevelLock;
void LockLevelBeforeFork() { gLevelLock.Lock(); }
void UnlockLevelInParent() { gLevelLock.Unlock(); }
void ResetLevelLockInChild() { gLevelLock.ResetInForkedChild(); }

// A print in progress on another thread at a fork must not leave the lock
// held in the child. Installed at load, after the core's handlers, so that
// this outer lock is taken before the core's at a fork; a print before
// this file's load-time initialisation finds the lock usable already, and
// only a fork in that moment would not wait for it.
const bool kLevelForkHandlersInstalled = [] {
  logcore::InstallForkGuard();
  platform::RegisterForkHandlers(LockLevelBeforeFork, UnlockLevelInParent,
                                 ResetLevelLockInChild);
  return true;
}();

platform::ReadMostlyLock* LevelLock() { return &gLevelLock; }

int gLevel = VOSTEL_LOG_INFO;

// Whether lines go to log files: a set-up that cannot make its root is a
// failure for the host only then. The selected backend decides, or before
// any selection the one the variable names.
bool LinesGoToLogFiles() {
  frontend::WriteFn write = frontend::Backends().write.load(std::memory_order_acquire);
  if (write != nullptr) {
    const backends::BackendEntry* entry = frontend::SelectedEntry(write);
    return entry != nullptr && entry->writes_log_files;
  }
  return frontend::NamedBackend().writes_log_files;
}

// A message whose length the caller has not measured.
constexpr size_t kUnmeasured = static_cast<size_t>(-1);

// Prints to a backend that has no measured write (the custom sink's host
// object, the daemons' and devices' plain writes) still reach it one at a
// time, as when the level lock let one print through at a time: a host's
// object may count on that. Taken inside the level lock's shared hold, so
// no print holds it at a fork (the fork handler holds the level lock
// exclusively).
platform::PaddedFutexLock gPrintOrderLock;

// vostelLogWriteNoPriCheck's work. With the length measured (strlen(msg)
// == length), a backend with a fast write is handed it directly. Inline in
// its few callers: a line passes here once, and a call's register saves
// cost more than its body.
// print: a print's line (see gPrintOrderLock).
inline __attribute__((always_inline)) int WriteToBackend(int log_id, int prio, const char* tag,
                                                         const char* msg, size_t length,
                                                         bool print = false) {
  frontend::BackendTable& slots = frontend::Backends();
  frontend::WriteFn write = slots.write.load(std::memory_order_acquire);
  if (write == nullptr) {
    frontend::SelectBackend();
    write = slots.write.load(std::memory_order_acquire);
    if (write == nullptr) return 0;
  }
  // The exemption follows the variable as it is now, not the backend that
  // was selected; once initialised, no backend needs it.
  if (!gInitialised.load(std::memory_order_acquire) &&
      !frontend::NamedBackend().delivers_before_init)
    return -1;
  // --- Recent lines: a backend that writes no log files has its main-log
  // lines kept here (the file log keeps its own as it formats them).
  if (logcore::recent::Wants(prio))
    frontend::KeepLineForBackend(reinterpret_cast<void*>(write), log_id, prio, tag, msg);
  // --- end of recent lines
  const backends::BackendEntry* entry = frontend::SelectedEntry(write);
  if (length != kUnmeasured && entry != nullptr && entry->write_measured != nullptr) {
    // The same road for a print and a write: the backend orders its lines.
    return entry->write_measured(log_id, prio, tag, msg, length);
  }
  if (print) {
    platform::FutexLockGuard one_at_a_time(&gPrintOrderLock);
    return write(log_id, prio, tag, msg);
  }
  return write(log_id, prio, tag, msg);
}

// A message longer than the cut: its first 2047 bytes, copied. Out of
// line, so that the usual message's way saves no registers for the copy.
__attribute__((noinline)) int WriteCutToBackend(int log_id, int prio, const char* tag,
                                                const char* msg) {
  char buffer[kLineBufferSize];
  memcpy(buffer, msg, kLineBufferSize - 1);
  buffer[kLineBufferSize - 1] = '\0';
  return WriteToBackend(log_id, prio, tag, buffer, kLineBufferSize - 1);
}

}  // namespace

extern "C" {

static int LogInit(const char* log_dir, bool start_compression) {
  // The root is checked and fixed once, here, before anything is selected,
  // created or started: a refused root leaves the library as it was.
  std::string root;
  if (log_dir != nullptr && backends::CheckLogRoot(log_dir, nullptr, &root) != 0) return -1;
  if (gInitialised.exchange(true)) {
    // Asked on every call, so a host that initialises twice still gets it;
    // but only for the root logging was set up under: the archiver deletes
    // what it packs, and another directory is not the library's.
    if (start_compression && log_dir != nullptr) {
      const char* fixed = logcore::GetLogRoot();
      if (root == fixed) {
        archive::StartCompressionThread(fixed);
      } else {
        platform::PrintError("liblog: not archiving '%s': logging is set up under '%s'\n",
                             root.c_str(), fixed);
      }
    }
    return -1;
  }
  // --- Recent lines: the VOSTEL_LOG_RECENT setting, at the first init.
  frontend::KeepRecentFromEnvironment();
  // --- end of recent lines
  const bool selects = frontend::Backends().write.load(std::memory_order_acquire) == nullptr;
  frontend::SelectBackend();
  const int result = vostelPrefixLogInit(log_dir != nullptr ? root.c_str() : nullptr, nullptr);
  if (result != 0) {
    // A refused set-up leaves nothing behind, neither the initialised flag
    // nor a backend it selected: writes say so (-1), and the host may try
    // again as if this call had never been made.
    gInitialised.store(false);
    if (selects) frontend::CloseBackend();
    return result;
  }
  // Archiving needs a directory that exists; a null one starts no thread.
  // It works on the root as set-up fixed it, like the writer and cleaner.
  if (start_compression && log_dir != nullptr && result == 0) {
    const char* fixed = logcore::GetLogRoot();
    archive::StartCompressionThread(root == fixed ? fixed : root.c_str());
  }
  return result;
}

// No exception may reach the host: out of memory while fixing the root
// refuses the call.
int vostelLogInit(const char* log_dir, bool start_compression) {
  try {
    return LogInit(log_dir, start_compression);
  } catch (...) {
    return -1;
  }
}

int tirraLogInit(const char* log_dir) { return vostelLogInit(log_dir, false); }

static int PrefixLogInit(const char* log_dir, const char* prefix) {
  if (log_dir == nullptr) return -1;
  std::string root;
  if (backends::CheckLogRoot(log_dir, prefix, &root) != 0) return -1;
  if (gLogDir != nullptr && root == gLogDir) return 0;
  char* copy = strdup(root.c_str());
  if (copy == nullptr) return -1;
  if (backends::SetUpLogFiles(root.c_str(), prefix != nullptr ? prefix : "") != 0) {
    // The running set-up, if any, goes on under its own directory.
    free(copy);
    return LinesGoToLogFiles() ? -1 : 0;
  }
  free(gLogDir);
  gLogDir = copy;
  return 0;
}

int vostelPrefixLogInit(const char* log_dir, const char* prefix) {
  try {
    return PrefixLogInit(log_dir, prefix);
  } catch (...) {
    return -1;
  }
}

int tirraPrefixLogInit(const char* log_dir, const char* prefix) {
  return vostelPrefixLogInit(log_dir, prefix);
}

int vostelLogWriteNoPriCheck(int log_id, int prio, const char* tag, const char* msg) {
  if (msg == nullptr) return 0;
  return WriteToBackend(log_id, prio, tag, msg, kUnmeasured);
}

int vostelLogWrite(int log_id, int prio, const char* tag, const char* msg) {
  if (msg == nullptr) return 0;
  // Cut at 2047 bytes, as "%s" through snprintf into the 2048-byte buffer
  // would, and refused like snprintf when empty or too long for its int
  // result. Only a message that the cut shortens is copied.
  const size_t length = strlen(msg);
  if (length == 0 || length > static_cast<size_t>(INT_MAX)) {
    platform::PrintNotice("snprintf failed\n");
    return 0;
  }
  if (length < kLineBufferSize) return WriteToBackend(log_id, prio, tag, msg, length);
  return WriteCutToBackend(log_id, prio, tag, msg);
}

// Formats a print's text into a buffer of kLineBufferSize bytes: it then
// holds what vostelLogWrite's cut would keep, and goes on as it is, with
// its length (the formatter's strlen of it). 0, with the note, when the
// text is empty or the format failed.
static inline __attribute__((always_inline)) size_t FormatText(char* buffer, const char* fmt,
                                                               va_list args) {
  size_t length = 0;
  logcore::FormatPrintfInto(buffer, kLineBufferSize, fmt, args, &length);
  if (length == 0) platform::PrintNotice("snprintf failed\n");
  return length;
}

// A print before set-up, or to a backend without fast entries.
static __attribute__((noinline)) int PrintThroughBuffer(int log_id, int prio, const char* tag,
                                                        const char* fmt, va_list args) {
  char buffer[kLineBufferSize];
  const size_t length = FormatText(buffer, fmt, args);
  if (length == 0) return 0;
  return WriteToBackend(log_id, prio, tag, buffer, length, true);
}

// A print below the gate: it writes nothing, so it is done.
static inline __attribute__((always_inline)) int BelowGate(int prio, const char* tag,
                                                           const char* fmt, va_list args) {
  // --- Recent lines: a line below the gate is still kept when the ring
  // asks for its priority (one test while the ring is off).
  if (logcore::recent::Wants(prio)) frontend::KeepPrintBelowGate(prio, tag, fmt, args);
  // --- end of recent lines
  return 0;
}

static inline __attribute__((always_inline)) int LogPrintV(int log_id, int prio, const char* tag,
                                                           const char* fmt, va_list args) {
  // The gate is read first without its lock: a print below it writes
  // nothing, so it is as if it had ended before a change of the level that
  // runs meanwhile, and it need not make that change wait. Only a print
  // that may write holds the lock, and tests the gate again under it.
  if (__atomic_load_n(&gLevel, __ATOMIC_RELAXED) > prio) return BelowGate(prio, tag, fmt, args);
  platform::ReadMostlyReaderGuard gate(LevelLock());
  if (gLevel > prio) return BelowGate(prio, tag, fmt, args);
  if (fmt == nullptr) return 0;
  // Once the host has set up and a backend with fast entries is selected,
  // the print goes straight to them: a backend that formats a print into
  // its own line is handed the format, one with a measured write gets the
  // formatted text. Anything else takes the write's checks below.
  const frontend::WriteFn write = frontend::Backends().write.load(std::memory_order_acquire);
  const backends::BackendEntry* entry = frontend::SelectedEntry(write);
  if (entry != nullptr && gInitialised.load(std::memory_order_acquire)) {
    if (entry->print_formatted != nullptr) {
      const int result = entry->print_formatted(log_id, prio, tag, fmt, args);
      if (__builtin_expect(result == backends::kPrintedNothing, 0)) {
        platform::PrintNotice("snprintf failed\n");
        return 0;
      }
      return result;
    }
    if (entry->write_measured != nullptr) {
      char buffer[kLineBufferSize];
      const size_t length = FormatText(buffer, fmt, args);
      if (length == 0) return 0;
      // --- Recent lines: as WriteToBackend keeps them.
      if (logcore::recent::Wants(prio))
        frontend::KeepLineForBackend(reinterpret_cast<void*>(write), log_id, prio, tag, buffer);
      // --- end of recent lines
      return entry->write_measured(log_id, prio, tag, buffer, length);
    }
  }
  return PrintThroughBuffer(log_id, prio, tag, fmt, args);
}

int vostelLogPrint(int log_id, int prio, const char* tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int result = LogPrintV(log_id, prio, tag, fmt, args);
  va_end(args);
  return result;
}

int vostelSetLogLevel(int level) {
  platform::ReadMostlyWriterGuard gate(LevelLock());
  if (level <= VOSTEL_LOG_DEBUG) return VOSTEL_LOG_MARK;
  // Atomic: prints read it before they take the lock.
  __atomic_store_n(&gLevel, level, __ATOMIC_RELAXED);
  return gLevel;
}

int vostelGetLogLevel(void) {
  platform::ReadMostlyWriterGuard gate(LevelLock());
  return gLevel;
}

void vostelLogClose(void) { frontend::CloseBackend(); }

int vostelSetLogLimit(int limit, int value) { return backends::SetLogFileLimit(limit, value); }

}  // extern "C"
