// Forking while other threads log. Only the forking thread lives on in the
// child, so a lock that another thread held at that moment would stay held
// there for ever, and the child's first line would hang. Around fork() the
// forking thread therefore takes the core's locks itself (in their order),
// so the child starts with every guarded structure in a finished state.
#include "core/message/fork_guard.h"

#if defined(__SANITIZE_THREAD__)
#define LOGCORE_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LOGCORE_UNDER_TSAN 1
#endif
#endif
#ifdef LOGCORE_UNDER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

#include "core/message/common_line.h"
#include "core/files/log_file_object.h"
#include "logcore/log_destination.h"
#include "logcore/mutex.h"
#include "platform/process.h"

namespace logcore {
namespace {

// Calls act on the file object of every destination there is.
template <typename Act>
void ForEachFileObject(Act act) {
  for (int type = 0; type < NUM_LOG_TYPES; ++type) {
    for (int severity = 0; severity < NUM_SEVERITIES; ++severity) {
      LogDestination* destination = LogDestination::existing_destination(severity, type);
      if (destination != nullptr) act(destination->fileobject());
    }
  }
}

void LockBeforeFork() {
  // Lines on their way never wait for core_mutex; what holds core_mutex
  // may wait for them (a file object that goes). So core_mutex first, then
  // no line in flight.
  core_mutex.Lock();
  internal::CommonLineLock().Lock();
  // Written lines may still sit in a stream's buffer, which the child
  // inherits; it would write them a second time when it closes the file.
  ForEachFileObject([](LogFileObject& file) { file.Flush(); });
  LogDestination::sink_mutex_.Lock();
}

void UnlockInParent() {
  LogDestination::sink_mutex_.Unlock();
  internal::CommonLineLock().Unlock();
  core_mutex.Unlock();
}

// The thread sanitizer keeps its own record of who holds a lock and does
// not see the reset as a release: tell it.
void ResetLockInChild(Mutex* mu) {
#ifdef LOGCORE_UNDER_TSAN
  __tsan_mutex_pre_unlock(mu, 0);
  __tsan_mutex_post_unlock(mu, 0);
#endif
  mu->ResetInForkedChild();
}

void ResetInChild() {
  ForEachFileObject([](LogFileObject& file) { file.LetGoOfFileInForkedChild(); });
  ResetLockInChild(&LogDestination::sink_mutex_);
  ResetLockInChild(&core_mutex);
  // Owned by no thread: the one thread left lets it go.
  internal::CommonLineLock().ResetInForkedChild();
}

}  // namespace

void InstallForkGuard() {
  static const int registered =
      platform::RegisterForkHandlers(LockBeforeFork, UnlockInParent, ResetInChild);
  (void)registered;
}

namespace {
// At load, before any lock of the layers above exists.
const bool kInstalledAtLoad = (InstallForkGuard(), true);
}  // namespace

}  // namespace logcore
