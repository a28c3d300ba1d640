// The Linux side of platform.h: ids, the program name, the process table.
#include "platform/platform.h"

#include "platform/clock.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/file_ops.h"

extern char* program_invocation_short_name;

namespace platform {

std::atomic<int> detail::gCachedProcessId{0};
std::atomic<unsigned> detail::gForks{0};

int CurrentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

namespace {
// 0 is no thread's id: not asked yet in this thread.
LIBLOG_LINE_THREAD_STATE thread_local int tCachedThreadId = 0;
// Only the forking thread lives on in the child, under a new id, and the
// child is a new process.
void ForgetIdsInChild() {
  tCachedThreadId = 0;
  detail::gCachedProcessId.store(0, std::memory_order_relaxed);
  detail::gForks.fetch_add(1, std::memory_order_relaxed);
}
const int kForgetAtFork = pthread_atfork(nullptr, nullptr, ForgetIdsInChild);
}  // namespace

int CachedThreadId() {
  (void)kForgetAtFork;
  if (tCachedThreadId == 0) tCachedThreadId = CurrentThreadId();
  return tCachedThreadId;
}

namespace detail {
int ReadProcessId() {
  (void)kForgetAtFork;
  const int pid = static_cast<int>(getpid());
  gCachedProcessId.store(pid, std::memory_order_relaxed);
  return pid;
}
}  // namespace detail

int Uname(struct utsname* name) {
  if (FaultInjected(FileOp::kUname)) return -1;
  return uname(name);
}

const char* ProgramShortName() {
  return program_invocation_short_name != nullptr ? program_invocation_short_name : "";
}

ProcessListing LookUpProcess(int pid) {
  // Pid 0 is the kernel's idle task: it always runs, though /proc does not
  // show it (process tables that list every task do). Names whose pid
  // field reads as 0 (those ending in ".log") therefore belong to a live
  // process, so their files are never taken for abandoned.
  if (pid == 0) return ProcessListing::kListed;
  if (pid < 0) return ProcessListing::kNotListed;
  char path[32];
  snprintf(path, sizeof(path), "/proc/%d", pid);
  struct stat st;
  if (stat(path, &st) == 0) return ProcessListing::kListed;
  if (errno == ENOENT) {
    // Tell "no such process" from "no process table": /proc itself must be
    // readable for the answer to mean anything.
    if (access("/proc/self", F_OK) == 0) return ProcessListing::kNotListed;
  }
  return ProcessListing::kUnknown;
}

bool ProcessCommandName(int pid, std::string* name) {
  if (pid <= 0) return false;
  char path[48];
  snprintf(path, sizeof(path), "/proc/%d/comm", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[64];
  ssize_t n;
  do {
    n = read(fd, buf, sizeof(buf) - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n < 0) return false;
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\0')) --n;
  name->assign(buf, static_cast<size_t>(n));
  return true;
}

// The clock and sleep calls (clock.h).
void ReadRealTime(struct timespec* now) { clock_gettime(CLOCK_REALTIME, now); }

time_t CurrentTime() { return time(nullptr); }

void SleepSeconds(int seconds) {
  struct timespec left = {seconds, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
