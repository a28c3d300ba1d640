// The LogDriver backend: every line is one record written into the kernel
// log device of its log id. The backend of last resort.
#ifndef LIBLOG_BACKENDS_LOG_DRIVER_BACKEND_H
#define LIBLOG_BACKENDS_LOG_DRIVER_BACKEND_H

#include "vostel/log_backends.h"

namespace backends {

// Whether the last vostelInitLogDriver opened the main device, which
// ordinary lines (log id 0) are written to.
bool LogDriverHasMainDevice();

}  // namespace backends

#endif  // LIBLOG_BACKENDS_LOG_DRIVER_BACKEND_H
