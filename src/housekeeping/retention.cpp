// Naming rules of retention: date directories, archives and their
// temporaries, and the writer pid a file name carries.
#include "housekeeping/retention.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cctype>
#include <string>

#include "logcore/flags.h"
#include "platform/platform.h"

namespace logcore {
namespace retention {
namespace {

bool AllDigits(const char* text, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

int Digits(const char* text, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// The eight characters at name form a calendar date.
bool IsDate(const char* name) {
  if (strnlen(name, 8) != 8 || !AllDigits(name, 8)) return false;
  const int year = Digits(name, 4), month = Digits(name + 4, 2), day = Digits(name + 6, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return !(month == 2 && day == 29 && !leap);
}

// Digits from text up to stop (or the end); -1 when there are none or
// something else stands there.
long NumberUpTo(const std::string& text, size_t from, char stop, size_t* end) {
  size_t at = from;
  while (at < text.size() && isdigit(static_cast<unsigned char>(text[at]))) ++at;
  if (at == from || at - from > 9) return -1;
  if (at < text.size() && text[at] != stop) return -1;
  *end = at;
  return atol(text.substr(from, at - from).c_str());
}

}  // namespace

bool IsDateDirName(const char* name) { return strlen(name) == 8 && IsDate(name); }

bool IsArchiveName(const char* name) {
  return strlen(name) == 12 && IsDate(name) && strcmp(name + 8, ".zip") == 0;
}

std::string ArchiveTemporaryPath(const std::string& archive_path) {
  static std::atomic<unsigned> counter{0};
  return archive_path + ".tmp" + std::to_string(platform::CurrentProcessId()) + "-" +
         std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

bool IsArchiveTemporaryName(const char* name) {
  if (strncmp(name + (strnlen(name, 8) == 8 ? 8 : 0), ".zip.tmp", 8) != 0 || !IsDate(name)) {
    return false;
  }
  const std::string text = name;
  size_t end = 0;
  if (NumberUpTo(text, 16, '-', &end) <= 0 || end >= text.size()) return false;
  return NumberUpTo(text, end + 1, '\0', &end) >= 0 && end == text.size();
}

bool ArchiveTemporaryIsLive(const char* name) {
  const std::string text = name;
  size_t end = 0;
  const long pid = NumberUpTo(text, 16, '-', &end);
  if (pid <= 0) return true;
  if (pid == platform::CurrentProcessId()) return true;
  return platform::LookUpProcess(static_cast<int>(pid)) != platform::ProcessListing::kNotListed;
}

int WriterPidOfName(const char* name) {
  // The time part "YYYYMMDD-HHMMSS." stands right before the pid in every
  // name the library gives; the last one wins, so a prefix that looks
  // like a time does not.
  const std::string text = name;
  size_t found = std::string::npos;
  for (size_t i = 0; i + 16 <= text.size(); ++i) {
    const char* at = text.c_str() + i;
    if (AllDigits(at, 8) && at[8] == '-' && AllDigits(at + 9, 6) && at[15] == '.') found = i;
  }
  if (found == std::string::npos) return 0;
  size_t at = found + 16, end = at;
  while (end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) ++end;
  if (end == at || end - at > 9) return 0;
  return atoi(text.substr(at, end - at).c_str());
}

void BreakDown(time_t seconds, struct tm* out) {
  if (FLAGS_log_utc_time) {
    gmtime_r(&seconds, out);
  } else {
    localtime_r(&seconds, out);
  }
}

std::string DateName(time_t seconds) {
  struct tm broken;
  memset(&broken, 0, sizeof(broken));
  BreakDown(seconds, &broken);
  char name[32];
  snprintf(name, sizeof(name), "%04d%02d%02d", broken.tm_year + 1900, broken.tm_mon + 1,
           broken.tm_mday);
  return name;
}

time_t StartOfNamedDay(struct tm* parsed) {
  return FLAGS_log_utc_time ? timegm(parsed) : mktime(parsed);
}

}  // namespace retention
}  // namespace logcore
