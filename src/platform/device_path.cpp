// Device and socket paths under the device root, and opening a log device.
#include "platform/device_path.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

// Builds every path by putting the environment's device root before the caller's path, for both
// the socket address and the device open. snprintf reports the length it wanted, so a length equal
// to size has already lost its last character to the NUL and is refused.
bool ResolveDevicePath(const char* path, char* out, size_t size) {
  if (size == 0) return false;
  const char* root = getenv("VOSTEL_LOG_DEVICE_ROOT");
  if (root == nullptr) root = "";
  int length = snprintf(out, size, "%s%s", root, path);
  if (length < 0 || static_cast<size_t>(length) >= size) {
    out[0] = '\0';
    return false;
  }
  return true;
}

bool MakeSocketAddress(const char* path, struct sockaddr_un* address) {
  memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  static_assert(sizeof(address->sun_path) > kMaxSocketPathLength, "sun_path too small");
  // With 104 bytes offered, a path of 103 characters fits and one of 104 fails.
  return ResolveDevicePath(path, address->sun_path, kMaxSocketPathLength + 1);
}

int OpenLogDevice(const char* path) {
  char resolved[PATH_MAX];
  if (!ResolveDevicePath(path, resolved, sizeof(resolved))) return -1;
  // O_NONBLOCK makes a FIFO without a reader fail at once; it is cleared below for the writes.
  int fd = open(resolved, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace platform
