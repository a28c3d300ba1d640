// The socket and descriptor calls of the daemon and device backends, behind
// thin wrappers: each is the one system call it names, with the system's
// result and errno, so the backends reach the system only through here.
#ifndef LIBLOG_PLATFORM_SOCKET_H
#define LIBLOG_PLATFORM_SOCKET_H

#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>

namespace platform {

// A new Unix-domain datagram socket, close-on-exec. The descriptor, or -1.
int OpenDatagramSocket();

// Sets the descriptor's status flags to O_NONBLOCK alone (fcntl F_SETFL).
// 0, or -1 with errno set.
int SetNonBlocking(int fd);

// Connects fd to address. 0, or -1 with errno set.
int ConnectSocket(int fd, const struct sockaddr_un& address);

// One writev of count pieces: the bytes written, or -1 with errno set (a
// signal included: callers that want to go on after one retry themselves).
ssize_t WriteVector(int fd, const struct iovec* pieces, int count);

// Closes fd. 0, or -1 with errno set.
int CloseDescriptor(int fd);

}  // namespace platform

#endif  // LIBLOG_PLATFORM_SOCKET_H
