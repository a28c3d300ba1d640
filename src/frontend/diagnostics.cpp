// The log* convenience family, filtered by a level of its own.
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "vostel/log.h"

namespace {

// Formatted text is cut to 1023 bytes plus the terminator.
constexpr size_t kDiagnosticsBufferSize = 1024;

// Relaxed order is enough, as the level guards no other data.
std::atomic<int> gDiagnosticsLevel{VOSTEL_LOG_INFO};

// A priority equal to the level passes: at the initial level logD is dropped and logI is written.
bool Filtered(int prio) { return prio < gDiagnosticsLevel.load(std::memory_order_relaxed); }

// Filters before formatting, so a dropped line costs only the comparison. A dropped line or a null
// format returns 0, otherwise the result is that of the write.
int WriteFormatted(int prio, const char* tag, const char* fmt, va_list args) {
  if (Filtered(prio) || fmt == nullptr) return 0;
  char buffer[kDiagnosticsBufferSize];
  // Keeps the buffer a valid empty string should vsnprintf fail before writing to it, as its
  // result is not looked at.
  buffer[0] = '\0';
  vsnprintf(buffer, sizeof(buffer), fmt, args);
  // This entry point does not consult the level set by vostelSetLogLevel, so the level here is the
  // one that decides.
  return vostelLogWriteNoPriCheck(VOSTEL_LOG_ID_MAIN, prio, tag, buffer);
}

// The message goes on as it is: a '%' in it has no meaning and the 1023-byte cut does not apply. A
// null message gives 0 in vostelLogWriteNoPriCheck.
int WriteUnformatted(int prio, const char* tag, const char* msg) {
  if (Filtered(prio)) return 0;
  return vostelLogWriteNoPriCheck(VOSTEL_LOG_ID_MAIN, prio, tag, msg);
}

}  // namespace

// A variadic function cannot pass its arguments on directly, so each generated function opens a
// va_list for WriteFormatted and closes it before returning.
#define LIBLOG_DEFINE_FORMATTED(name, prio)              \
  int name(const char* tag, const char* fmt, ...) {      \
    va_list args;                                        \
    va_start(args, fmt);                                 \
    int result = WriteFormatted(prio, tag, fmt, args);   \
    va_end(args);                                        \
    return result;                                       \
  }

extern "C" {

int getLogLevel(void) { return gDiagnosticsLevel.load(std::memory_order_relaxed); }

void setLogLevel(int level) { gDiagnosticsLevel.store(level, std::memory_order_relaxed); }

LIBLOG_DEFINE_FORMATTED(logV, VOSTEL_LOG_VERBOSE)
LIBLOG_DEFINE_FORMATTED(logD, VOSTEL_LOG_DEBUG)
LIBLOG_DEFINE_FORMATTED(logI, VOSTEL_LOG_INFO)
LIBLOG_DEFINE_FORMATTED(logW, VOSTEL_LOG_WARN)
LIBLOG_DEFINE_FORMATTED(logE, VOSTEL_LOG_ERROR)
LIBLOG_DEFINE_FORMATTED(logF, VOSTEL_LOG_FATAL)

int logD_str(const char* tag, const char* msg) { return WriteUnformatted(VOSTEL_LOG_DEBUG, tag, msg); }
int logI_str(const char* tag, const char* msg) { return WriteUnformatted(VOSTEL_LOG_INFO, tag, msg); }
int logW_str(const char* tag, const char* msg) { return WriteUnformatted(VOSTEL_LOG_WARN, tag, msg); }
int logE_str(const char* tag, const char* msg) { return WriteUnformatted(VOSTEL_LOG_ERROR, tag, msg); }

}  // extern "C"

// C++ linkage, as the exported names carry their parameter types.
LIBLOG_DEFINE_FORMATTED(logM, VOSTEL_LOG_MARK)

int logT(int id, const char* text) { return vostelTraceEvent(id, text); }

// The table has ten characters, for 0 to 9: 4 gives 'M' and 12 gives '?'. The unsigned parameter
// rules out a negative index.
char priorityToChar(unsigned char prio) {
  static const char kPriorityTable[] = "??VDMIWEFS";
  return prio <= 9 ? kPriorityTable[prio] : '?';
}
