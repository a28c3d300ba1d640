// Runs tests/integration/hosts/guest_host, a C host program, as its own process: one
// scenario per run, with the environment, working directory and standard
// streams the test gives it.
#ifndef LIBLOG_TESTS_GUEST_HOST_H
#define LIBLOG_TESTS_GUEST_HOST_H

#include <string>
#include <vector>

#include "support/test_support.h"

#ifndef GUEST_HOST_PATH
#error "the build defines GUEST_HOST_PATH"
#endif

namespace guesthost {

// What a run gave: its status and its standard output and error.
using Run = testsupport::ChildResult;
// The host's environment and working directory.
using Options = testsupport::ChildOptions;

// Runs guest_host with args on the shared child-process fixture; its
// standard output and error are read back.
inline Run RunHost(const std::vector<std::string>& args, const Options& options = Options()) {
  Options captured = options;
  captured.capture = true;
  std::vector<std::string> argv = {"guest_host"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProgram(GUEST_HOST_PATH, argv, captured);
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
