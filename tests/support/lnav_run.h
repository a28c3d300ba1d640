// Running lnav from a test, with a scratch HOME so that the formats it
// installs and reads are the test's own.
#ifndef LIBLOG_TESTS_SUPPORT_LNAV_RUN_H
#define LIBLOG_TESTS_SUPPORT_LNAV_RUN_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

// The lnav on PATH, or "" when it is not installed.
inline std::string FindLnav() {
  const char* path = getenv("PATH");
  std::string list = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= list.size();) {
    size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    std::string candidate = list.substr(start, colon - start) + "/lnav";
    if (colon > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return "";
}

// Runs lnav with home as HOME and nothing on standard input; returns its
// exit code, with standard output and error (kept in capture on the way)
// in *out.
inline int RunLnav(const std::string& lnav, const std::string& home, const std::string& capture,
                   const std::vector<std::string>& args, std::string* out) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    std::vector<char*> argv = {const_cast<char*>(lnav.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(lnav.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *out = ReadFile(capture);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testsupport

#endif  // LIBLOG_TESTS_SUPPORT_LNAV_RUN_H
