// Unix-domain sockets to the log daemons, behind the same thin wrappers as
// file_ops.h (and failing the same way when a test arms a failure):
// socket and connect count as kConnect, send as kDescriptorWrite. Each is
// as async-signal-safe as the call it wraps.
#ifndef LIBLOG_PLATFORM_SOCKET_H
#define LIBLOG_PLATFORM_SOCKET_H

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace platform {

int Socket(int domain, int type, int protocol);
int Connect(int fd, const struct sockaddr* address, socklen_t length);
ssize_t Send(int fd, const void* data, size_t size, int flags);

}  // namespace platform

#endif  // LIBLOG_PLATFORM_SOCKET_H
