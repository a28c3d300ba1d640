// The loggerd backend: every line and record is one datagram to the loggerd
// daemon; tracking and typed events go to its extended socket, system lines
// are also copied to the console.
#ifndef LIBLOG_BACKENDS_LOGGERD_BACKEND_H
#define LIBLOG_BACKENDS_LOGGERD_BACKEND_H

#include <cstddef>

#include "vostel/log_backends.h"

namespace backends {

constexpr const char* kLoggerdSocketPath = "/dev/socket/loggerd_write";
constexpr const char* kLoggerdExtendedSocketPath = "/dev/socket/loggerd_write_extended";
constexpr const char* kConsolePath = "/dev/console";

// vostelLogWriteLoggerd with strlen(msg) == msg_length already measured.
int WriteLoggerdMeasured(int log_id, int prio, const char* tag, const char* msg,
                         size_t msg_length);

// Connects a Unix-domain datagram socket to path (prefixed with the device
// root), non-blocking unless blocking is set. Returns the descriptor, or -1
// when the socket cannot be created or connected or the path is too long.
int connectLogSocket(const char* path, bool blocking);

}  // namespace backends

#endif  // LIBLOG_BACKENDS_LOGGERD_BACKEND_H
