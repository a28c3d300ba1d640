// The fast printf formatter against vsnprintf: the edges that formatters
// tend to get wrong, then random formats, arguments and buffer sizes.
//
// LIBLOG_PRINTF_SEED picks another seed for the random comparison,
// LIBLOG_PRINTF_ITERATIONS another number of cases (300,000, or 60,000 in
// the sanitizers' builds).
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <clocale>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "text/printf_format.h"
#include "text/short_length.h"
#include "support/printf_cases.h"

// The comparisons hand vsnprintf null buffers and overlong widths on purpose
// (a warning of GCC's only).
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif

namespace logcore {
namespace {

using printfcases::Printable;

int Reference(char* buf, std::size_t size, const char* format, va_list ap) {
  return std::vsnprintf(buf, size, format, ap);
}

// Formats at every buffer size from 0 to two past the full length (for
// long results: the short sizes and those around the full length; and a
// null buffer of size 0), compares bytes, guard bytes, result and
// errno with vsnprintf, and returns the full text (NULs included).
std::string AtEverySize(const char* format, ...) {
  constexpr std::size_t kGuard = 16;
  va_list ap;
  va_start(ap, format);
  va_list probe;
  va_copy(probe, ap);
  errno = 777;  // %m shows it
  int full = Reference(nullptr, 0, format, probe);
  va_end(probe);
  std::size_t largest = full < 0 ? 8 : static_cast<std::size_t>(full) + 2;
  std::string text;
  for (std::size_t size = 0; size <= largest; ++size) {
    if (size > 40 && size + 4 < largest) size = largest - 4;
    for (bool null_buffer : {false, true}) {
      if (null_buffer && size != 0) continue;
      std::vector<char> mine(size + kGuard, '\x5a'), theirs(size + kGuard, '\x5a');
      va_list a1, a2, a3;
      va_copy(a1, ap);
      va_copy(a2, ap);
      va_copy(a3, ap);
      errno = 777;
      int got = FormatPrintf(null_buffer ? nullptr : mine.data(), size, format, a1);
      int got_errno = errno;
      errno = 777;
      int want = Reference(null_buffer ? nullptr : theirs.data(), size, format, a2);
      int want_errno = errno;
      const std::string into = printfcases::CompareInto(theirs, size, null_buffer, want,
                                                        want_errno, 777, format, a3);
      va_end(a1);
      va_end(a2);
      va_end(a3);
      std::string where = "format \"" + Printable(format) + "\" size " + std::to_string(size) +
                          (null_buffer ? " (null buffer)" : "");
      EXPECT_EQ(into, "") << where;
      EXPECT_EQ(got, want) << where;
      EXPECT_EQ(got_errno, want_errno) << where;
      if (mine != theirs) {
        ADD_FAILURE() << where << ": FormatPrintf wrote \""
                      << Printable(std::string(mine.begin(), mine.end())) << "\", vsnprintf \""
                      << Printable(std::string(theirs.begin(), theirs.end())) << "\"";
      }
      if (want >= 0 && static_cast<std::size_t>(want) < size) text.assign(theirs.data(), want);
    }
  }
  va_end(ap);
  return full < 0 ? "<error>" : text;
}

TEST(PrintfFormatTest, IntegerEdges) {
  EXPECT_EQ(AtEverySize("%d|%i", INT_MIN, INT_MAX), "-2147483648|2147483647");
  EXPECT_EQ(AtEverySize("%lld %lli", LLONG_MIN, LLONG_MAX),
            "-9223372036854775808 9223372036854775807");
  EXPECT_EQ(AtEverySize("%llu %llx %llX %llo", ULLONG_MAX, ULLONG_MAX, ULLONG_MAX, ULLONG_MAX),
            "18446744073709551615 ffffffffffffffff FFFFFFFFFFFFFFFF 1777777777777777777777");
  EXPECT_EQ(AtEverySize("%ld %lu", LONG_MIN, ULONG_MAX), "-9223372036854775808 18446744073709551615");
  EXPECT_EQ(AtEverySize("%li|%ld|%lu|%ld", LONG_MAX, -1L, 0UL, 7L),
            "9223372036854775807|-1|0|7");
  EXPECT_EQ(AtEverySize("%jd %ju", INTMAX_MIN, UINTMAX_MAX),
            "-9223372036854775808 18446744073709551615");
  EXPECT_EQ(AtEverySize("%zu %zd %zx", SIZE_MAX, static_cast<std::ptrdiff_t>(-1), SIZE_MAX),
            "18446744073709551615 -1 ffffffffffffffff");
  EXPECT_EQ(AtEverySize("%td %tu", PTRDIFF_MIN, static_cast<std::size_t>(PTRDIFF_MAX)),
            "-9223372036854775808 9223372036854775807");
  EXPECT_EQ(AtEverySize("%u %x %o", 0u, 0u, 0u), "0 0 0");
  EXPECT_EQ(AtEverySize("%d %d %d %d", 9, 10, 99, 100), "9 10 99 100");
  EXPECT_EQ(AtEverySize("%u %llu", 4294967295u, 4294967296ULL), "4294967295 4294967296");
}

TEST(PrintfFormatTest, ShortLengthsWrap) {
  EXPECT_EQ(AtEverySize("%hhd %hhd %hhd %hhu %hhx", 300, 200, -129, -1, 0x1ff), "44 -56 127 255 ff");
  EXPECT_EQ(AtEverySize("%hd %hd %hu %hx %ho", 70000, 40000, -1, -1, 65536), "4464 -25536 65535 ffff 0");
}

TEST(PrintfFormatTest, PrecisionZeroAndTheAlternateForm) {
  EXPECT_EQ(AtEverySize("[%.0d][%.d][%5.0d][%-3.0u]", 0, 0, 0, 0u), "[][][     ][   ]");
  EXPECT_EQ(AtEverySize("[%+.0d][% .0d][%.0d]", 0, 0, 1), "[+][ ][1]");
  EXPECT_EQ(AtEverySize("[%#.0o][%#.0x][%#x][%#o][%#X]", 0u, 0u, 0u, 0u, 0u), "[0][][0][0][0]");
  EXPECT_EQ(AtEverySize("[%#o][%#.3o][%#5.3o][%#08o][%#.5o]", 8u, 8u, 8u, 8u, 8u),
            "[010][010][  010][00000010][00010]");
  EXPECT_EQ(AtEverySize("[%#x][%#X][%#08x][%#-8x][%#.4x][%#10.4x]", 255u, 255u, 255u, 255u, 255u,
                        255u),
            "[0xff][0XFF][0x0000ff][0xff    ][0x00ff][    0x00ff]");
  EXPECT_EQ(AtEverySize("[%#d][%#u]", 5, 5u), "[5][5]");
}

TEST(PrintfFormatTest, SignsPaddingAndIgnoredFlags) {
  EXPECT_EQ(AtEverySize("[%08.3d][%-08d][%08d][%+08d][% 08d]", 5, 5, -5, 5, 5),
            "[     005][5       ][-0000005][+0000005][ 0000005]");
  EXPECT_EQ(AtEverySize("[%+ d][% +d][% d][%+d][% d]", 5, 5, -5, 0, 0), "[+5][+5][-5][+0][ 0]");
  EXPECT_EQ(AtEverySize("[%+u][% x][%+o]", 5u, 5u, 5u), "[5][5][5]");
  EXPECT_EQ(AtEverySize("[%05s][%05c][%-5s][%5.1s][%.2s][%.0s][%-3c]", "ab", 'x', "ab", "xyz",
                        "hello", "hello", 'y'),
            "[   ab][    x][ab   ][    x][he][][y  ]");
  EXPECT_EQ(AtEverySize("[%.3c][%1c][%0c]", 'q', 'r', 's'), "[q][r][s]");
  EXPECT_EQ(AtEverySize("[%--5d][%-05d][%0-5d]", 1, 2, 3), "[1    ][2    ][3    ]");
}

TEST(PrintfFormatTest, StarWidthAndPrecision) {
  EXPECT_EQ(AtEverySize("[%*d][%-*d][%*d]", 5, 42, 5, 42, -5, 42), "[   42][42   ][42   ]");
  EXPECT_EQ(AtEverySize("[%.*d][%.*d][%.*d]", -1, 5, 3, 5, 0, 0), "[5][005][]");
  EXPECT_EQ(AtEverySize("[%*.*d][%-*.*x]", 6, 3, -5, -6, 3, 255u), "[  -005][0ff   ]");
  EXPECT_EQ(AtEverySize("[%0*d][%0.*d]", 4, 7, -2, 7), "[0007][7]");
  EXPECT_EQ(AtEverySize("[%*s][%.*s]", -4, "ab", 1, "ab"), "[ab  ][a]");
}

TEST(PrintfFormatTest, CharactersAndStrings) {
  EXPECT_EQ(AtEverySize("a%cb", 0), std::string("a\0b", 3)) << "a NUL byte is written";
  EXPECT_EQ(AtEverySize("%c%c%c", 256 + 'A', -1, 0x80), "A\xff\x80");
  EXPECT_EQ(AtEverySize("%3c|%-3c|", 0, 0), std::string("  \0|\0  |", 8));
  EXPECT_EQ(AtEverySize("%s|%s|%s", "", "h\xc3\xa9llo", "%d"), "|h\xc3\xa9llo|%d");
  // With a precision the argument need not be terminated; the sanitizers
  // see any read past it.
  std::unique_ptr<char[]> unterminated(new char[3]{'a', 'b', 'c'});
  EXPECT_EQ(AtEverySize("[%.3s][%.2s][%5.3s]", unterminated.get(), unterminated.get(),
                        unterminated.get()),
            "[abc][ab][  abc]");
}

TEST(PrintfFormatTest, LiteralsAndPercent) {
  EXPECT_EQ(AtEverySize(""), "");
  EXPECT_EQ(AtEverySize("%%"), "%");
  EXPECT_EQ(AtEverySize("a%%b%%%%"), "a%b%%");
  EXPECT_EQ(AtEverySize("100%% of %d", 5), "100% of 5");
  EXPECT_EQ(AtEverySize("\xff\x80\xc3\xa9 bytes as they are"), "\xff\x80\xc3\xa9 bytes as they are");
  std::string wide(5000, 'w');
  wide += "%s";
  EXPECT_EQ(AtEverySize(wide.c_str(), "!"), std::string(5000, 'w') + "!");
  EXPECT_EQ(AtEverySize("connected to %s port %d after %u ms", "db.local", 5432, 17u),
            "connected to db.local port 5432 after 17 ms");
}

// Formats, %s arguments and tags are scanned in blocks of 16 bytes. A
// string that ends right before a page the process may not read must be
// measured and formatted without touching that page (which would crash),
// at every distance of its start from the page's end.
TEST(PrintfFormatTest, StringsEndingAtAnUnreadablePage) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* const edge = static_cast<char*>(map) + page;
  ASSERT_EQ(mprotect(edge, page, PROT_NONE), 0);
  const std::string pattern = "abcdefghijklmnopqrstuvwxyz0123456789-_.:/ABCDEFGHIJKLMNOPQRSTUV";
  for (std::size_t length = 0; length < 48; ++length) {
    char* const s = edge - length - 1;
    memcpy(s, pattern.data(), length);
    s[length] = '\0';
    const std::string text(s, length);
    EXPECT_EQ(ShortLength(s), length);
    // As a literal format, and with a conversion before the edge.
    char into[128];
    char want[128];
    std::size_t measured = 0;
    auto format_into = [&](const char* format, ...) {
      va_list ap;
      va_start(ap, format);
      const int got = FormatPrintfInto(into, sizeof(into), format, ap, &measured);
      va_end(ap);
      return got;
    };
    EXPECT_EQ(format_into(s), static_cast<int>(length)) << length;
    EXPECT_EQ(std::string(into, measured), text);
    EXPECT_EQ(AtEverySize(s), text);
    if (length >= 2) {
      s[0] = '%';
      s[1] = 'd';
      snprintf(want, sizeof(want), "7%s", text.c_str() + 2);
      EXPECT_EQ(format_into(s, 7), static_cast<int>(strlen(want))) << length;
      EXPECT_EQ(std::string(into, measured), want);
      memcpy(s, pattern.data(), 2);
    }
    // As a %s argument, bare and with a width.
    snprintf(want, sizeof(want), "[%s]", text.c_str());
    EXPECT_EQ(format_into("[%s]", s), static_cast<int>(length + 2));
    EXPECT_EQ(std::string(into, measured), want);
    const std::string padding(50 - std::min<std::size_t>(length, 50), ' ');
    EXPECT_EQ(AtEverySize("[%s][%50s]", s, s), std::string(want) + "[" + padding + text + "]");
  }
  munmap(map, 2 * page);
}

// FormatPrintfInto copies literal text in whole blocks, which leaves bytes
// behind the text changed; under valgrind's memory checker (its library in
// LD_PRELOAD) it copies exactly, as FormatPrintfMeasured does, so that no
// load reaches past a heap-built format. The test runs itself again with
// that name in LD_PRELOAD (the dynamic loader ignores a library it cannot
// find).
int FormatInto(char* buf, std::size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::size_t length = 0;
  const int result = FormatPrintfInto(buf, size, format, ap, &length);
  va_end(ap);
  EXPECT_EQ(length, static_cast<std::size_t>(result));
  return result;
}

TEST(PrintfFormatTest, UnderTheMemoryCheckerTheLiteralCopyIsExact) {
  char buf[64];
  memset(buf, 'z', sizeof(buf));
  ASSERT_EQ(FormatInto(buf, sizeof(buf), "ab%dcd", 5), 5);
  EXPECT_EQ(std::string(buf, 6), std::string("ab5cd\0", 6));
  const std::string behind(buf + 6, sizeof(buf) - 6);
  if (getenv("LIBLOG_TEST_UNDER_MEMORY_CHECKER") != nullptr) {
    EXPECT_EQ(behind, std::string(sizeof(buf) - 6, 'z'));
    return;
  }
#if defined(__x86_64__) && defined(__SSE2__)
  EXPECT_NE(behind, std::string(sizeof(buf) - 6, 'z')) << "the whole-block copy is not in use";
#endif
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("LD_PRELOAD", "/nonexistent/vgpreload_memcheck-amd64-linux.so", 1);
    setenv("LIBLOG_TEST_UNDER_MEMORY_CHECKER", "1", 1);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);  // the loader's note on the missing library
    execl("/proc/self/exe", "printf_format_test",
          "--gtest_filter=PrintfFormatTest.UnderTheMemoryCheckerTheLiteralCopyIsExact",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Everything that has to go to vsnprintf, alone and after conversions that
// were already formatted (so the arguments they took must be given again).
TEST(PrintfFormatTest, EverythingElseGoesToVsnprintf) {
  int count = 0;
  const wchar_t wide[] = L"wide";
  const wchar_t euro[] = {L'a', 0x20ac, 0};
  const char* null_string = nullptr;
  EXPECT_EQ(AtEverySize("%d %5.2f %s", 1, 3.14159, "x"), "1  3.14 x");
  EXPECT_EQ(AtEverySize("%s %e|%g|%a", "x", 0.5, 0.5, 0.5), "x 5.000000e-01|0.5|0x1p-1");
  EXPECT_EQ(AtEverySize("%d %p", 1, static_cast<void*>(nullptr)), "1 (nil)");
  AtEverySize("%s %p", "x", static_cast<void*>(&count));
  EXPECT_EQ(AtEverySize("%d%n|%d", 12, &count, 34), "12|34");
  EXPECT_EQ(count, 2);
  errno = ENOENT;
  AtEverySize("%d %m", 1);  // errno as the call sees it
  AtEverySize("%s|%.3s|%.6s|%10s|", null_string, null_string, null_string, null_string);
  EXPECT_EQ(AtEverySize("%d %ls %lc", 1, wide, static_cast<wint_t>(L'w')), "1 wide w");
  EXPECT_EQ(AtEverySize("%S %C", wide, static_cast<wint_t>(L'w')), "wide w");
  EXPECT_EQ(AtEverySize("%d %ls", 1, euro), "<error>") << "no narrow form in the C locale";
  EXPECT_EQ(AtEverySize("%d %lc", 1, static_cast<wint_t>(0x20ac)), "<error>");
  EXPECT_EQ(AtEverySize("%2$s %1$d", 5, "x"), "x 5");
  EXPECT_EQ(AtEverySize("%1$*2$d|", 5, 3), "  5|");
  EXPECT_EQ(AtEverySize("%'d %Id", 1234567, 1234567), "1234567 1234567");
  EXPECT_EQ(AtEverySize("%Ld %qd %Zd", 1LL, 2LL, static_cast<std::size_t>(3)), "1 2 3");
  EXPECT_EQ(AtEverySize("%d %b %B", 1, 5u, 5u), "1 101 101");
  EXPECT_EQ(AtEverySize("%d %5% %y %k|", 1), "1 % %y %k|");
  AtEverySize("%d %");
  AtEverySize("abc%-");
  AtEverySize("abc%.*");
  AtEverySize("%d %lls", 1, wide);
  AtEverySize("%hs %zs", "n", wide);
}

TEST(PrintfFormatTest, HugeFieldsGoToVsnprintf) {
  EXPECT_EQ(AtEverySize("%4096d", 1).size(), 4096u);
  EXPECT_EQ(AtEverySize("%.4096d", 1).size(), 4096u);
  EXPECT_EQ(AtEverySize("%4097d|%-*d|%.*u|%.5000s", 1, -9000, 2, 4097, 3u, "x").size(),
            4097u + 1 + 9000 + 1 + 4097 + 1 + 1);
  EXPECT_EQ(AtEverySize("%*d", -4097, 1).size(), 4097u);
  EXPECT_EQ(AtEverySize("%2147483648d", 1), "<error>");
  char buf[16];
  char theirs[16];
  // A width of INT_MIN cannot be negated; vsnprintf pads (slowly) and fails.
  int got = [&](const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = FormatPrintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    return r;
  }("%*d|", INT_MIN, 5);
  int want = std::snprintf(theirs, sizeof(theirs), "%*d|", INT_MIN, 5);
  EXPECT_EQ(got, want);
  EXPECT_EQ(std::string(buf, sizeof(buf)), std::string(theirs, sizeof(theirs)));
}

struct EngineSource {
  std::mt19937_64 engine;
  unsigned Next(unsigned bound) { return static_cast<unsigned>(engine() % bound); }
  unsigned long long Bits() { return engine(); }
};

// The random comparison's size: every kind of case comes up many times
// over in either; the sanitizers' builds run instrumented code several
// times slower and take a fifth.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LIBLOG_PRINTF_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LIBLOG_PRINTF_SANITIZED 1
#endif
#endif
#ifdef LIBLOG_PRINTF_SANITIZED
constexpr unsigned long long kIterations = 60000;
#else
constexpr unsigned long long kIterations = 300000;
#endif

unsigned long long EnvNumber(const char* name, unsigned long long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

// Compares that many random cases; returns how many of them kept to what
// the formatter handles itself.
unsigned long long CompareRandomCases(unsigned long long seed, unsigned long long iterations) {
  EngineSource source{std::mt19937_64(seed)};
  printfcases::Generator<EngineSource> generator(source);
  unsigned long long plain = 0;
  int failures = 0;
  for (unsigned long long i = 0; i < iterations && failures < 10; ++i) {
    printfcases::Case c = generator.Make();
    plain += c.plain;
    printfcases::Outcome outcome = printfcases::Run(c);
    if (!outcome.same) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << " case " << i << ": " << outcome.detail;
    }
  }
  std::printf("seed %llu: %llu cases, %llu with only conversions formatted without vsnprintf\n",
              seed, iterations, plain);
  return plain;
}

TEST(PrintfFormatTest, RandomFormatsMatchVsnprintf) {
  const unsigned long long seed = EnvNumber("LIBLOG_PRINTF_SEED", 20261224);
  const unsigned long long iterations = EnvNumber("LIBLOG_PRINTF_ITERATIONS", kIterations);
  // The formatter's own path has to be the bulk of what was compared.
  EXPECT_GT(CompareRandomCases(seed, iterations), iterations / 3);
}

// Hosts usually run in their user's locale: the format's bytes still pass
// as they are, and wide arguments now have a narrow form.
TEST(PrintfFormatTest, RandomFormatsMatchVsnprintfInAUtf8Locale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  const unsigned long long seed = EnvNumber("LIBLOG_PRINTF_SEED", 20261224) + 1;
  const unsigned long long iterations = EnvNumber("LIBLOG_PRINTF_ITERATIONS", kIterations) / 6;
  EXPECT_GT(CompareRandomCases(seed, iterations), iterations / 3);
  const wchar_t euro[] = {L'a', 0x20ac, 0};
  EXPECT_EQ(AtEverySize("%d %ls", 1, euro), "1 a\xe2\x82\xac");
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace logcore

// The sanitizers' own printf format checker gives up (and aborts) on some
// of the odd formats vsnprintf is given here on purpose.
extern "C" const char* __asan_default_options() { return "check_printf=0"; }
extern "C" const char* __tsan_default_options() { return "check_printf=0"; }
