// Scenarios in a child process: a function of the test or a program it
// runs, with the child's exit status or signal, its standard output and
// error when asked for, and a guard that ends a child that hangs. The
// library keeps process-wide state, so a test that needs a fresh process,
// a crash or an exit runs it here.
#ifndef LIBLOG_TESTS_SUPPORT_CHILD_PROCESS_H
#define LIBLOG_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ChildOptions {
  // Set (or, with a null value, removed) in the child's environment.
  std::vector<std::pair<std::string, const char*>> env;
  std::string cwd;  // empty: the test's own
  // Standard output and error go to ChildResult::out and err (through
  // anonymous files, so a child that writes much never blocks and nothing
  // is left on disk); otherwise they are the test's own.
  bool capture = false;
  // With capture: standard error goes into out as well, in the order written.
  bool merge_error_into_output = false;
  // Runs in the child after the environment, directory and streams are set
  // and before the function or program: limits, sanitizer options.
  std::function<void()> prepare = nullptr;
  // A child still running after this long hangs; it is killed and
  // ChildResult::hung is set. Only a guard: tests never measure with it.
  int hang_guard_seconds = 300;
};

struct ChildResult {
  pid_t pid = -1;
  int status = -1;    // as waitpid gives it; -1 when the child could not start
  bool hung = false;  // killed by the hang guard
  std::string out, err;
};

// A child that runs while the test goes on: it starts on construction, and
// Wait() (or the destructor, which kills it first) reaps it.
class Child {
 public:
  // Runs body in a forked child, which exits 0 when body returns without a
  // failed gtest assertion and 1 otherwise.
  Child(const std::function<void()>& body, const ChildOptions& options = ChildOptions());
  // Executes the program at path with argv (argv[0] included: the library
  // names its files after it).
  Child(const std::string& path, const std::vector<std::string>& argv,
        const ChildOptions& options = ChildOptions());
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept;

  pid_t pid() const { return pid_; }
  // Waits for the end (up to the hang guard) and reads what was captured.
  ChildResult Wait();

 private:
  void Start(const std::function<void()>& run_in_child, const ChildOptions& options);

  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  int guard_seconds_ = 0;
  bool waited_ = false;
};

// Runs body (or the program) in a child and waits for it.
ChildResult RunFunction(const std::function<void()>& body,
                        const ChildOptions& options = ChildOptions());
ChildResult RunProgram(const std::string& path, const std::vector<std::string>& argv,
                       const ChildOptions& options = ChildOptions());

// Waits for pid, a child of this process, for at most seconds and kills it
// when it still runs then. The status as waitpid gives it; hung (when not
// null) says whether it had to be killed.
int WaitWithGuard(pid_t pid, int seconds, bool* hung = nullptr);

// RunFunction's status alone, for the many tests that need no more.
int RunInChild(const std::function<void()>& body);

// True when status is a normal exit with code 0.
bool ExitedCleanly(int status);

// "exited with 3", "killed by Segmentation fault": for failure messages.
std::string DescribeStatus(int status);

}  // namespace testsupport

#endif  // LIBLOG_TESTS_SUPPORT_CHILD_PROCESS_H
