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

// strlen(s). The two aligned 16-byte blocks from the one that holds s's
// first byte on are looked at in registers; only a string that goes on
// past them costs strlen's call. Aligned blocks never cross into a page the
// string does not reach, and memory checkers take an aligned load that
// reaches past the end of a block for a read of its valid bytes only; the
// bytes before s and behind the terminator are not used. The loads are
// written in assembly so that the sanitizers do not take those bytes for a
// read outside the string.
inline __attribute__((always_inline)) std::size_t ShortLength(const char* s) {
#if defined(__x86_64__) && defined(__SSE2__)
  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(s) & 15;
  const char* const block = s - offset;
  __m128i bytes;
  __asm__("movdqa %1, %0" : "=x"(bytes) : "m"(*reinterpret_cast<const __m128i*>(block)));
  const __m128i nul = _mm_setzero_si128();
  unsigned found =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, nul))) >> offset;
  if (__builtin_expect(found != 0, 1)) return static_cast<std::size_t>(__builtin_ctz(found));
  __asm__("movdqa %1, %0" : "=x"(bytes) : "m"(*reinterpret_cast<const __m128i*>(block + 16)));
  found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, nul)));
  if (__builtin_expect(found != 0, 1)) {
    return 16 - offset + static_cast<std::size_t>(__builtin_ctz(found));
  }
  return 32 - offset + std::strlen(block + 32);
#else
  return std::strlen(s);
#endif
}

}  // namespace logcore

#endif  // LIBLOG_TEXT_SHORT_LENGTH_H
