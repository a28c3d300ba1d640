// The LogDriver backend: every line is one record written into the kernel
// log device of its log id. The backend of last resort.
#ifndef LIBLOG_BACKENDS_LOG_DRIVER_BACKEND_H
#define LIBLOG_BACKENDS_LOG_DRIVER_BACKEND_H

#include "vostel/log_backends.h"

#endif  // LIBLOG_BACKENDS_LOG_DRIVER_BACKEND_H
