// The re-arrangement walk with the type prefixes handed in, for the
// housekeeping thread: it walks with the prefixes of the rotation that
// asked, never reading the ones the core may be changing.
#ifndef LIBLOG_HOUSEKEEPING_LOG_REARRANGE_INTERNAL_H
#define LIBLOG_HOUSEKEEPING_LOG_REARRANGE_INTERNAL_H

#include <string>

namespace logcore {

struct FilePrefixes {
  std::string common;  // "common-<process>-"
  std::string trace;   // "trace-<process>-"
};

// re_arrange_log_file with the given prefixes in place of the process-wide
// ones.
void RearrangeLogFiles(std::string dir, int type, const FilePrefixes& prefixes);

}  // namespace logcore

#endif  // LIBLOG_HOUSEKEEPING_LOG_REARRANGE_INTERNAL_H
