// Descriptor and path calls of the message layer (see file_access.h).
#include "platform/file_access.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

// Passes each call straight to the system, without retries, so short transfers and EINTR are the
// caller's to handle. Open hands over no mode, so flags must not hold O_CREAT.
int Open(const char* path, int flags) { return open(path, flags); }

int Close(int fd) { return close(fd); }

int Fstat(int fd, struct stat* st) { return fstat(fd, st); }

int Stat(const char* path, struct stat* st) { return stat(path, st); }

int Access(const char* path, int mode) { return access(path, mode); }

// Reads at offset without moving the descriptor's own position; Pwrite likewise.
ssize_t Pread(int fd, void* data, size_t size, off_t offset) {
  return pread(fd, data, size, offset);
}

ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset) {
  return pwrite(fd, data, size, offset);
}

int Ftruncate(int fd, off_t length) { return ftruncate(fd, length); }

int Truncate(const char* path, off_t length) { return truncate(path, length); }

}  // namespace platform
