// The line breaks of a message as the log files hold them.
//
// A line of a log file that starts with a prefix starts a record, so a
// message's own line breaks must not let the text after them start a line
// of its own: every break is followed by the mark "| ", which no record,
// file header or crash file starts with. A break is any byte that a reader
// of lines may end a line at: LF, VT, FF, CR, FS, GS and RS (CR LF counts
// as one break, the mark after the LF). Readers take the mark after each
// break out again and have the message as the host passed it. Text without
// a break is written as it is.
#ifndef LIBLOG_TEXT_LINE_BREAKS_H
#define LIBLOG_TEXT_LINE_BREAKS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace logcore {
namespace internal {

constexpr char kBreakMark[] = "| ";
constexpr size_t kBreakMarkLength = sizeof(kBreakMark) - 1;

inline bool IsLineBreak(unsigned char c) {
  return (c >= 0x0a && c <= 0x0d) || (c >= 0x1c && c <= 0x1e);
}

namespace line_breaks_detail {

constexpr uint64_t kLow = 0x2020202020202020ULL, kHigh = 0x8080808080808080ULL;

// Whether a word holds a byte below 0x20: subtracting 0x20 borrows into the
// top bit of such a byte while its own top bit was clear.
inline uint64_t ControlsIn(uint64_t word) { return (word - kLow) & ~word & kHigh; }

#if defined(__SSE2__)
// Whether any lane of least is below 0x20. The copy keeps the least byte
// seen in each lane (one pminub per block) and asks once at the end.
inline bool BelowBlank(__m128i least) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(least, _mm_set1_epi8(0x1f)), least)) != 0;
}
#endif

}  // namespace line_breaks_detail

// Copies length bytes from from to to and tells whether any of them is a
// control character (below 0x20): every break is one, and a line without
// any is written as it is. One pass over the text in place of the plain
// copy.
inline __attribute__((always_inline)) bool CopyNoticingControls(char* to, const char* from,
                                                                size_t length) {
  using namespace line_breaks_detail;
#if defined(__SSE2__)
  if (length >= 16) {
    __m128i least = _mm_set1_epi8(static_cast<char>(0xff));
    size_t i = 0;
    for (; i + 32 < length; i += 32) {
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), b0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 16), b1);
      least = _mm_min_epu8(least, _mm_min_epu8(b0, b1));
    }
    if (i + 16 < length) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), b);
      least = _mm_min_epu8(least, b);
    }
    // The last sixteen bytes, overlapping what was copied already.
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + length - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + length - 16), b);
    return BelowBlank(_mm_min_epu8(least, b));
  }
#else
  if (length >= 16) {
    uint64_t seen = 0;
    size_t i = 0;
    for (; i + 8 < length; i += 8) {
      uint64_t w;
      memcpy(&w, from + i, 8);
      memcpy(to + i, &w, 8);
      seen |= ControlsIn(w);
    }
    uint64_t w;
    memcpy(&w, from + length - 8, 8);
    memcpy(to + length - 8, &w, 8);
    return (seen | ControlsIn(w)) != 0;
  }
#endif
  // Short text: two overlapping loads.
  uint64_t a = kLow, b = kLow;
  if (length >= 8) {
    memcpy(&a, from, 8);
    memcpy(&b, from + length - 8, 8);
    memcpy(to, &a, 8);
    memcpy(to + length - 8, &b, 8);
  } else if (length >= 4) {
    uint32_t x, y;
    memcpy(&x, from, 4);
    memcpy(&y, from + length - 4, 4);
    memcpy(to, &x, 4);
    memcpy(to + length - 4, &y, 4);
    // The bytes not loaded read as blanks, which are no controls.
    a = x | (kLow << 32);
    b = y | (kLow << 32);
  } else {
    for (size_t i = 0; i < length; ++i) {
      to[i] = from[i];
      a = (a << 8) | static_cast<unsigned char>(from[i]);
    }
  }
  return (ControlsIn(a) | ControlsIn(b)) != 0;
}

// Whether text holds a control character (see above), without copying it.
inline bool HoldsControl(const char* text, size_t length) {
  using namespace line_breaks_detail;
  size_t i = 0;
#if defined(__SSE2__)
  if (length >= 16) {
    __m128i least = _mm_set1_epi8(static_cast<char>(0xff));
    // Two blocks a round, as the copy above does: a message's text is
    // mostly longer than 32 bytes.
    for (; i + 32 < length; i += 32) {
      least = _mm_min_epu8(
          least, _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 16))));
    }
    if (i + 16 < length) {
      least = _mm_min_epu8(least, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)));
    }
    return BelowBlank(
        _mm_min_epu8(least, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + length - 16))));
  }
#endif
  uint64_t seen = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t w;
    memcpy(&w, text + i, 8);
    seen |= ControlsIn(w);
  }
  if (i < length) {
    uint64_t w = kLow;
    memcpy(&w, text + i, length - i);
    seen |= ControlsIn(w);
  }
  return seen != 0;
}

// The length of text with a mark after each of its breaks.
size_t MarkedLength(const char* text, size_t length);

// Writes text with a mark after each of its breaks into out, at most
// capacity bytes: a break is written with its mark or not at all, so text
// that does not fit is cut before a break rather than after it. Returns the
// bytes written.
size_t MarkLineBreaks(const char* text, size_t length, char* out, size_t capacity);

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_TEXT_LINE_BREAKS_H
