// FormatPrintf: the output buffer, digit writers, a parser that reads one
// conversion spec and one emitter per conversion; whatever they do not
// handle goes to vsnprintf whole (see printf_format.h).
#include "text/printf_format.h"

#include "text/short_length.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Where an Output of a zero-sized buffer points: it has no room, so no
// byte is ever written there. Outside the Output, so that an Output holds
// no pointer to itself and stays in registers.
char gNoRoom = 0;

// The destination: bytes go to the caller's buffer while it has room
// (keeping one byte for the NUL); beyond that they are only counted, as
// vsnprintf counts them for its return value.
class Output {
 public:
  Output(char* buf, std::size_t size) {
    if (size == 0) {
      // Nothing may be written, and buf may be null.
      start_ = next_ = limit_ = &gNoRoom;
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
  // Where the next byte goes, and how many may go there before the NUL's.
  LIBLOG_HOT char* Next() const { return next_; }
  LIBLOG_HOT std::size_t Room() const { return static_cast<std::size_t>(limit_ - next_); }

  std::size_t Total() const { return static_cast<std::size_t>(next_ - start_) + dropped_; }

  // Terminates what fitted; a no-op for a zero-sized buffer.
  void Finish() {
    if (limit_ != &gNoRoom) *next_ = '\0';
  }

  // A %c of a zero byte is the only way a NUL gets into the output.
  void NoteNul() { has_nul_ = true; }
  // The length strlen would find in the buffer after Finish.
  std::size_t StringLength() const {
    if (has_nul_) return limit_ == &gNoRoom ? 0 : std::strlen(start_);
    return static_cast<std::size_t>(next_ - start_);
  }

 private:
  char* start_;
  char* next_;
  char* limit_;
  std::size_t dropped_ = 0;
  bool has_nul_ = false;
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
char* DecimalDigits(char* end, unsigned long long value) {
  int n = value <= UINT32_MAX ? DecimalCount(static_cast<std::uint32_t>(value))
                              : DecimalCount(value);
  if (value <= UINT32_MAX) {
    WriteDecimal(end, static_cast<std::uint32_t>(value));
  } else {
    WriteDecimal(end, value);
  }
  return end - n;
}

char* OctalDigits(char* end, unsigned long long value) {
  do {
    *--end = static_cast<char>('0' + (value & 7));
    value >>= 3;
  } while (value != 0);
  return end;
}

char* HexDigits(char* end, unsigned long long value, const char* alphabet) {
  do {
    *--end = alphabet[value & 15];
    value >>= 4;
  } while (value != 0);
  return end;
}

// One conversion spec as the parser reads it after '%': flags, width,
// precision, length modifier and the conversion letter.
struct Spec {
  unsigned flags = 0;
  int width = 0;       // 0 when none is given
  int precision = -1;  // negative when none is given
  Length length = Length::kNone;
  char conversion = '\0';

  // Neither width nor precision: an integer's digits go out as they are.
  LIBLOG_HOT bool Plain() const { return width == 0 && precision < 0; }
  // Precision 0 leaves a zero value without digits.
  LIBLOG_HOT bool ShowsDigitsOf(unsigned long long value) const {
    return value != 0 || precision != 0;
  }
};

// The digits of one integer field, written backwards so that they end at
// the end of the buffer; none until first is moved.
struct Digits {
  char bytes[kMaxDigits];
  char* first = bytes + kMaxDigits;

  LIBLOG_HOT char* End() { return bytes + kMaxDigits; }
  LIBLOG_HOT int Count() const { return static_cast<int>(bytes + kMaxDigits - first); }
};

// ---- Parser: one step per part of a conversion spec. Each returns where the
// format goes on, or null for what only vsnprintf does, so that the caller
// hands the whole format over.

LIBLOG_HOT const char* ParseFlags(const char* f, unsigned* flags) {
  for (;; ++f) {
    switch (*f) {
      case '-':
        *flags |= kLeft;
        continue;
      case '+':
        *flags |= kPlus;
        continue;
      case ' ':
        *flags |= kSpace;
        continue;
      case '#':
        *flags |= kAlt;
        continue;
      case '0':
        *flags |= kZero;
        continue;
    }
    return f;
  }
}

// Digits, or '*' for an int argument whose sign is the '-' flag.
LIBLOG_HOT const char* ParseWidth(const char* f, va_list* args, Spec* spec) {
  if (IsDigit(*f)) {  // never '0' here: that was a flag
    int width = 0;
    do {
      width = width * 10 + (*f++ - '0');
      if (width > kMaxField) return nullptr;
    } while (IsDigit(*f));
    if (*f == '$') return nullptr;  // a positional argument
    spec->width = width;
  } else if (*f == '*') {
    ++f;
    if (IsDigit(*f)) return nullptr;  // a positional width
    int width = va_arg(*args, int);
    if (width < -kMaxField || width > kMaxField) return nullptr;
    if (width < 0) {
      spec->flags |= kLeft;
      width = -width;
    }
    spec->width = width;
  }
  return f;
}

// '.' and digits (none meaning 0), or ".*" for an int argument.
LIBLOG_HOT const char* ParsePrecision(const char* f, va_list* args, int* precision) {
  if (*f != '.') return f;
  ++f;
  if (*f == '*') {
    ++f;
    if (IsDigit(*f)) return nullptr;  // a positional precision
    int p = va_arg(*args, int);
    if (p > kMaxField) return nullptr;
    *precision = p < 0 ? -1 : p;  // negative: as if none were given
    return f;
  }
  int p = 0;
  while (IsDigit(*f)) {
    p = p * 10 + (*f++ - '0');
    if (p > kMaxField) return nullptr;
  }
  *precision = p;
  return f;
}

LIBLOG_HOT const char* ParseLength(const char* f, Length* length) {
  switch (*f) {
    case 'h':
      if (f[1] == 'h') {
        *length = Length::kChar;
        return f + 2;
      }
      *length = Length::kShort;
      return f + 1;
    case 'l':
      if (f[1] == 'l') {
        *length = Length::kLongLong;
        return f + 2;
      }
      *length = Length::kLong;
      return f + 1;
    case 'j':
      *length = Length::kIntMax;
      return f + 1;
    case 'z':
      *length = Length::kSize;
      return f + 1;
    case 't':
      *length = Length::kPtrdiff;
      return f + 1;
  }
  return f;
}

// The whole spec, f just past its '%'. The letter is taken even when it is
// the format's NUL: no emitter accepts that one.
LIBLOG_HOT const char* ParseSpec(const char* f, va_list* args, Spec* spec) {
  f = ParseFlags(f, &spec->flags);
  f = ParseWidth(f, args, spec);
  if (f == nullptr) return nullptr;
  f = ParsePrecision(f, args, &spec->precision);
  if (f == nullptr) return nullptr;
  f = ParseLength(f, &spec->length);
  spec->conversion = *f++;
  return f;
}

// ---- Emitters: the shared field layouts, then one per conversion.

// One integer field with a width or precision: padding, sign or base
// prefix, the zeros that precision or the '0' flag ask for, the digits.
LIBLOG_HOT void PutNumber(Output& out, const char* prefix, int prefix_length, const Digits& digits,
                          const Spec& spec) {
  const int digit_count = digits.Count();
  const unsigned flags = spec.flags;
  const int width = spec.width;
  const int precision = spec.precision;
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
  out.Put(digits.first, static_cast<std::size_t>(digit_count));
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

// %d %i: the sign comes from the value, or from the '+' and ' ' flags.
LIBLOG_HOT void EmitSigned(Output& out, const Spec& spec, va_list* args) {
  const long long value = SignedArgument(spec.length, args);
  const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
  char sign = SignOf(value < 0, spec.flags);
  if (spec.Plain()) {
    PutDecimal(out, sign, magnitude);
    return;
  }
  Digits digits;
  if (spec.ShowsDigitsOf(magnitude)) digits.first = DecimalDigits(digits.End(), magnitude);
  PutNumber(out, &sign, sign != '\0', digits, spec);
}

// %u
LIBLOG_HOT void EmitUnsigned(Output& out, const Spec& spec, va_list* args) {
  const unsigned long long value = UnsignedArgument(spec.length, args);
  if (spec.Plain()) {
    PutDecimal(out, '\0', value);
    return;
  }
  Digits digits;
  if (spec.ShowsDigitsOf(value)) digits.first = DecimalDigits(digits.End(), value);
  PutNumber(out, nullptr, 0, digits, spec);
}

// %o
LIBLOG_HOT void EmitOctal(Output& out, const Spec& spec, va_list* args) {
  const unsigned long long value = UnsignedArgument(spec.length, args);
  Digits digits;
  if (spec.ShowsDigitsOf(value)) digits.first = OctalDigits(digits.End(), value);
  // '#' makes the first digit a zero, even where precision 0 left none.
  if ((spec.flags & kAlt) != 0 && (digits.Count() == 0 || *digits.first != '0')) {
    *--digits.first = '0';
  }
  PutNumber(out, nullptr, 0, digits, spec);
}

// %x %X: '#' puts "0x" or "0X" in front of a value that is not zero.
LIBLOG_HOT void EmitHex(Output& out, const Spec& spec, va_list* args) {
  const unsigned long long value = UnsignedArgument(spec.length, args);
  Digits digits;
  if (spec.ShowsDigitsOf(value)) {
    const char* alphabet = spec.conversion == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    digits.first = HexDigits(digits.End(), value, alphabet);
  }
  const char prefix[2] = {'0', spec.conversion};
  const int prefix_length = (spec.flags & kAlt) != 0 && value != 0 ? 2 : 0;
  PutNumber(out, prefix, prefix_length, digits, spec);
}

// %c; false for %lc, a wide character.
LIBLOG_HOT bool EmitChar(Output& out, const Spec& spec, va_list* args) {
  if (spec.length != Length::kNone) return false;
  char c = static_cast<char>(static_cast<unsigned char>(va_arg(*args, int)));
  if (c == '\0') out.NoteNul();
  if (spec.width <= 1) {
    out.PutChar(c);
  } else {
    PutPadded(out, &c, 1, spec.flags, spec.width);
  }
  return true;
}

// %s; false for %ls (wide) and for a null argument (vsnprintf's "(null)"
// rules).
LIBLOG_HOT bool EmitString(Output& out, const Spec& spec, va_list* args) {
  if (spec.length != Length::kNone) return false;
  const char* s = va_arg(*args, const char*);
  if (s == nullptr) return false;
  // With a precision the array need not be terminated.
  std::size_t n = spec.precision < 0 ? ShortLength(s)
                                     : strnlen(s, static_cast<std::size_t>(spec.precision));
  PutPadded(out, s, n, spec.flags, spec.width);
  return true;
}

// One parsed conversion. False for what is left to vsnprintf: floating
// point, %p, %n, %m, wide conversions, a '%' with flags, an unknown letter,
// the end of the format.
LIBLOG_HOT bool EmitConversion(Output& out, const Spec& spec, va_list* args) {
  switch (spec.conversion) {
    case 'd':
    case 'i':
      EmitSigned(out, spec, args);
      return true;
    case 'u':
      EmitUnsigned(out, spec, args);
      return true;
    case 'o':
      EmitOctal(out, spec, args);
      return true;
    case 'x':
    case 'X':
      EmitHex(out, spec, args);
      return true;
    case 'c':
      return EmitChar(out, spec, args);
    case 's':
      return EmitString(out, spec, args);
    default:
      return false;
  }
}

enum class BareResult { kEmitted, kNotBare, kFallback };

// The bare conversions most lines use (%s %d %i %u %%, without flags,
// width, precision or length), before any parsing.
LIBLOG_HOT BareResult EmitBare(Output& out, char conversion, va_list* args) {
  switch (conversion) {
    case 's': {
      const char* s = va_arg(*args, const char*);
      if (s == nullptr) return BareResult::kFallback;  // vsnprintf's "(null)" rules
      out.Put(s, ShortLength(s));
      return BareResult::kEmitted;
    }
    case 'd':
    case 'i': {
      int value = va_arg(*args, int);
      unsigned magnitude =
          value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
      PutDecimal(out, value < 0 ? '-' : '\0', magnitude);
      return BareResult::kEmitted;
    }
    case 'u':
      PutDecimal(out, '\0', va_arg(*args, unsigned));
      return BareResult::kEmitted;
    case '%':
      out.PutChar('%');
      return BareResult::kEmitted;
    default:
      return BareResult::kNotBare;
  }
}

// The bare conversions of a long (%ld %li %lu): false for anything else
// after the l, which is then parsed.
LIBLOG_HOT bool EmitBareLong(Output& out, char conversion, va_list* args) {
  if (conversion == 'd' || conversion == 'i') {
    const long value = va_arg(*args, long);
    const unsigned long magnitude =
        value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    PutDecimal(out, value < 0 ? '-' : '\0', magnitude);
    return true;
  }
  if (conversion == 'u') {
    PutDecimal(out, '\0', va_arg(*args, unsigned long));
    return true;
  }
  return false;
}

// The literal runs of a log format are short. Where the bytes behind the
// text are scratch, they are found and copied in registers, a 16-byte
// block at a time: each block is loaded from where the text goes on and
// stored to the output whole. A block never reaches into a page the format
// does not reach, so bytes behind its terminator may be loaded but are
// never used; the load is written in assembly so that the sanitizers do
// not take those bytes for a read beyond the end of the string.
#if defined(__x86_64__) && defined(__SSE2__)
#define LIBLOG_SCAN_BLOCKS 1
constexpr std::uintptr_t kPageBytes = 4096;

LIBLOG_HOT __m128i LoadBlock(const char* at) {
  __m128i block;
  __asm__("movdqu %1, %0" : "=x"(block) : "m"(*reinterpret_cast<const __m128i*>(at)));
  return block;
}

// Bit i set when byte i of the block is '%' or NUL.
LIBLOG_HOT unsigned PercentOrNulMask(__m128i block) {
  const __m128i percent = _mm_set1_epi8('%');
  const __m128i nul = _mm_setzero_si128();
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(block, percent), _mm_cmpeq_epi8(block, nul))));
}
#else
#define LIBLOG_SCAN_BLOCKS 0
#endif

// How the buffer behind the text may be used.
enum class Tail {
  kUntouched,  // as vsnprintf: nothing behind the terminator changes
  kScratch,    // up to 16 bytes behind the text (within the size) may change
};

// Copies the literal text at f up to the next '%' or the end of the format
// into out; returns where it stopped. With a scratch tail each block goes
// to the output whole, found and copied at once; the bytes it holds past
// the stop are written over by what follows, or lie behind the text.
template <Tail kTail>
LIBLOG_HOT const char* PutLiteral(Output& out, const char* f) {
#if LIBLOG_SCAN_BLOCKS
  if (kTail == Tail::kScratch) {
    while (out.Room() >= 16 &&
           (reinterpret_cast<std::uintptr_t>(f) & (kPageBytes - 1)) <= kPageBytes - 16) {
      const __m128i block = LoadBlock(f);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.Next()), block);
      const unsigned mask = PercentOrNulMask(block);
      if (mask != 0) {
        const unsigned n = static_cast<unsigned>(__builtin_ctz(mask));
        out.Advance(n);
        return f + n;
      }
      out.Advance(16);
      f += 16;
    }
  }
#endif
  const char* stop = strchrnul(f, '%');
  if (stop != f) out.Put(f, static_cast<std::size_t>(stop - f));
  return stop;
}

// Formats the whole of format into out: literal text, then each conversion
// bare or parsed and emitted. Returns false, at the first thing it does not
// handle, so that the caller hands everything to vsnprintf; what was
// written by then is a prefix of vsnprintf's own output.
template <Tail kTail>
bool Format(Output& out, const char* format, va_list* args) {
  const char* f = format;
  for (;;) {
    const char* percent = PutLiteral<kTail>(out, f);
    if (*percent == '\0') return true;
    f = percent + 1;

    const BareResult bare = EmitBare(out, *f, args);
    if (bare == BareResult::kEmitted) {
      ++f;
      continue;
    }
    if (bare == BareResult::kFallback) return false;
    // %ld %li %lu, as common as their int forms in hosts' lines, tested
    // only once the bare ones are ruled out.
    if (*f == 'l' && EmitBareLong(out, f[1], args)) {
      f += 2;
      continue;
    }

    Spec spec;
    f = ParseSpec(f, args, &spec);
    if (f == nullptr || !EmitConversion(out, spec, args)) return false;
  }
}

}  // namespace

namespace {

template <Tail kTail>
int FormatMeasured(char* buf, std::size_t size, const char* fmt, va_list ap, std::size_t* length) {
  Output out(buf, size);
  va_list args;
  va_copy(args, ap);
  bool done = Format<kTail>(out, fmt, &args);
  va_end(args);
  // vsnprintf fails a result beyond int with EOVERFLOW; let it say so.
  if (done && out.Total() <= static_cast<std::size_t>(INT_MAX)) {
    out.Finish();
    if (length != nullptr) *length = out.StringLength();
    return static_cast<int>(out.Total());
  }
  // A vsnprintf that fails before writing anything need not terminate the
  // buffer: the length measured then is that of an empty text, not of
  // whatever lay there.
  if (size != 0) buf[0] = '\0';
  const int result = std::vsnprintf(buf, size, fmt, ap);
  if (length != nullptr) *length = size == 0 ? 0 : std::strlen(buf);
  return result;
}

}  // namespace

int FormatPrintfMeasured(char* buf, std::size_t size, const char* fmt, va_list ap,
                         std::size_t* length) {
  return FormatMeasured<Tail::kUntouched>(buf, size, fmt, ap, length);
}

namespace {

// Valgrind's memory checker reports a load that reaches past the end of a
// heap block unless the load is aligned: the whole-block copy of literal
// text, whose loads start where the text does, would be reported for
// every format a host built on the heap. The checker preloads a library of
// its own into the process; seen at load, the exact copy is used instead.
// (Valgrind's other tools, the instruction counter among them, see the
// copy that runs everywhere else.)
bool UnderMemoryChecker() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "vgpreload_memcheck") != nullptr;
}
const bool gExactLiteralCopy = UnderMemoryChecker();

}  // namespace

int FormatPrintfInto(char* buf, std::size_t size, const char* fmt, va_list ap,
                     std::size_t* length) {
  if (__builtin_expect(gExactLiteralCopy, 0)) {
    return FormatMeasured<Tail::kUntouched>(buf, size, fmt, ap, length);
  }
  return FormatMeasured<Tail::kScratch>(buf, size, fmt, ap, length);
}

int FormatPrintf(char* buf, std::size_t size, const char* fmt, va_list ap) {
  return FormatPrintfMeasured(buf, size, fmt, ap, nullptr);
}

}  // namespace logcore
