#include "text/printf_format.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

// Everything below runs once per log line, so the small helpers are forced
// inline: the output position then stays in registers.
#define LIBLOG_HOT inline __attribute__((always_inline))

namespace logcore {
namespace {

// Widths and precisions up to this are formatted here. Larger ones are left
// to vsnprintf: no log line needs them, and the bound keeps every sum below
// far from int overflow.
constexpr int kMaxField = 4096;

enum Flag : unsigned {
  kLeft = 1,   // '-'
  kPlus = 2,   // '+'
  kSpace = 4,  // ' '
  kAlt = 8,    // '#'
  kZero = 16,  // '0'
};

enum class Length { kNone, kChar, kShort, kLong, kLongLong, kIntMax, kSize, kPtrdiff };

using SignedSize = std::make_signed<std::size_t>::type;
using UnsignedPtrdiff = std::make_unsigned<std::ptrdiff_t>::type;
static_assert(sizeof(std::intmax_t) <= sizeof(long long), "intmax_t wider than long long");
static_assert(sizeof(SignedSize) <= sizeof(long long), "size_t wider than long long");
static_assert(sizeof(std::ptrdiff_t) <= sizeof(long long), "ptrdiff_t wider than long long");

// Room for the digits and sign of any integer (22 octal digits of a 64-bit
// value), rounded up to what Copy may read at once.
constexpr std::size_t kMaxDigits = 32;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

LIBLOG_HOT bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Copies n bytes; the short runs of a log format (literal pieces, digits,
// short strings) without a call.
LIBLOG_HOT void Copy(char* d, const char* s, std::size_t n) {
  if (n <= 16) {
    if (n >= 8) {
      std::uint64_t a, b;
      std::memcpy(&a, s, 8);
      std::memcpy(&b, s + n - 8, 8);
      std::memcpy(d, &a, 8);
      std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, s, 4);
      std::memcpy(&b, s + n - 4, 4);
      std::memcpy(d, &a, 4);
      std::memcpy(d + n - 4, &b, 4);
    } else if (n != 0) {
      char a = s[0], b = s[n >> 1], c = s[n - 1];
      d[0] = a;
      d[n >> 1] = b;
      d[n - 1] = c;
    }
  } else if (n <= 32) {
    struct Block {
      char bytes[16];
    } a, b;
    std::memcpy(&a, s, 16);
    std::memcpy(&b, s + n - 16, 16);
    std::memcpy(d, &a, 16);
    std::memcpy(d + n - 16, &b, 16);
  } else {
    std::memcpy(d, s, n);
  }
}

// The destination: bytes go to the caller's buffer while it has room
// (keeping one byte for the NUL); beyond that they are only counted, as
// vsnprintf counts them for its return value.
class Output {
 public:
  Output(char* buf, std::size_t size) {
    if (size == 0) {
      // Nothing may be written, and buf may be null.
      start_ = next_ = limit_ = &none_;
    } else {
      start_ = next_ = buf;
      limit_ = buf + size - 1;
    }
  }

  LIBLOG_HOT void Put(const char* s, std::size_t n) {
    std::size_t room = static_cast<std::size_t>(limit_ - next_);
    if (__builtin_expect(n <= room, 1)) {
      Copy(next_, s, n);
      next_ += n;
    } else {
      std::memcpy(next_, s, room);
      next_ = limit_;
      dropped_ += n - room;
    }
  }

  LIBLOG_HOT void PutChar(char c) {
    if (__builtin_expect(next_ < limit_, 1)) {
      *next_++ = c;
    } else {
      ++dropped_;
    }
  }

  // Bytes that did not fit in place (see Reserve): some of them, or none,
  // still fit.
  void PutRest(const char* s, std::size_t n) {
    std::size_t room = static_cast<std::size_t>(limit_ - next_);
    std::size_t fits = n < room ? n : room;
    std::memcpy(next_, s, fits);
    next_ += fits;
    dropped_ += n - fits;
  }

  LIBLOG_HOT void Fill(char c, std::size_t n) {
    std::size_t room = static_cast<std::size_t>(limit_ - next_);
    if (__builtin_expect(n <= room, 1)) {
      // Padding of a few bytes without a call, in overlapping stores
      // that stay within the n bytes.
      std::uint64_t pattern = 0x0101010101010101ULL * static_cast<unsigned char>(c);
      if (n >= 8 && n <= 16) {
        std::memcpy(next_, &pattern, 8);
        std::memcpy(next_ + n - 8, &pattern, 8);
      } else if (n >= 4 && n < 8) {
        std::memcpy(next_, &pattern, 4);
        std::memcpy(next_ + n - 4, &pattern, 4);
      } else if (n < 4) {
        if (n != 0) {
          next_[0] = c;
          next_[n >> 1] = c;
          next_[n - 1] = c;
        }
      } else {
        std::memset(next_, c, n);
      }
      next_ += n;
    } else {
      std::memset(next_, c, room);
      next_ = limit_;
      dropped_ += n - room;
    }
  }

  // Where n bytes can be written in place, or null when they do not fit.
  LIBLOG_HOT char* Reserve(std::size_t n) {
    return __builtin_expect(n <= static_cast<std::size_t>(limit_ - next_), 1) ? next_ : nullptr;
  }
  LIBLOG_HOT void Advance(std::size_t n) { next_ += n; }

  std::size_t Total() const { return static_cast<std::size_t>(next_ - start_) + dropped_; }

  // Terminates what fitted; a no-op for a zero-sized buffer.
  void Finish() {
    if (limit_ != &none_) *next_ = '\0';
  }

  // A %c of a zero byte is the only way a NUL gets into the output.
  void NoteNul() { has_nul_ = true; }
  // The length strlen would find in the buffer after Finish.
  std::size_t StringLength() const {
    if (has_nul_) return limit_ == &none_ ? 0 : std::strlen(start_);
    return static_cast<std::size_t>(next_ - start_);
  }

 private:
  char* start_;
  char* next_;
  char* limit_;
  std::size_t dropped_ = 0;
  bool has_nul_ = false;
  char none_ = 0;
};

template <typename U>
LIBLOG_HOT int DecimalCount(U v) {
  int n = 1;
  for (;;) {
    if (v < 10) return n;
    if (v < 100) return n + 1;
    if (v < 1000) return n + 2;
    if (v < 10000) return n + 3;
    v /= 10000;
    n += 4;
  }
}

// Writes the digits of v backwards so that they end at end; zero gives "0".
template <typename U>
LIBLOG_HOT void WriteDecimal(char* end, U v) {
  while (v >= 100) {
    unsigned r = static_cast<unsigned>(v % 100);
    v /= 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * r, 2);
  }
  if (v >= 10) {
    std::memcpy(end - 2, kDigitPairs + 2 * static_cast<unsigned>(v), 2);
  } else {
    end[-1] = static_cast<char>('0' + static_cast<unsigned>(v));
  }
}

// Decimal digits of value (with sign in front when sign is not NUL) where
// no width or precision applies.
LIBLOG_HOT void PutDecimal(Output& out, char sign, unsigned long long value) {
  // 32-bit division is markedly cheaper, and most values fit it.
  const bool narrow = value <= UINT32_MAX;
  const int digits = narrow ? DecimalCount(static_cast<std::uint32_t>(value)) : DecimalCount(value);
  const std::size_t n = static_cast<std::size_t>(digits) + (sign != '\0');
  char scratch[kMaxDigits];
  char* d = out.Reserve(n);
  char* at = d != nullptr ? d : scratch;
  if (narrow) {
    WriteDecimal(at + n, static_cast<std::uint32_t>(value));
  } else {
    WriteDecimal(at + n, value);
  }
  if (sign != '\0') at[0] = sign;
  if (d != nullptr) {
    out.Advance(n);
  } else {
    out.PutRest(scratch, n);
  }
}

// Digits in a scratch buffer, written backwards from end; return the start.
char* Decimal(char* end, unsigned long long value) {
  int n = value <= UINT32_MAX ? DecimalCount(static_cast<std::uint32_t>(value))
                              : DecimalCount(value);
  if (value <= UINT32_MAX) {
    WriteDecimal(end, static_cast<std::uint32_t>(value));
  } else {
    WriteDecimal(end, value);
  }
  return end - n;
}

char* Octal(char* end, unsigned long long value) {
  do {
    *--end = static_cast<char>('0' + (value & 7));
    value >>= 3;
  } while (value != 0);
  return end;
}

char* Hex(char* end, unsigned long long value, const char* alphabet) {
  do {
    *--end = alphabet[value & 15];
    value >>= 4;
  } while (value != 0);
  return end;
}

// One integer field with a width or precision: padding, sign or base
// prefix, the zeros that precision or the '0' flag ask for, the digits.
LIBLOG_HOT void PutNumber(Output& out, const char* prefix, int prefix_length, const char* digits,
                          int digit_count, unsigned flags, int width, int precision) {
  int zeros = precision > digit_count ? precision - digit_count : 0;
  int length = prefix_length + zeros + digit_count;
  // '0' pads with zeros only when neither '-' nor a precision is given.
  if ((flags & (kZero | kLeft)) == kZero && precision < 0 && width > length) {
    zeros += width - length;
    length = width;
  }
  int pad = width > length ? width - length : 0;
  if (pad != 0 && (flags & kLeft) == 0) out.Fill(' ', static_cast<std::size_t>(pad));
  if (prefix_length != 0) out.Put(prefix, static_cast<std::size_t>(prefix_length));
  if (zeros != 0) out.Fill('0', static_cast<std::size_t>(zeros));
  out.Put(digits, static_cast<std::size_t>(digit_count));
  if (pad != 0 && (flags & kLeft) != 0) out.Fill(' ', static_cast<std::size_t>(pad));
}

// Bytes with a width: left- or right-justified with spaces (glibc ignores
// '0' for strings and characters).
LIBLOG_HOT void PutPadded(Output& out, const char* s, std::size_t n, unsigned flags, int width) {
  std::size_t pad = static_cast<std::size_t>(width) > n ? static_cast<std::size_t>(width) - n : 0;
  if (pad != 0 && (flags & kLeft) == 0) out.Fill(' ', pad);
  out.Put(s, n);
  if (pad != 0 && (flags & kLeft) != 0) out.Fill(' ', pad);
}

LIBLOG_HOT long long SignedArgument(Length length, va_list* args) {
  switch (length) {
    case Length::kNone:
      return va_arg(*args, int);
    case Length::kChar:
      return static_cast<signed char>(va_arg(*args, int));
    case Length::kShort:
      return static_cast<short>(va_arg(*args, int));
    case Length::kLong:
      return va_arg(*args, long);
    case Length::kLongLong:
      return va_arg(*args, long long);
    case Length::kIntMax:
      return va_arg(*args, std::intmax_t);
    case Length::kSize:
      return va_arg(*args, SignedSize);
    case Length::kPtrdiff:
      return va_arg(*args, std::ptrdiff_t);
  }
  return 0;
}

LIBLOG_HOT unsigned long long UnsignedArgument(Length length, va_list* args) {
  switch (length) {
    case Length::kNone:
      return va_arg(*args, unsigned);
    case Length::kChar:
      return static_cast<unsigned char>(va_arg(*args, unsigned));
    case Length::kShort:
      return static_cast<unsigned short>(va_arg(*args, unsigned));
    case Length::kLong:
      return va_arg(*args, unsigned long);
    case Length::kLongLong:
      return va_arg(*args, unsigned long long);
    case Length::kIntMax:
      return va_arg(*args, std::uintmax_t);
    case Length::kSize:
      return va_arg(*args, std::size_t);
    case Length::kPtrdiff:
      return va_arg(*args, UnsignedPtrdiff);
  }
  return 0;
}

LIBLOG_HOT char SignOf(bool negative, unsigned flags) {
  return negative                ? '-'
         : (flags & kPlus) != 0  ? '+'
         : (flags & kSpace) != 0 ? ' '
                                 : '\0';
}

// Formats the whole of format into out. Returns false, at the first thing
// it does not handle, so that the caller hands everything to vsnprintf;
// what was written by then is a prefix of vsnprintf's own output.
bool Format(Output& out, const char* format, va_list* args) {
  const char* f = format;
  for (;;) {
    const char* percent = strchrnul(f, '%');
    if (percent != f) out.Put(f, static_cast<std::size_t>(percent - f));
    if (*percent == '\0') return true;
    f = percent + 1;

    // The bare conversions most lines use, without flags, width,
    // precision or length.
    switch (*f) {
      case 's': {
        const char* s = va_arg(*args, const char*);
        if (s == nullptr) return false;  // vsnprintf's "(null)" rules
        out.Put(s, std::strlen(s));
        ++f;
        continue;
      }
      case 'd':
      case 'i': {
        int value = va_arg(*args, int);
        unsigned magnitude =
            value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        PutDecimal(out, value < 0 ? '-' : '\0', magnitude);
        ++f;
        continue;
      }
      case 'u':
        PutDecimal(out, '\0', va_arg(*args, unsigned));
        ++f;
        continue;
      case '%':
        out.PutChar('%');
        ++f;
        continue;
      default:
        break;
    }

    unsigned flags = 0;
    for (;; ++f) {
      switch (*f) {
        case '-':
          flags |= kLeft;
          continue;
        case '+':
          flags |= kPlus;
          continue;
        case ' ':
          flags |= kSpace;
          continue;
        case '#':
          flags |= kAlt;
          continue;
        case '0':
          flags |= kZero;
          continue;
      }
      break;
    }

    int width = 0;
    if (IsDigit(*f)) {  // never '0' here: that was a flag
      do {
        width = width * 10 + (*f++ - '0');
        if (width > kMaxField) return false;
      } while (IsDigit(*f));
      if (*f == '$') return false;  // a positional argument
    } else if (*f == '*') {
      ++f;
      if (IsDigit(*f)) return false;  // a positional width
      int w = va_arg(*args, int);
      if (w < -kMaxField || w > kMaxField) return false;
      if (w < 0) {
        flags |= kLeft;
        w = -w;
      }
      width = w;
    }

    int precision = -1;
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        ++f;
        if (IsDigit(*f)) return false;  // a positional precision
        int p = va_arg(*args, int);
        if (p > kMaxField) return false;
        precision = p < 0 ? -1 : p;  // negative: as if none were given
      } else {
        precision = 0;
        while (IsDigit(*f)) {
          precision = precision * 10 + (*f++ - '0');
          if (precision > kMaxField) return false;
        }
      }
    }

    Length length = Length::kNone;
    switch (*f) {
      case 'h':
        if (f[1] == 'h') {
          length = Length::kChar;
          ++f;
        } else {
          length = Length::kShort;
        }
        ++f;
        break;
      case 'l':
        if (f[1] == 'l') {
          length = Length::kLongLong;
          ++f;
        } else {
          length = Length::kLong;
        }
        ++f;
        break;
      case 'j':
        length = Length::kIntMax;
        ++f;
        break;
      case 'z':
        length = Length::kSize;
        ++f;
        break;
      case 't':
        length = Length::kPtrdiff;
        ++f;
        break;
    }

    const char conversion = *f++;
    const bool plain = width == 0 && precision < 0;
    char digits[kMaxDigits];
    char* const end = digits + sizeof(digits);
    char* first = end;
    switch (conversion) {
      case 'd':
      case 'i': {
        long long value = SignedArgument(length, args);
        unsigned long long magnitude =
            value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                      : static_cast<unsigned long long>(value);
        char sign = SignOf(value < 0, flags);
        if (plain) {
          PutDecimal(out, sign, magnitude);
          break;
        }
        if (magnitude != 0 || precision != 0) first = Decimal(end, magnitude);
        PutNumber(out, &sign, sign != '\0', first, static_cast<int>(end - first), flags, width,
                  precision);
        break;
      }
      case 'u': {
        unsigned long long value = UnsignedArgument(length, args);
        if (plain) {
          PutDecimal(out, '\0', value);
          break;
        }
        if (value != 0 || precision != 0) first = Decimal(end, value);
        PutNumber(out, nullptr, 0, first, static_cast<int>(end - first), flags, width, precision);
        break;
      }
      case 'o': {
        unsigned long long value = UnsignedArgument(length, args);
        if (value != 0 || precision != 0) first = Octal(end, value);
        // '#' makes the first digit a zero, even where precision 0 left none.
        if ((flags & kAlt) != 0 && (first == end || *first != '0')) *--first = '0';
        PutNumber(out, nullptr, 0, first, static_cast<int>(end - first), flags, width, precision);
        break;
      }
      case 'x':
      case 'X': {
        unsigned long long value = UnsignedArgument(length, args);
        if (value != 0 || precision != 0) {
          first = Hex(end, value, conversion == 'x' ? "0123456789abcdef" : "0123456789ABCDEF");
        }
        const char prefix[2] = {'0', conversion};
        int prefix_length = (flags & kAlt) != 0 && value != 0 ? 2 : 0;
        PutNumber(out, prefix, prefix_length, first, static_cast<int>(end - first), flags, width,
                  precision);
        break;
      }
      case 'c': {
        if (length != Length::kNone) return false;  // %lc is wide
        char c = static_cast<char>(static_cast<unsigned char>(va_arg(*args, int)));
        if (c == '\0') out.NoteNul();
        if (width <= 1) {
          out.PutChar(c);
        } else {
          PutPadded(out, &c, 1, flags, width);
        }
        break;
      }
      case 's': {
        if (length != Length::kNone) return false;  // %ls is wide
        const char* s = va_arg(*args, const char*);
        if (s == nullptr) return false;  // vsnprintf's "(null)" rules
        // With a precision the array need not be terminated.
        std::size_t n = precision < 0 ? std::strlen(s)
                                      : strnlen(s, static_cast<std::size_t>(precision));
        PutPadded(out, s, n, flags, width);
        break;
      }
      default:
        // Floating point, %p, %n, %m, wide conversions, a '%' with flags,
        // an unknown letter, the end of the format.
        return false;
    }
  }
}

}  // namespace

int FormatPrintfMeasured(char* buf, std::size_t size, const char* fmt, va_list ap,
                         std::size_t* length) {
  Output out(buf, size);
  va_list args;
  va_copy(args, ap);
  bool done = Format(out, fmt, &args);
  va_end(args);
  // vsnprintf fails a result beyond int with EOVERFLOW; let it say so.
  if (done && out.Total() <= static_cast<std::size_t>(INT_MAX)) {
    out.Finish();
    if (length != nullptr) *length = out.StringLength();
    return static_cast<int>(out.Total());
  }
  const int result = std::vsnprintf(buf, size, fmt, ap);
  if (length != nullptr) *length = size == 0 ? 0 : std::strlen(buf);
  return result;
}

int FormatPrintf(char* buf, std::size_t size, const char* fmt, va_list ap) {
  return FormatPrintfMeasured(buf, size, fmt, ap, nullptr);
}

}  // namespace logcore
