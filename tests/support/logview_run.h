// Running logview in-process from a test, for the tests that link the
// viewer's code: what it printed on each stream and its exit status.
#ifndef LIBLOG_TESTS_SUPPORT_LOGVIEW_RUN_H
#define LIBLOG_TESTS_SUPPORT_LOGVIEW_RUN_H

#include <string>
#include <vector>

#include "logview.h"
#include "output.h"

namespace testsupport {

struct ViewResult {
  int status;
  std::string out;
  std::string err;
};

inline ViewResult View(const std::vector<std::string>& args) {
  logview::StringOutput out, err;
  int status = logview::RunLogview(args, &out, &err, false);
  return {status, out.text(), err.text()};
}

}  // namespace testsupport

#endif  // LIBLOG_TESTS_SUPPORT_LOGVIEW_RUN_H
