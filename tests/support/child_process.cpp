// The child-process fixture: fork, set the child up, run a function or
// exec a program, and wait with a guard against a hang.
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testsupport {
namespace {

// Reads with pread from offset 0 and leaves the file position alone. The child's streams are
// duplicates of this descriptor and share its position, so after the child has written, a plain
// read would start at the end and return nothing.
std::string ReadWhole(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  off_t at = 0;
  while ((n = pread(fd, buf, sizeof(buf), at)) > 0) {
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

// Resetting to -1 makes a second call do nothing, so the destructor can run after Wait() has
// already closed the descriptors.
void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// A descriptor that becomes readable when pid ends, so the wait needs no
// polling; -1 where the kernel has none.
int OpenPidDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  // A failing call also gives -1, which sends WaitWithGuard to its sleeping fallback.
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// With WNOHANG the result is 0 while the child still runs.
pid_t WaitRetrying(pid_t pid, int* status, int flags) {
  pid_t r;
  while ((r = waitpid(pid, status, flags)) == -1 && errno == EINTR) {
  }
  return r;
}

}  // namespace

Child::Child(const std::function<void()>& body, const ChildOptions& options) {
  Start(
      [&body] {
        body();
        // _exit does not flush stdio, so buffered output would be lost without this. _exit itself
        // keeps the child from returning into the parent's test run.
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      options);
}

Child::Child(const std::string& path, const std::vector<std::string>& argv,
             const ChildOptions& options) {
  Start(
      [&path, &argv] {
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        // execv finds the end of the arguments by this null pointer. The others point into argv's
        // strings, which must stay alive until the call.
        args.push_back(nullptr);
        execv(path.c_str(), args.data());
        // Reached only when execv fails.
        _exit(127);
      },
      options);
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      out_fd_(other.out_fd_),
      err_fd_(other.err_fd_),
      guard_seconds_(other.guard_seconds_),
      waited_(other.waited_) {
  // The moved-from object must neither kill the child nor close the descriptors that now belong
  // here.
  other.pid_ = -1;
  other.out_fd_ = other.err_fd_ = -1;
}

Child::~Child() {
  // A pid of -1 passed to kill would signal every process it may reach, and a reaped pid may
  // already belong to another process.
  if (pid_ > 0 && !waited_) {
    kill(pid_, SIGKILL);
    int status;
    WaitRetrying(pid_, &status, 0);
  }
  CloseIfOpen(&out_fd_);
  CloseIfOpen(&err_fd_);
}

// On failure pid_ stays at or below 0, and Wait() then reports status -1. In the child this
// function never returns.
void Child::Start(const std::function<void()>& run_in_child, const ChildOptions& options) {
  guard_seconds_ = options.hang_guard_seconds;
  if (options.capture) {
    // Close-on-exec: the program sees them only as its standard streams.
    out_fd_ = memfd_create("child-stdout", MFD_CLOEXEC);
    if (!options.merge_error_into_output) err_fd_ = memfd_create("child-stderr", MFD_CLOEXEC);
    if (out_fd_ < 0 || (!options.merge_error_into_output && err_fd_ < 0)) {
      ADD_FAILURE() << "memfd_create failed: " << strerror(errno);
      return;
    }
  }
  // Whatever stdio holds would otherwise be written by both processes.
  fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed: " << strerror(errno);
    return;
  }
  if (pid_ != 0) return;
  for (const auto& [name, value] : options.env) {
    if (value != nullptr) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
  }
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  if (options.capture) {
    const int err = options.merge_error_into_output ? out_fd_ : err_fd_;
    // The copies made by dup2 lack close-on-exec, so they survive execv. When merged, 1 and 2
    // share one file position: after "one\n" on output, "two\n" on error lands at byte 4.
    if (dup2(out_fd_, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    CloseIfOpen(&out_fd_);
    CloseIfOpen(&err_fd_);
  }
  if (options.prepare) options.prepare();
  run_in_child();
  _exit(127);  // run_in_child does not return
}

ChildResult Child::Wait() {
  ChildResult result;
  result.pid = pid_;
  // A second call returns the pid with status -1 and no output.
  if (pid_ <= 0 || waited_) return result;
  result.status = WaitWithGuard(pid_, guard_seconds_, &result.hung);
  waited_ = true;
  if (out_fd_ >= 0) result.out = ReadWhole(out_fd_);
  if (err_fd_ >= 0) result.err = ReadWhole(err_fd_);
  CloseIfOpen(&out_fd_);
  CloseIfOpen(&err_fd_);
  return result;
}

ChildResult RunFunction(const std::function<void()>& body, const ChildOptions& options) {
  return Child(body, options).Wait();
}

ChildResult RunProgram(const std::string& path, const std::vector<std::string>& argv,
                       const ChildOptions& options) {
  return Child(path, argv, options).Wait();
}

int RunInChild(const std::function<void()>& body) { return RunFunction(body).status; }

bool ExitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

int WaitWithGuard(pid_t pid, int seconds, bool* hung) {
  if (hung != nullptr) *hung = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const int pid_fd = OpenPidDescriptor(pid);
  int status = -1;
  for (;;) {
    // Checked before the deadline, so even a guard of 0 seconds collects a child that has already
    // ended.
    const pid_t r = WaitRetrying(pid, &status, WNOHANG);
    // -1 means there is no such child to wait for; that is reported as status -1, not as a hang.
    if (r == pid || r == -1) {
      if (pid_fd >= 0) close(pid_fd);
      return r == pid ? status : -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pid_fd >= 0) {
      struct pollfd ended = {pid_fd, POLLIN, 0};
      // A 300-second guard waits in rounds of at most 60 seconds. An early return, as on a signal,
      // only leads to another check.
      poll(&ended, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    } else {
      usleep(static_cast<useconds_t>(std::min<long long>(left.count(), 10)) * 1000);
    }
  }
  if (pid_fd >= 0) close(pid_fd);
  kill(pid, SIGKILL);
  // The child may have ended just before the kill; status is then its own, though hung is still
  // set.
  WaitRetrying(pid, &status, 0);
  if (hung != nullptr) *hung = true;
  return status;
}

std::string DescribeStatus(int status) {
  if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  // Status -1, from a child that never started, ends up here as "status -1".
  return "status " + std::to_string(status);
}

}  // namespace testsupport
