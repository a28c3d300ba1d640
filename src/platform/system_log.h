// The system log, for the message layer's syslog send method: thin
// wrappers over openlog and syslog, so that the layers above name no
// system call. Safe to call from any thread (syslog takes its own lock).
#ifndef LIBLOG_PLATFORM_SYSTEM_LOG_H
#define LIBLOG_PLATFORM_SYSTEM_LOG_H

#include <cstddef>

namespace platform {

// openlog(ident, options, facility): ident must stay valid for as long as
// the system log is used.
void OpenSystemLog(const char* ident, int options, int facility);

// One entry of the system log at priority: the length bytes of text, which
// need not end in a NUL.
void WriteSystemLog(int priority, const char* text, size_t length);

}  // namespace platform

#endif  // LIBLOG_PLATFORM_SYSTEM_LOG_H
