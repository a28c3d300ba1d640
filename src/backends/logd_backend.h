// The logd backend: each line is one datagram to the logd daemon.
#ifndef LIBLOG_BACKENDS_LOGD_BACKEND_H
#define LIBLOG_BACKENDS_LOGD_BACKEND_H

#include "vostel/log_backends.h"

namespace backends {

constexpr const char* kLogdSocketPath = "/dev/socket/logdw";

}  // namespace backends

#endif  // LIBLOG_BACKENDS_LOGD_BACKEND_H
