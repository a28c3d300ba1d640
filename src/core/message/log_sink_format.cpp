// The single-line rendering offered to sinks.
#include <iomanip>
#include <sstream>
#include <string>

#include "logcore/logging.h"

namespace logcore {

// Renders one message as text through a local string stream: severity letter, date, time with
// microseconds, thread id, source position, then the message.
std::string LogSink::ToString(LogSeverity severity, const char* file, int line,
                              const struct ::tm* tm_time, const char* message,
                              size_t message_len, int32_t usecs) {
  std::ostringstream stream;
  stream.fill('0');
  // Width lasts for one field but fill persists, hence the switch to blanks for the id and back;
  // tm_year 124, tm_mon 0, tm_mday 5 give 20240105.
  stream << LogSeverityNames[severity][0] << std::setw(4) << 1900 + tm_time->tm_year
         << std::setw(2) << 1 + tm_time->tm_mon << std::setw(2) << tm_time->tm_mday << ' '
         << std::setw(2) << tm_time->tm_hour << ':' << std::setw(2) << tm_time->tm_min << ':'
         << std::setw(2) << tm_time->tm_sec << '.' << std::setw(6) << usecs << ' '
         << std::setfill(' ') << std::setw(5) << GetTID() << std::setfill('0') << ' ' << file
         << ':' << line << "] ";
  stream.write(message, static_cast<std::streamsize>(message_len));
  return stream.str();
}

}  // namespace logcore
