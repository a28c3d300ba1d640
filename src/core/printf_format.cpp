/*
 * Formats into a caller's buffer with vsnprintf, whose result is passed on: the full length
 * needed, even when the text was cut, or a negative value on error.
 */
#include "core/printf_format.h"

#include <cstdio>

namespace logcore {

int FormatPrintf(char* buf, std::size_t size, const char* fmt, va_list ap) {
  return std::vsnprintf(buf, size, fmt, ap);
}

}  // namespace logcore
