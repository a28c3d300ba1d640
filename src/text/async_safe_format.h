// Text formatting that is safe inside a signal handler: it appends to a
// caller's fixed buffer, writes numbers digit by digit and never allocates,
// locks or looks at the locale. Whatever does not fit is cut at the end of
// the buffer.
#ifndef LIBLOG_TEXT_ASYNC_SAFE_FORMAT_H
#define LIBLOG_TEXT_ASYNC_SAFE_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace logcore {
namespace internal {

class AsyncSafeFormatter {
 public:
  AsyncSafeFormatter(char* buffer, size_t size) : begin_(buffer), cursor_(buffer), end_(buffer + size) {}

  const char* data() const { return begin_; }
  size_t size() const { return static_cast<size_t>(cursor_ - begin_); }

  // Appends at most max_length characters of str.
  void AppendString(const char* str, size_t max_length = SIZE_MAX) {
    for (size_t i = 0; i < max_length && str[i] != '\0' && cursor_ < end_; ++i) *cursor_++ = str[i];
  }

  void AppendChars(char c, size_t count) {
    for (size_t i = 0; i < count && cursor_ < end_; ++i) *cursor_++ = c;
  }

  // base 10 or 16; hexadecimal digits are lower case, no leading zeros.
  void AppendUint64(uint64_t value, unsigned base) {
    char digits[24];
    size_t n = FormatDigits(value, base, digits);
    while (n > 0 && cursor_ < end_) *cursor_++ = digits[--n];
  }

  void AppendInt64(int64_t value) {
    if (value < 0) {
      AppendChars('-', 1);
      // Negate in unsigned arithmetic so the most negative value is fine.
      AppendUint64(~static_cast<uint64_t>(value) + 1, 10);
    } else {
      AppendUint64(static_cast<uint64_t>(value), 10);
    }
  }

  // Number of digits value has in base (at least 1).
  static size_t DigitCount(uint64_t value, unsigned base) {
    char digits[24];
    return FormatDigits(value, base, digits);
  }

  // Ends the text with a NUL, cutting the last character when the buffer is
  // full. Only for buffers that are read as C strings.
  void Terminate() {
    if (begin_ == end_) return;
    if (cursor_ == end_) --cursor_;
    *cursor_ = '\0';
  }

 private:
  // Writes the digits least significant first; returns their number.
  static size_t FormatDigits(uint64_t value, unsigned base, char* digits) {
    size_t n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0);
    return n;
  }

  char* begin_;
  char* cursor_;
  char* end_;
};

// A count of seconds as a calendar date and time of day, in the proleptic
// Gregorian calendar, without the time-zone state (whose lock the crashed
// thread may hold): the caller shifts the seconds by its UTC offset first.
struct CivilTime {
  int64_t year;
  int month, day, hour, minute, second;
};

inline CivilTime CivilFromSeconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Counted in 400-year eras that start on 1 March.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t day_of_era = z - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 = March
  CivilTime t;
  t.day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  t.month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  t.year = year_of_era + era * 400 + (t.month <= 2 ? 1 : 0);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

// Appends value in decimal, zero-padded to width digits (cut to its last
// width digits when longer, as a fixed-width field must be).
inline void AppendFixedDigits(AsyncSafeFormatter* f, int64_t value, int width) {
  char digits[24];
  uint64_t v = value < 0 ? 0 : static_cast<uint64_t>(value);
  for (int d = width - 1; d >= 0; --d) {
    digits[d] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  digits[width] = '\0';
  f->AppendString(digits);
}

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_TEXT_ASYNC_SAFE_FORMAT_H
