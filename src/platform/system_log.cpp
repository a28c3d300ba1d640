// The system log (see system_log.h).
#include "platform/system_log.h"

#include <syslog.h>

namespace platform {

void OpenSystemLog(const char* ident, int options, int facility) {
  openlog(ident, options, facility);
}

void WriteSystemLog(int priority, const char* text, size_t length) {
  syslog(priority, "%.*s", static_cast<int>(length), text);
}

}  // namespace platform
