// The front end's side of the recent-lines ring: the host's calls
// (vostelLogKeepRecent, vostelLogDumpRecent), the VOSTEL_LOG_RECENT
// setting, and the lines the front end keeps itself: those below the
// level gate, and those of backends that do not write log files (the file
// log keeps its own, as it formats them).
#ifndef LIBLOG_FRONTEND_RECENT_LINES_H
#define LIBLOG_FRONTEND_RECENT_LINES_H

#include <cstdarg>
#include <cstddef>

namespace frontend {

// Applies VOSTEL_LOG_RECENT=<size>[K|M][:<priority letter>] when it is
// set: a value that does not parse or is out of bounds is ignored with a
// note naming the variable and the value.
void KeepRecentFromEnvironment();

// A print below the level gate whose priority the ring keeps: formatted
// as the print would have been, then kept. Out of line, so that a
// filtered print costs one test while the ring is off.
__attribute__((noinline)) void KeepPrintBelowGate(int prio, const char* tag, const char* fmt,
                                                  va_list args);

// A line on its way to the selected backend's write slot: kept here when
// it is a main-log line and the backend writes no log files.
__attribute__((noinline)) void KeepLineForBackend(void* write_slot, int log_id, int prio,
                                                  const char* tag, const char* msg);

}  // namespace frontend

#endif  // LIBLOG_FRONTEND_RECENT_LINES_H
