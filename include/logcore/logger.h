// The file logger interface and the logging core's global lock: what a
// log file object implements and what every part of the core that touches
// shared state takes. The destination table (log_destination.h) holds one
// logger per severity.
#ifndef LOGCORE_LOGGER_H
#define LOGCORE_LOGGER_H

#include <time.h>

#include <cstdint>

#include "logcore/export.h"
#include "logcore/mutex.h"

namespace logcore {

// The logging core's global lock, only ever taken exclusively. Held while a
// message is sent to its destinations, while the pid/tid piece of a prefix
// is written, and by every configuration operation. Nothing that runs under
// it may build a new log message.
LOGCORE_EXPORT extern Mutex core_mutex;

namespace base {

// A file logger: where a destination's lines go.
class LOGCORE_EXPORT Logger {
 public:
  virtual ~Logger();

  // Appends one complete line. With message_len 0 and force_flush it only
  // flushes.
  virtual void Write(bool force_flush, time_t timestamp, const char* message,
                     int message_len) = 0;

  // Pushes buffered output to the file.
  virtual void Flush() = 0;

  // Bytes written to the current file.
  virtual uint32_t LogSize() = 0;
};

}  // namespace base
}  // namespace logcore

#endif  // LOGCORE_LOGGER_H
