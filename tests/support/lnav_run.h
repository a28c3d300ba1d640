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
// exit code, with standard output and error in *out.
inline int RunLnav(const std::string& lnav, const std::string& home,
                   const std::vector<std::string>& args, std::string* out) {
  ChildOptions options;
  options.env = {{"HOME", home.c_str()}, {"XDG_CONFIG_HOME", nullptr}};
  options.capture = true;
  options.merge_error_into_output = true;
  options.prepare = [] {
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0) _exit(126);
    close(null);
  };
  std::vector<std::string> argv = {lnav};
  argv.insert(argv.end(), args.begin(), args.end());
  const ChildResult run = RunProgram(lnav, argv, options);
  *out = run.out;
  return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
}

}  // namespace testsupport

#endif  // LIBLOG_TESTS_SUPPORT_LNAV_RUN_H
