// ShortLength: strlen for the short strings of a log line (tags, %s
// arguments), measured in registers when the terminator is near.
#ifndef LIBLOG_TEXT_SHORT_LENGTH_H
#define LIBLOG_TEXT_SHORT_LENGTH_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace logcore {

// strlen(s). The 16 bytes from s on are looked at in registers; only a
// string that goes on past them, or one that ends within 16 bytes of the
// end of a page, costs strlen's call. The bytes behind the terminator that
// the load takes in are not used, and it never reaches into the next page.
// The load is written in assembly so that the sanitizers do not take those
// bytes for a read outside the string.
inline __attribute__((always_inline)) std::size_t ShortLength(const char* s) {
#if defined(__x86_64__) && defined(__SSE2__)
  constexpr std::uintptr_t kPageBytes = 4096;
  if (__builtin_expect((reinterpret_cast<std::uintptr_t>(s) & (kPageBytes - 1)) <= kPageBytes - 16,
                       1)) {
    __m128i bytes;
    __asm__("movdqu %1, %0" : "=x"(bytes) : "m"(*reinterpret_cast<const __m128i*>(s)));
    const unsigned nul =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
    if (__builtin_expect(nul != 0, 1)) return static_cast<std::size_t>(__builtin_ctz(nul));
  }
#endif
  return std::strlen(s);
}

}  // namespace logcore

#endif  // LIBLOG_TEXT_SHORT_LENGTH_H
