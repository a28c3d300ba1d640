// Text formatting that is safe inside a signal handler: it appends to a
// caller's fixed buffer, writes numbers digit by digit and never allocates,
// locks or looks at the locale. Whatever does not fit is cut at the end of
// the buffer.
#ifndef LIBLOG_CORE_ASYNC_SAFE_FORMAT_H
#define LIBLOG_CORE_ASYNC_SAFE_FORMAT_H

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

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_CORE_ASYNC_SAFE_FORMAT_H
