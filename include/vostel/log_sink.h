// liblog: the C++ interface of a host-supplied log sink.
//
// With VOSTEL_LOG_BACKEND=customlogsink every line written through the C
// interface is handed to the installed delegate instead of a file. The
// library never owns or destroys a delegate; keep it alive while it is
// installed (and until writes that may already have read it have returned).
#ifndef VOSTEL_LOG_SINK_H
#define VOSTEL_LOG_SINK_H

#include <string>

#include "vostel/log.h"

namespace sd {
namespace log {

class LogSinkDelegate {
 public:
  virtual ~LogSinkDelegate() = default;

  // Called once per line, possibly from several threads at once.
  // level: 0 debug (and every priority without a level of its own),
  // 1 info, 2 warning, 3 error, 4 fatal. tag is never null. message lives
  // only for the duration of the call. Must not throw.
  virtual void writeLog(const char* tag, int level, const std::string& message) = 0;

  // Install sink (null uninstalls). Replaces an earlier delegate without
  // telling or destroying it. Any thread, any time.
  VOSTEL_LOG_API static void setCustomLogSink(LogSinkDelegate* sink);
};

}  // namespace log
}  // namespace sd

#endif  // VOSTEL_LOG_SINK_H
