// The custom sink backend: hands every line to the host's delegate.
#ifndef LIBLOG_BACKENDS_CUSTOM_LOG_SINK_H
#define LIBLOG_BACKENDS_CUSTOM_LOG_SINK_H

#include <sys/uio.h>

#include <cstddef>

#include "vostel/log.h"

VOSTEL_LOG_API int logWriteCustomLog(int log_id, int prio, const char* tag, const char* msg);
VOSTEL_LOG_API int logWriteVecCustomLog(int log_id, int prio, struct iovec* vec, size_t count);
VOSTEL_LOG_API void logCloseCustomLog();

#endif  // LIBLOG_BACKENDS_CUSTOM_LOG_SINK_H
