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
#ifndef LIBLOG_CORE_LINE_BREAKS_H
#define LIBLOG_CORE_LINE_BREAKS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace logcore {
namespace internal {

constexpr char kBreakMark[] = "| ";
constexpr size_t kBreakMarkLength = sizeof(kBreakMark) - 1;

inline bool IsLineBreak(unsigned char c) {
  return (c >= 0x0a && c <= 0x0d) || (c >= 0x1c && c <= 0x1e);
}

// Copies length bytes from from to to and tells whether any of them is a
// control character (below 0x20): every break is one, and a line without
// any is written as it is. One pass over the text, sixteen bytes at a
// time, in place of the plain copy.
inline __attribute__((always_inline)) bool CopyNoticingControls(char* to, const char* from,
                                                                size_t length) {
  typedef unsigned char Block __attribute__((vector_size(16)));
  typedef signed char Mask __attribute__((vector_size(16)));
  const Block below = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                       0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
  if (length >= 16) {
    Mask seen = {};
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
      Block b;
      memcpy(&b, from + i, 16);
      memcpy(to + i, &b, 16);
      seen |= b < below;
    }
    if (i < length) {
      // The last sixteen bytes, overlapping what was copied already.
      Block b;
      memcpy(&b, from + length - 16, 16);
      memcpy(to + length - 16, &b, 16);
      seen |= b < below;
    }
    uint64_t halves[2];
    memcpy(halves, &seen, 16);
    return (halves[0] | halves[1]) != 0;
  }
  // Short text: a byte is below 0x20 when subtracting 0x20 borrows into its
  // top bit while its own top bit was clear.
  constexpr uint64_t kLow = 0x2020202020202020ULL, kHigh = 0x8080808080808080ULL;
  uint64_t a = 0, b = 0;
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
    a = x | 0x2020202000000000ULL;
    b = y | 0x2020202000000000ULL;
  } else {
    a = b = kLow;
    for (size_t i = 0; i < length; ++i) {
      to[i] = from[i];
      a = (a << 8) | static_cast<unsigned char>(from[i]);
    }
  }
  return (((a - kLow) & ~a) | ((b - kLow) & ~b)) & kHigh;
}

// Whether text holds a control character (see above), without copying it.
inline bool HoldsControl(const char* text, size_t length) {
  size_t i = 0;
  if (length >= 16) {
    typedef unsigned char Block __attribute__((vector_size(16)));
    typedef signed char Mask __attribute__((vector_size(16)));
    const Block below = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                         0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    Mask seen = {};
    for (; i + 16 <= length; i += 16) {
      Block b;
      memcpy(&b, text + i, 16);
      seen |= b < below;
    }
    uint64_t halves[2];
    memcpy(halves, &seen, 16);
    if ((halves[0] | halves[1]) != 0) return true;
  }
  for (; i < length; ++i) {
    if (static_cast<unsigned char>(text[i]) < 0x20) return true;
  }
  return false;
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

#endif  // LIBLOG_CORE_LINE_BREAKS_H
