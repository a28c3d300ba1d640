// The housekeeping thread: tidying after rotations and the compression
// passes, one thread per process.
#include "housekeeping/housekeeping_thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/config/core_state.h"
#include "housekeeping/compress_thread.h"
#include "housekeeping/log_cleaner_internal.h"
#include "housekeeping/log_rearrange_internal.h"

namespace logcore {
namespace housekeeping {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::hours kArchiveInterval{2};
// With no directory to archive, an idle thread ends after this long and
// the next rotation starts another: a host that never archives keeps no
// thread between bursts of rotations.
constexpr std::chrono::seconds kIdleLinger{30};
// How long exit waits for the tidying rotations asked for. Only a guard
// against a disk that hangs: a pass over a large root takes milliseconds.
constexpr std::chrono::seconds kExitWait{5};

struct TidyRequest {
  // What makes two requests the same: one file object's rotations.
  std::string base_filename;
  bool name_chosen = false;
  // What the passes need, copied from the core at the request.
  bool rearrange = false;
  std::string dir;
  int type = 0;
  FilePrefixes prefixes;
  bool clean = false;
  std::vector<CleanerTarget> cleaner_targets;
};

struct ArchivedDirectory {
  std::string dir;
  SteadyClock::time_point due;
};

enum class Work { kNone, kTidy, kArchive };

struct State {
  std::mutex lock;
  std::condition_variable wake;    // the thread waits here for work
  std::condition_variable parked;  // exit waits here for the thread to end
  std::deque<TidyRequest> pending;
  std::vector<ArchivedDirectory> archived;
  bool thread_running = false;
  Work running = Work::kNone;
  bool exiting = false;  // exit has begun: no new work, no more archiving
  bool forked_child = false;
  State* parent = nullptr;  // the parent's, kept reachable
};

// The thread sanitizer cannot follow a thread started in a forked child of
// a threaded process (it ends the child): built with it, a forked child
// tidies on the rotating thread instead. Archiving in a child starts the
// thread as it always has.
#if defined(__SANITIZE_THREAD__)
constexpr bool kTidyThreadInForkedChild = false;
#else
constexpr bool kTidyThreadInForkedChild = true;
#endif

// Never destroyed: the thread may outlive static destruction when exit
// stops waiting for it. A forked child gets a fresh one (the thread and
// whatever it held stay behind in the parent); the old one stays
// reachable so leak checkers do not count it.
std::atomic<State*> gState{nullptr};
std::atomic<bool> gStopRequested{false};
std::atomic<bool> gExitBegun{false};
std::once_flag gSetUp;

void InChildAfterFork() {
  // The child has none of the parent's threads; what they were asked to
  // do, they still do in the parent.
  State* fresh = new State;
  fresh->forked_child = true;
  fresh->parent = gState.load(std::memory_order_relaxed);
  gState.store(fresh, std::memory_order_release);
}

void AtExit();

State& GetState() {
  std::call_once(gSetUp, [] {
    gState.store(new State, std::memory_order_release);
    pthread_atfork(nullptr, nullptr, InChildAfterFork);
    atexit(AtExit);
  });
  return *gState.load(std::memory_order_acquire);
}

// Set up at load, so that a child forked before the first rotation knows
// it is one.
const bool gSetUpAtLoad = (GetState(), true);

bool SameFileObject(const TidyRequest& a, const TidyRequest& b) {
  return a.name_chosen == b.name_chosen && a.base_filename == b.base_filename;
}

void RunTidy(const TidyRequest& request) {
  // The cleaner after the walk, so files just moved into date directories
  // are judged too.
  if (request.rearrange) RearrangeLogFiles(request.dir, request.type, request.prefixes);
  if (request.clean) RunCleanerOn(request.cleaner_targets);
}

// The thread's next piece of work, taken under the lock; waits for one.
// False when the thread is to end.
bool TakeWork(State& s, std::unique_lock<std::mutex>& held, TidyRequest* tidy,
              std::string* archive_dir) {
  for (;;) {
    if (!s.pending.empty()) {
      *tidy = std::move(s.pending.front());
      s.pending.pop_front();
      s.running = Work::kTidy;
      return true;
    }
    if (s.exiting) return false;
    if (s.archived.empty()) {
      const bool woken = s.wake.wait_for(held, kIdleLinger, [&] {
        return !s.pending.empty() || !s.archived.empty() || s.exiting;
      });
      if (!woken) return false;
      continue;
    }
    ArchivedDirectory* next = &s.archived.front();
    for (ArchivedDirectory& candidate : s.archived) {
      if (candidate.due < next->due) next = &candidate;
    }
    const SteadyClock::time_point now = SteadyClock::now();
    if (next->due <= now) {
      *archive_dir = next->dir;
      next->due = now + kArchiveInterval;
      s.running = Work::kArchive;
      return true;
    }
    const SteadyClock::time_point due = next->due;
    s.wake.wait_until(held, due, [&] { return !s.pending.empty() || s.exiting; });
  }
}

void ThreadBody(State* s) {
  std::unique_lock<std::mutex> held(s->lock);
  for (;;) {
    TidyRequest tidy;
    std::string archive_dir;
    if (!TakeWork(*s, held, &tidy, &archive_dir)) break;
    const Work work = s->running;
    held.unlock();
    try {
      if (work == Work::kTidy) {
        RunTidy(tidy);
      } else {
        archive::RunCompressionPass(archive_dir);
      }
    } catch (...) {
      // Out of memory in a pass: the next request tries again.
    }
    held.lock();
    s->running = Work::kNone;
  }
  s->thread_running = false;
  s->running = Work::kNone;
  held.unlock();
  s->parked.notify_all();
}

// Under s.lock. False when no thread can be had.
bool EnsureThread(State& s, bool for_tidy) {
  if (s.thread_running) return true;
  if (for_tidy && s.forked_child && !kTidyThreadInForkedChild) return false;
  try {
    std::thread(ThreadBody, &s).detach();
  } catch (...) {
    return false;
  }
  s.thread_running = true;
  return true;
}

void AtExit() {
  State& s = *gState.load(std::memory_order_acquire);
  std::unique_lock<std::mutex> held(s.lock);
  s.exiting = true;
  gExitBegun.store(true, std::memory_order_relaxed);
  s.wake.notify_all();
  // An archive pass may take seconds and is safe to cut short (the next
  // pass removes its temporary): it is not waited for. The tidying that
  // rotations asked for is, so that what they would have moved and removed
  // is gone once the host has ended, as when rotations did it themselves.
  if (s.running != Work::kArchive) {
    s.parked.wait_for(held, kExitWait, [&] { return !s.thread_running; });
  }
  // Whatever still runs stops at its next entry.
  gStopRequested.store(true, std::memory_order_relaxed);
}

}  // namespace

void RequestTidyAfterRotation(bool name_chosen, const std::string& base_filename) {
  TidyRequest request;
  try {
    request.base_filename = base_filename;
    request.name_chosen = name_chosen;
    // Files of default naming live in shared directories and are never
    // named with this program's type prefixes: nothing there to re-arrange.
    request.rearrange = name_chosen;
    if (request.rearrange) {
      const size_t slash = base_filename.rfind('/');
      request.dir = slash == std::string::npos ? std::string() : base_filename.substr(0, slash + 1);
      request.type = base_filename.find("trace") != std::string::npos ? 1 : 0;
      request.prefixes = FilePrefixes{gCommonFilePrefix, gTraceFilePrefix};
    }
    request.clean = IsLogCleanerEnabled();
    if (request.clean) request.cleaner_targets = CleanerTargets(name_chosen, base_filename);
  } catch (...) {
    return;  // out of memory: the next rotation asks again
  }
  if (!request.rearrange && !request.clean) return;

  State& s = GetState();
  {
    std::lock_guard<std::mutex> held(s.lock);
    // After exit has begun the host is ending: the next process that
    // rotates in this root does the work.
    if (s.exiting) return;
    if (EnsureThread(s, true)) {
      for (TidyRequest& waiting : s.pending) {
        if (SameFileObject(waiting, request)) {
          // The later request's view of the core replaces the earlier one.
          const bool rearrange = waiting.rearrange || request.rearrange;
          const bool clean = waiting.clean || request.clean;
          if (!request.clean) request.cleaner_targets = std::move(waiting.cleaner_targets);
          waiting = std::move(request);
          waiting.rearrange = rearrange;
          waiting.clean = clean;
          return;
        }
      }
      try {
        s.pending.push_back(std::move(request));
      } catch (...) {
        return;
      }
      s.wake.notify_one();
      return;
    }
  }
  // No thread to be had: the work is done here, as a rotation always did it.
  RunTidy(request);
}

bool AddArchivedDirectory(const std::string& log_dir) {
  State& s = GetState();
  std::lock_guard<std::mutex> held(s.lock);
  if (s.exiting) return false;
  for (const ArchivedDirectory& known : s.archived) {
    if (known.dir == log_dir) return false;
  }
  try {
    s.archived.push_back(ArchivedDirectory{log_dir, SteadyClock::now()});
  } catch (...) {
    return false;
  }
  if (!EnsureThread(s, false)) {
    s.archived.pop_back();
    return false;
  }
  s.wake.notify_one();
  return true;
}

bool Idle() {
  State& s = GetState();
  std::lock_guard<std::mutex> held(s.lock);
  if (!s.pending.empty() || s.running != Work::kNone) return false;
  // An archive pass that is due is waiting too.
  const SteadyClock::time_point now = SteadyClock::now();
  for (const ArchivedDirectory& known : s.archived) {
    if (known.due <= now) return false;
  }
  return true;
}

bool StopRequested() { return gStopRequested.load(std::memory_order_relaxed); }

bool ExitBegun() { return gExitBegun.load(std::memory_order_relaxed); }

}  // namespace housekeeping
}  // namespace logcore
