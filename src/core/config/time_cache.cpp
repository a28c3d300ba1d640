/*
 * Breaks one second down into calendar fields and formats the texts that log lines copy from it.
 * FillSecond runs when the inline test in BreakDownSecond misses; in local time it also publishes
 * the UTC offset through a relaxed atomic, which LatestUtcOffset reads without a lock.
 */
#include "core/config/time_cache.h"

#include <atomic>
#include <cstdio>

#include "logcore/flags.h"
#include "platform/platform.h"

namespace logcore {
namespace internal {

namespace {
std::atomic<long> g_latest_utc_offset{0};
}  // namespace

long LatestUtcOffset() { return g_latest_utc_offset.load(std::memory_order_relaxed); }

void NoteUtcOffset(long seconds_east) {
  g_latest_utc_offset.store(seconds_east, std::memory_order_relaxed);
}

void FillSecond(BrokenDownSecond* s, time_t seconds, bool utc) {
  if (utc) {
    gmtime_r(&seconds, &s->tm);
  } else {
    localtime_r(&seconds, &s->tm);
    NoteUtcOffset(s->tm.tm_gmtoff);
  }
  s->seconds = seconds;
  s->utc = utc;
  s->valid = true;

  const struct ::tm& t = s->tm;
  char* p = s->prefix_text;
  p = AppendDigits(p, static_cast<unsigned long>(t.tm_year + 1900), 2);
  *p++ = '-';
  p = AppendDigits(p, static_cast<unsigned long>(t.tm_mon + 1), 2);
  *p++ = '-';
  p = AppendDigits(p, static_cast<unsigned long>(t.tm_mday), 2);
  *p++ = ' ';
  p = AppendDigits(p, static_cast<unsigned long>(t.tm_hour), 2);
  *p++ = ':';
  p = AppendDigits(p, static_cast<unsigned long>(t.tm_min), 2);
  *p++ = ':';
  p = AppendDigits(p, static_cast<unsigned long>(t.tm_sec), 2);
  s->prefix_length = static_cast<size_t>(p - s->prefix_text);

  // In UTC the blank alone is written and zone_length is 1; an offset of 3600 gives "+01:00 ",
  // length 7, and one NUL of padding.
  char* z = s->zone_text;
  if (!utc) z = AppendUtcOffset(z, t.tm_gmtoff);
  *z++ = ' ';
  s->zone_length = static_cast<size_t>(z - s->zone_text);
  while (z < s->zone_text + sizeof(s->zone_text)) *z++ = '\0';

  char date[40];
  snprintf(date, sizeof(date), "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  snprintf(s->date_dir, sizeof(s->date_dir), "%.*s", static_cast<int>(sizeof(s->date_dir) - 1),
           date);
}

char* AppendUtcOffset(char* out, long seconds_east) {
  *out++ = seconds_east < 0 ? '-' : '+';
  // The sign is already written, so the magnitude is split: -12600 gives 210 minutes, hence
  // "-03:30".
  const unsigned long minutes =
      static_cast<unsigned long>(seconds_east < 0 ? -seconds_east : seconds_east) / 60;
  // Offsets stay within a day: two digits of hours.
  out = AppendDigits(out, minutes / 60 % 100, 2);
  *out++ = ':';
  return AppendDigits(out, minutes % 60, 2);
}

// Digits are collected lowest first, padded, then copied out reversed: 7 with width 2 is stored as
// '7', '0' and written "07". Width must not exceed the 24-byte scratch array, and no NUL is
// appended.
char* AppendDigits(char* out, unsigned long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n < width) digits[n++] = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace internal
}  // namespace logcore
