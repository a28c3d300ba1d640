// The host's calls of the recent-lines ring, its setting, and the lines the
// front end keeps in it (see recent_lines.h).
#include "frontend/recent_lines.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/config/utilities_internal.h"
#include "core/message/recent_line.h"
#include "crash/recent_lines.h"
#include "frontend/backend_table.h"
#include "logcore/log_destination.h"
#include "logcore/logger.h"
#include "platform/diagnostic_output.h"
#include "text/printf_format.h"
#include "text/short_length.h"
#include "vostel/log.h"

namespace frontend {
namespace {

constexpr size_t kLineBufferSize = 2048;
constexpr char kPriorityLetters[] = "??VDMIWEFS";

// "<size>[K|M][:<letter>]", the letter D when none is given.
bool ParseRecentSetting(const char* value, size_t* bytes, int* min_prio) {
  const char* p = value;
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long number = strtoull(p, &end, 10);
  if (errno != 0) return false;
  unsigned long long scale = 1;
  if (*end == 'K' || *end == 'k') {
    scale = 1024;
    ++end;
  } else if (*end == 'M' || *end == 'm') {
    scale = 1024 * 1024;
    ++end;
  }
  if (number > logcore::recent::kMaxBytes) return false;
  *bytes = static_cast<size_t>(number * scale);
  *min_prio = VOSTEL_LOG_DEBUG;
  if (*end == ':') {
    const char letter = end[1];
    if (letter == '\0' || end[2] != '\0') return false;
    const char* found = strchr(kPriorityLetters + logcore::recent::kLowestPriority, letter);
    if (found == nullptr) return false;
    *min_prio = static_cast<int>(found - kPriorityLetters);
    if (*min_prio > logcore::recent::kHighestPriority) return false;
    return true;
  }
  return *end == '\0';
}

bool WritesLogFiles(WriteFn write) {
  const backends::BackendEntry* entry = write != nullptr ? SelectedEntry(write) : nullptr;
  return entry != nullptr && entry->writes_log_files;
}

// The longest tag whose print is built in place: the head, the tag and
// the longest text a print keeps all fit in the ring's longest line.
constexpr size_t kLongestTagInPlace = logcore::recent::kMaxLineLength - 1 -
                                      logcore::internal::kMaxRecentHead - 2 -
                                      (kLineBufferSize - 1) - 1;
static_assert(kLongestTagInPlace < logcore::recent::kMaxLineLength, "no room for a tag");

// A print with a tag too long for that: formatted first, then built from
// its parts.
__attribute__((noinline)) void KeepLongTagPrint(int prio, const char* tag, const char* fmt,
                                                va_list args) {
  char buffer[kLineBufferSize];
  buffer[0] = '\0';
  size_t length = 0;
  logcore::FormatPrintfInto(buffer, sizeof(buffer), fmt, args, &length);
  if (length == 0) return;
  logcore::internal::KeepRecentLine(prio, tag, buffer, length);
}

void CollectLine(void* context, const char* line, size_t length) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(line, length);
}

}  // namespace

void KeepRecentFromEnvironment() {
  const char* value = getenv("VOSTEL_LOG_RECENT");
  if (value == nullptr) return;
  size_t bytes = 0;
  int min_prio = 0;
  if (!ParseRecentSetting(value, &bytes, &min_prio) || vostelLogKeepRecent(bytes, min_prio) != 0) {
    platform::PrintError(
        "VOSTEL_LOG_RECENT=\"%s\" ignored: not <size>[K|M][:<priority letter>] with a size of 0 "
        "or 16K to 64M and a letter from V to F\n",
        value);
  }
}

void KeepPrintBelowGate(int prio, const char* tag, const char* fmt, va_list args) {
  using namespace logcore::internal;
  if (fmt == nullptr || !IsKeptPriority(prio)) return;
  if (tag == nullptr) tag = "";
  const size_t tag_length = logcore::ShortLength(tag);
  if (__builtin_expect(tag_length > kLongestTagInPlace, 0)) {
    KeepLongTagPrint(prio, tag, fmt, args);
    return;
  }
  // The line is built in place: prefix, opening, tag, then the text
  // formatted straight behind them, as the print cuts it.
  char line[kRecentLineBuffer];
  char* const at = PutRecentLineHead(line, kRecentLineKinds[prio - logcore::recent::kLowestPriority]);
  char* p = at;
  memcpy(p, tag, tag_length);
  p += tag_length;
  *p++ = ']';
  *p++ = ' ';
  size_t length = 0;
  logcore::FormatPrintfInto(p, kLineBufferSize, fmt, args, &length);
  // An empty text is refused by the print too; it writes no line.
  if (length == 0) return;
  if (p[length - 1] == '\n') --length;
  // Tag, "] " and text lie in a row: one test for control characters in
  // any of them.
  if (__builtin_expect(HoldsControl(at, static_cast<size_t>(p + length - at)), 0)) {
    KeepMarkedRecentLine(line, at, tag, tag_length, p, length);
    return;
  }
  p += length;
  *p++ = '\n';
  logcore::recent::Keep(line, static_cast<size_t>(p - line));
}

void KeepLineForBackend(void* write_slot, int log_id, int prio, const char* tag,
                        const char* msg) {
  if (log_id != VOSTEL_LOG_ID_MAIN || WritesLogFiles(reinterpret_cast<WriteFn>(write_slot))) return;
  logcore::internal::KeepRecentLine(prio, tag, msg, strlen(msg));
}

}  // namespace frontend

extern "C" {

int vostelLogKeepRecent(size_t bytes, int minPrio) {
  return logcore::recent::Configure(bytes, minPrio);
}

int vostelLogDumpRecent(void) {
  if (!logcore::recent::IsOn()) return 0;
  frontend::WriteFn write = frontend::Backends().write.load(std::memory_order_acquire);
  if (write == nullptr) return 0;
  // A copy first: the ring goes on taking lines, and the backend's write
  // must not find the ring's reader in its way.
  std::vector<std::string> lines;
  try {
    char scratch[logcore::recent::kMaxLineLength];
    logcore::recent::ForEachLine(scratch, frontend::CollectLine, &lines);
  } catch (...) {
    return -1;
  }
  if (lines.empty()) return 0;
  if (frontend::WritesLogFiles(write)) {
    if (!logcore::internal::LoggingInitialized()) return -1;
    // Each line as it was kept, behind the word that makes it a recalled
    // line: no line of the file starts with it, as every record starts
    // with its date and every continuation with the break mark. One write
    // into the common file, so the recalled lines stay together.
    std::string block;
    try {
      for (const std::string& line : lines) block += "recalled " + line;
    } catch (...) {
      return -1;
    }
    const int64_t now = logcore::internal::NowUsec();
    logcore::MutexLock lock(&logcore::core_mutex);
    logcore::LogDestination::log_destination(logcore::INFO, logcore::common)
        ->logger()
        ->Write(true, static_cast<time_t>(now / 1000000), block.data(),
                static_cast<int>(block.size()));
    return 0;
  }
  // Another backend gets each line whole as the text of an I line of the
  // tag "recalled".
  int result = 0;
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const int written = write(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "recalled", line.c_str());
    if (written != 0 && result == 0) result = written;
  }
  return result;
}

}  // extern "C"
