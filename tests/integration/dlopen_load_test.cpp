// The library loaded with dlopen rather than linked: a host whose plugins or
// language bindings bring it in at run time must get it loaded, and its
// lines written, from the main thread and from threads started later.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/test_support.h"

#ifndef DLOPEN_HOST_PATH
#error "the build defines DLOPEN_HOST_PATH and LIBLOG_SHARED_PATH"
#endif

namespace {

using testsupport::ListFilesRecursive;
using testsupport::ReadFile;
using testsupport::TempDir;

TEST(DlopenLoad, LoadsAndWritesFromEveryThread) {
  TempDir dir;
  const std::string root = dir / "logs";
  testsupport::ChildOptions options;
  options.capture = true;
  const testsupport::ChildResult host =
      testsupport::RunProgram(DLOPEN_HOST_PATH, {"dlopen_host", LIBLOG_SHARED_PATH, root}, options);
  ASSERT_TRUE(testsupport::ExitedCleanly(host.status)) << host.status << ": " << host.err;
  std::string logs;
  for (const std::string& f : ListFilesRecursive(root))
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".log") == 0) logs += ReadFile(root + "/" + f);
  EXPECT_NE(logs.find("[host] from the main thread\n"), std::string::npos) << logs;
  EXPECT_NE(logs.find("[host] from a thread\n"), std::string::npos) << logs;
}

}  // namespace
