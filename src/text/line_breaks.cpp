#include "text/line_breaks.h"

namespace logcore {
namespace internal {

size_t MarkedLength(const char* text, size_t length) {
  size_t marked = length;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!IsLineBreak(c)) continue;
    // CR LF is one break: its mark comes after the LF.
    if (c == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
    marked += kBreakMarkLength;
  }
  return marked;
}

size_t MarkLineBreaks(const char* text, size_t length, char* out, size_t capacity) {
  size_t written = 0;
  size_t i = 0;
  while (i < length) {
    // The run up to the next break goes as it is.
    size_t run = i;
    while (run < length && !IsLineBreak(static_cast<unsigned char>(text[run]))) ++run;
    size_t take = run - i;
    if (take > capacity - written) take = capacity - written;
    memcpy(out + written, text + i, take);
    written += take;
    i += take;
    if (i < run || i == length) break;
    // The break, and its mark.
    const size_t break_length = text[i] == '\r' && i + 1 < length && text[i + 1] == '\n' ? 2 : 1;
    if (break_length + kBreakMarkLength > capacity - written) break;
    memcpy(out + written, text + i, break_length);
    memcpy(out + written + break_length, kBreakMark, kBreakMarkLength);
    written += break_length + kBreakMarkLength;
    i += break_length;
  }
  return written;
}

}  // namespace internal
}  // namespace logcore
