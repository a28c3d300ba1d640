// The socket wrappers of socket.h.
#include "platform/socket.h"

#include "platform/file_ops.h"

namespace platform {

int Socket(int domain, int type, int protocol) {
  if (FaultInjected(FileOp::kConnect)) return -1;
  return socket(domain, type, protocol);
}

int Connect(int fd, const struct sockaddr* address, socklen_t length) {
  if (FaultInjected(FileOp::kConnect)) return -1;
  return connect(fd, address, length);
}

ssize_t Send(int fd, const void* data, size_t size, int flags) {
  if (FaultInjected(FileOp::kDescriptorWrite)) return -1;
  return send(fd, data, size, flags);
}

}  // namespace platform
