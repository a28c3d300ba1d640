// Where the daemon sockets and log devices live. VOSTEL_LOG_DEVICE_ROOT,
// when set and not empty, is put in front of every such path so that a
// stand-in daemon (and the tests) can run without touching the real /dev.
#ifndef LIBLOG_PLATFORM_DEVICE_PATH_H
#define LIBLOG_PLATFORM_DEVICE_PATH_H

#include <sys/un.h>

#include <cstddef>

namespace platform {

// Longest socket path we connect to: sun_path always keeps a NUL after it.
constexpr size_t kMaxSocketPathLength = 103;

// Writes path, prefixed with the device root, into out (size bytes).
// Returns false, leaving out empty, when the result does not fit.
bool ResolveDevicePath(const char* path, char* out, size_t size);

// Fills a zeroed Unix-domain address for path (prefixed with the device
// root). Returns false when the full path is longer than
// kMaxSocketPathLength: cutting it would connect to some other socket.
bool MakeSocketAddress(const char* path, struct sockaddr_un* address);

// Opens a device (prefixed with the device root) write-only and
// close-on-exec. Returns the descriptor or -1. Never waits for a reader, so
// a FIFO standing in for a device cannot hang the host; writes on the
// descriptor block as on the real device.
int OpenLogDevice(const char* path);

}  // namespace platform

#endif  // LIBLOG_PLATFORM_DEVICE_PATH_H
