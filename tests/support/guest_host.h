// Runs tests/integration/hosts/guest_host, a C host program, as its own process: one
// scenario per run, with the environment, working directory and standard
// streams the test gives it.
#ifndef LIBLOG_TESTS_GUEST_HOST_H
#define LIBLOG_TESTS_GUEST_HOST_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

#ifndef GUEST_HOST_PATH
#error "the build defines GUEST_HOST_PATH"
#endif

namespace guesthost {

struct Run {
  int status = -1;
  std::string out, err;
};

struct Options {
  // Set (or, with a null value, removed) in the host's environment.
  std::vector<std::pair<std::string, const char*>> env;
  std::string cwd;  // empty: the test's own
};

// Runs guest_host with args; its standard output and error go to files in
// scratch (a directory of the test's), which are read back.
inline Run RunHost(const std::string& scratch, const std::vector<std::string>& args,
                   const Options& options = Options()) {
  const std::string out_path = scratch + "/host.out", err_path = scratch + "/host.err";
  Run run;
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : options.env) {
      if (value != nullptr) setenv(name.c_str(), value, 1);
      else unsetenv(name.c_str());
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    close(out);
    close(err);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("guest_host"));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(GUEST_HOST_PATH, argv.data());
    _exit(127);
  }
  waitpid(pid, &run.status, 0);
  run.out = testsupport::ReadFile(out_path);
  run.err = testsupport::ReadFile(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
  return run;
}

inline std::string Describe(int status) {
  if (WIFSIGNALED(status)) return std::string("killed by signal ") + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

// Every file below root whose name contains part, as paths below root.
inline std::vector<std::string> FilesNamed(const std::string& root, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& path : testsupport::ListFilesRecursive(root)) {
    const size_t slash = path.rfind('/');
    if (path.find(part, slash == std::string::npos ? 0 : slash + 1) != std::string::npos) {
      found.push_back(path);
    }
  }
  return found;
}

}  // namespace guesthost

#endif  // LIBLOG_TESTS_GUEST_HOST_H
