// Random printf formats with matching arguments, and a comparison of
// FormatPrintf with vsnprintf on one of them. Shared by the differential
// test (driven by a seeded engine) and the fuzz target (driven by the
// fuzzer's bytes).
//
// Arguments are passed with their real classes (integers and pointers as
// 64-bit integers, floating point as double), so that vsnprintf reads the
// same values in both calls even where the format asks for floating point.
#ifndef LIBLOG_TESTS_PRINTF_CASES_H
#define LIBLOG_TESTS_PRINTF_CASES_H

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "text/printf_format.h"

namespace printfcases {

struct Arg {
  bool real = false;  // passed as double, else as long long
  long long integer = 0;
  double number = 0;
};

// How the buffer size of a case is chosen, relative to the full length.
enum class SizeChoice { kZeroNull, kZero, kOne, kShort, kExactMinusOne, kExact, kExactPlusOne, kLarge };
constexpr int kSizeChoices = 8;

struct Case {
  std::string format;
  std::vector<Arg> args;
  SizeChoice size = SizeChoice::kLarge;
  unsigned short_size = 2;  // for kShort
  // Nothing in the format that FormatPrintf is meant to leave to vsnprintf;
  // counted so that the test can tell it exercised the formatter itself.
  bool plain = true;
};

struct Outcome {
  bool same = true;
  std::string detail;
};

// The most arguments one call passes (each extra one doubles the number of
// call shapes compiled below).
constexpr std::size_t kMaxArgs = 8;

// Pointed to by %s, %ls, %n arguments. Wide strings double as narrow ones:
// any length modifier on 's' makes glibc read wide characters, so the
// generator passes these wherever a modifier is present.
inline const char* NarrowString(unsigned which) {
  static const std::string kLong(3000, 'L');
  static const char* const kStrings[] = {
      "", "a", "hello", "connected", "a/b/c.cpp", "h\xc3\xa9llo", "\xff\xfe\x80", "%d %s",
      "a moderately long string that goes beyond most widths, at least sixty bytes long",
  };
  constexpr unsigned kCount = sizeof(kStrings) / sizeof(kStrings[0]);
  which %= kCount + 1;
  return which == kCount ? kLong.c_str() : kStrings[which];
}
inline const wchar_t* WideString(unsigned which) {
  static const wchar_t kAscii[] = L"wide";
  static const wchar_t kEmpty[] = L"";
  static const wchar_t kEuro[] = {L'a', 0x20ac, L'b', 0};  // no narrow form in the C locale
  static const wchar_t* const kStrings[] = {kAscii, kEmpty, kEuro};
  return kStrings[which % 3];
}
inline void* CountTarget() {
  alignas(16) static long long target[2];
  return target;
}

inline long long IntegerValue(unsigned selector, unsigned long long random) {
  static const long long kEdges[] = {
      0, 1, -1, 7, 8, 9, 10, 42, 99, 100, 127, 128, 255, 256, -128, -129, 32767, 32768, -32768,
      65535, 65536, INT_MAX, INT_MIN, static_cast<long long>(UINT_MAX), 4294967296LL,
      LLONG_MAX, LLONG_MIN, -2, 999999999, 1000000000, 4294967295LL + 1000, -4294967296LL,
  };
  constexpr unsigned kCount = sizeof(kEdges) / sizeof(kEdges[0]);
  switch (selector % 4) {
    case 0:
    case 1:
      return kEdges[random % kCount];
    case 2:
      return static_cast<long long>(random % 100000) - 50000;
    default:
      return static_cast<long long>(random);
  }
}

// Source: provides unsigned Next(unsigned bound) in [0, bound) (bound > 0)
// and unsigned long long Bits().
template <typename Source>
class Generator {
 public:
  explicit Generator(Source& source) : s_(source) {}

  Case Make() {
    Case c;
    // Half the cases keep to what FormatPrintf formats itself, the others
    // mix in everything else.
    handled_only_ = s_.Next(2) == 0;
    positional_ = !handled_only_ && s_.Next(40) == 0;
    plain_ = !positional_;
    next_position_ = 1;
    unsigned pieces = s_.Next(9);
    for (unsigned i = 0; i < pieces; ++i) {
      if (s_.Next(3) == 0) {
        Literal(c.format);
      } else if (c.args.size() + 3 <= kMaxArgs) {
        Conversion(c);
      }
    }
    // Sometimes a conversion left incomplete at the very end.
    if (!handled_only_ && !positional_ && s_.Next(60) == 0) {
      static const char* const kTails[] = {"%", "%-", "%5", "%.", "%l", "%hh", "%.*"};
      c.format += kTails[s_.Next(7)];
      plain_ = false;
    }
    c.plain = plain_;
    c.size = static_cast<SizeChoice>(s_.Next(kSizeChoices));
    c.short_size = 2 + s_.Next(30);
    return c;
  }

 private:
  void Literal(std::string& out) {
    if (s_.Next(50) == 0) {
      out.append(100 + s_.Next(3000), 'x');
      return;
    }
    static const char kChars[] = "abcXYZ019 _-+#.:/[]()\t\n\x7f\x80\xc3\xa9\xff";
    unsigned n = s_.Next(12);
    for (unsigned i = 0; i < n; ++i) {
      if (s_.Next(12) == 0) {
        out += "%%";
      } else {
        out += kChars[s_.Next(sizeof(kChars) - 1)];
      }
    }
  }

  void Position(std::string& out) {
    if (positional_) out += std::to_string(next_position_++) + "$";
  }

  void IntegerArg(Case& c, long long value) {
    Arg a;
    a.integer = value;
    c.args.push_back(a);
  }

  int StarValue() {
    static const int kValues[] = {0, 1, 2, 5, 9, 17, 30, -1, -2, -5, -17, -30, 4095, 4096,
                                  4097, -4096, -4097, 5000, -5000, 100000, -100000};
    if (s_.Next(2) == 0) return static_cast<int>(s_.Next(40)) - 20;
    int v = kValues[s_.Next(sizeof(kValues) / sizeof(kValues[0]))];
    return handled_only_ ? v % 4097 : v;
  }

  std::string Number() {
    static const char* const kBig[] = {"4095", "4096", "4097", "5000", "65536", "100000",
                                       "2147483648", "99999999999"};
    if (s_.Next(25) == 0) {
      unsigned which = s_.Next(handled_only_ ? 2 : 8);
      if (which >= 2) plain_ = false;
      return kBig[which];
    }
    return std::to_string(1 + s_.Next(s_.Next(4) == 0 ? 300 : 25));
  }

  void Conversion(Case& c) {
    std::string directive = "%";
    Position(directive);
    // Positional directives may carry only flags glibc accepts there too.
    static const char kFlags[] = "-+ #0";
    unsigned flag_count = s_.Next(3) == 0 ? s_.Next(5) : 0;
    for (unsigned i = 0; i < flag_count; ++i) directive += kFlags[s_.Next(5)];
    if (!handled_only_ && s_.Next(200) == 0) {
      directive += s_.Next(2) ? "'" : "I";
      plain_ = false;
    }

    std::vector<Arg> star_args;
    switch (s_.Next(10)) {
      case 0:
      case 1:
      case 2:
        directive += Number();
        break;
      case 3:
        directive += "*";
        Position(directive);
        star_args.emplace_back();
        star_args.back().integer = StarValue();
        if (star_args.back().integer > 4096 || star_args.back().integer < -4096) plain_ = false;
        break;
      default:
        break;
    }
    switch (s_.Next(10)) {
      case 0:
        directive += ".";
        break;
      case 1:
      case 2:
        directive += "." + (s_.Next(3) == 0 ? std::string("0") : Number());
        break;
      case 3:
        directive += ".*";
        Position(directive);
        star_args.emplace_back();
        star_args.back().integer = StarValue();
        if (star_args.back().integer > 4096) plain_ = false;
        break;
      default:
        break;
    }

    static const char* const kLengths[] = {"", "", "", "", "", "", "hh", "h",
                                           "l", "ll", "j", "z", "t", "L", "q", "Z"};
    std::string length = kLengths[s_.Next(handled_only_ ? 13 : 16)];

    char conversion;
    unsigned pick = s_.Next(handled_only_ ? 84 : 100);
    if (pick < 80) {
      conversion = "diuxXocs"[s_.Next(8)];
    } else if (pick < 84) {
      conversion = positional_ ? 'd' : '%';
    } else if (pick < 92) {
      conversion = "feEgGaA"[s_.Next(7)];
    } else {
      // glibc knows %b and %B (binary); y, k and v mean nothing to it.
      conversion = positional_ ? 'p' : "pnmCSykvbB"[s_.Next(10)];
    }
    if (handled_only_ && (conversion == 'c' || conversion == 's')) length.clear();
    // Floating point with L, q or ll is a long double, which is not passed.
    if (std::strchr("feEgGaA", conversion) != nullptr &&
        (length == "L" || length == "q" || length == "ll")) {
      length.clear();
    }
    directive += length;
    directive += conversion;
    if (std::strchr("diuxXo", conversion) != nullptr) {
      if (length == "L" || length == "q" || length == "Z") plain_ = false;
    } else if (conversion == 'c' || conversion == 's') {
      if (!length.empty()) plain_ = false;
    } else if (conversion != '%' || directive != "%%") {
      plain_ = false;
    }

    // Positions are numbered as they appear (the value's first), plain
    // directives take width and precision before the value.
    const std::size_t first = c.args.size();
    for (const Arg& a : star_args) c.args.push_back(a);
    Arg a;
    switch (conversion) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'C':
      case 'b':
      case 'B':
        IntegerArg(c, IntegerValue(s_.Next(4), s_.Bits()));
        break;
      case 'c': {
        static const int kChars[] = {'A', 'z', ' ', 0, 255, 256, -1, 0x80, 0x41 + 0x100};
        IntegerArg(c, s_.Next(3) == 0 ? kChars[s_.Next(9)] : static_cast<int>(s_.Next(256)));
        break;
      }
      case 's':
      case 'S': {
        const void* p;
        if (!handled_only_ && s_.Next(30) == 0) {
          p = nullptr;
          plain_ = false;
        } else if (conversion == 'S' || !length.empty()) {
          p = WideString(s_.Next(3));
        } else {
          p = NarrowString(s_.Next(16));
        }
        IntegerArg(c, static_cast<long long>(reinterpret_cast<std::intptr_t>(p)));
        break;
      }
      case 'p':
        IntegerArg(c, s_.Next(4) == 0 ? 0 : static_cast<long long>(s_.Bits()));
        break;
      case 'n':
        IntegerArg(c, static_cast<long long>(reinterpret_cast<std::intptr_t>(CountTarget())));
        break;
      case 'f':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        static const double kReals[] = {0.0, -0.0, 1.5, -2.25, 1e300, 3.14159, 1e-7};
        a.real = true;
        a.number = kReals[s_.Next(7)];
        c.args.push_back(a);
        break;
      }
      default:  // '%', 'm' and unknown letters take no argument
        break;
    }
    if (positional_ && c.args.size() > first + star_args.size()) {
      std::rotate(c.args.begin() + static_cast<std::ptrdiff_t>(first), c.args.end() - 1,
                  c.args.end());
    }
    c.format += directive;
  }

  Source& s_;
  bool handled_only_ = false;
  bool positional_ = false;
  bool plain_ = true;
  unsigned next_position_ = 1;
};

inline std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char ch : bytes) {
    if (ch >= 0x20 && ch < 0x7f && ch != '\\') {
      out += static_cast<char>(ch);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02x", ch);
      out += hex;
    }
  }
  return out;
}

inline std::string Describe(const Case& c, std::size_t size) {
  std::string out = "format \"" + Printable(c.format) + "\" size " + std::to_string(size) +
                    " args";
  for (const Arg& a : c.args) {
    out += a.real ? " " + std::to_string(a.number) : " " + std::to_string(a.integer);
  }
  return out;
}

inline std::size_t SizeFor(const Case& c, int full) {
  std::size_t exact = full < 0 ? 16 : static_cast<std::size_t>(full);
  switch (c.size) {
    case SizeChoice::kZeroNull:
    case SizeChoice::kZero:
      return 0;
    case SizeChoice::kOne:
      return 1;
    case SizeChoice::kShort:
      return c.short_size;
    case SizeChoice::kExactMinusOne:
      return exact;  // room for all but the last byte
    case SizeChoice::kExact:
      return exact + 1;
    case SizeChoice::kExactPlusOne:
      return exact + 2;
    case SizeChoice::kLarge:
      return 8192;
  }
  return 0;
}

// FormatPrintfInto on the same call as the vsnprintf that wrote theirs
// (size + guard bytes, want its result): the same result, errno and length,
// the same text up to its terminator, and nothing changed at or past size
// (the bytes between are the caller's scratch). Empty when so, else what
// differed.
inline std::string CompareInto(const std::vector<char>& theirs, std::size_t size, bool null_buffer,
                               int want, int want_errno, int errno_mark, const char* format,
                               va_list ap) {
  std::vector<char> into(theirs.size(), '\x3c');
  std::size_t length = 12345;
  errno = errno_mark;
  const int got = logcore::FormatPrintfInto(null_buffer ? nullptr : into.data(), size, format, ap,
                                            &length);
  const int got_errno = errno;
  std::string detail;
  if (got != want || got_errno != want_errno) {
    detail = "FormatPrintfInto returned " + std::to_string(got) + " errno " +
             std::to_string(got_errno);
  }
  if (std::any_of(into.begin() + static_cast<std::ptrdiff_t>(size), into.end(),
                  [](char c) { return c != '\x3c'; })) {
    detail += " FormatPrintfInto wrote at or past the buffer's size";
  }
  if (size != 0 && want >= 0) {
    const std::size_t text = std::min(static_cast<std::size_t>(want), size - 1);
    if (!std::equal(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(text) + 1,
                    theirs.begin())) {
      detail += " FormatPrintfInto wrote \"" + Printable(std::string(into.data(), text + 1)) + "\"";
    }
  }
  const std::size_t want_length = size == 0 ? 0 : std::strlen(theirs.data());
  if (want >= 0 && length != want_length) {
    detail += " FormatPrintfInto measured " + std::to_string(length) + " bytes, not " +
              std::to_string(want_length);
  }
  return detail;
}

// The comparison itself; the variable arguments are the case's.
inline Outcome CompareCall(const Case* c, ...) {
  constexpr std::size_t kGuard = 32;
  constexpr int kErrnoMark = 12345;
  Outcome outcome;
  const char* format = c->format.c_str();

  va_list ap;
  va_start(ap, c);
  va_list probe;
  va_copy(probe, ap);
  errno = kErrnoMark;  // %m shows it
  int full = std::vsnprintf(nullptr, 0, format, probe);
  va_end(probe);

  std::size_t size = SizeFor(*c, full);
  bool null_buffer = c->size == SizeChoice::kZeroNull;
  std::vector<char> mine(size + kGuard), theirs(size + kGuard);
  for (std::size_t i = 0; i < mine.size(); ++i) mine[i] = theirs[i] = static_cast<char>(0xa5 ^ i);

  va_list a1, a2, a3;
  va_copy(a1, ap);
  va_copy(a2, ap);
  va_copy(a3, ap);
  errno = kErrnoMark;
  int got = logcore::FormatPrintf(null_buffer ? nullptr : mine.data(), size, format, a1);
  int got_errno = errno;
  errno = kErrnoMark;
  int want = std::vsnprintf(null_buffer ? nullptr : theirs.data(), size, format, a2);
  int want_errno = errno;
  const std::string into =
      CompareInto(theirs, size, null_buffer, want, want_errno, kErrnoMark, format, a3);
  va_end(a1);
  va_end(a2);
  va_end(a3);
  va_end(ap);
  if (!into.empty()) {
    outcome.same = false;
    outcome.detail = Describe(*c, size) + ":" + into;
    return outcome;
  }

  if (got != want || got_errno != want_errno || mine != theirs || want != full) {
    outcome.same = false;
    outcome.detail = Describe(*c, size) + ": FormatPrintf returned " + std::to_string(got) +
                     " errno " + std::to_string(got_errno) + " bytes \"" +
                     Printable(std::string(mine.begin(), mine.end())) +
                     "\"; vsnprintf returned " + std::to_string(want) + " errno " +
                     std::to_string(want_errno) + " bytes \"" +
                     Printable(std::string(theirs.begin(), theirs.end())) + "\"";
  }
  return outcome;
}

// Turns the case's argument list into a call with those argument classes.
template <typename... Passed>
Outcome Run(const Case& c, std::size_t index, Passed... passed) {
  if constexpr (sizeof...(Passed) >= kMaxArgs) {
    return CompareCall(&c, passed...);
  } else {
    if (index == c.args.size()) return CompareCall(&c, passed...);
    const Arg& a = c.args[index];
    if (a.real) return Run(c, index + 1, passed..., a.number);
    return Run(c, index + 1, passed..., a.integer);
  }
}

inline Outcome Run(const Case& c) { return Run(c, 0); }

}  // namespace printfcases

#endif  // LIBLOG_TESTS_PRINTF_CASES_H
