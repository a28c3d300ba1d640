// The socket and descriptor calls of the daemon and device backends.
#include "platform/socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

int OpenDatagramSocket() { return socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

int SetNonBlocking(int fd) { return fcntl(fd, F_SETFL, O_NONBLOCK); }

int ConnectSocket(int fd, const struct sockaddr_un& address) {
  return connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address));
}

ssize_t WriteVector(int fd, const struct iovec* pieces, int count) {
  return writev(fd, pieces, count);
}

int CloseDescriptor(int fd) { return close(fd); }

}  // namespace platform
