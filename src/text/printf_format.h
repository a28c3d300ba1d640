// A printf-family formatter for the conversions log lines actually use.
//
// glibc's vsnprintf spends well over a thousand instructions on a typical
// line ("connected to %s port %d after %u ms"): it sets up a FILE-like
// stream, takes locks and walks a general state machine. FormatPrintf
// formats d i u x X o c s and %% itself, with every flag (- + space # 0),
// width and precision (also * and .*) and the length modifiers hh h l ll
// j z t, and produces exactly the bytes vsnprintf would.
//
// Whenever the format holds anything else (floating point, %p, %n, %m,
// wide characters or strings, positional arguments, a null %s argument,
// a width or precision large enough to matter, an unknown or incomplete
// conversion) the whole format goes to vsnprintf with the caller's
// va_list untouched, so the result is always vsnprintf's.
//
// Conversions a host registers with register_printf_function (or
// register_printf_specifier) are not seen for the handled conversion
// letters above: those are always formatted as the standard ones.
#ifndef LIBLOG_TEXT_PRINTF_FORMAT_H
#define LIBLOG_TEXT_PRINTF_FORMAT_H

#include <cstdarg>
#include <cstddef>

namespace logcore {

// Same contract as vsnprintf(buf, size, fmt, ap): writes at most size-1
// bytes plus a NUL (nothing when size is 0), returns the length the full
// output would have, or a negative value on an encoding error. Output is
// byte-identical to vsnprintf.
int FormatPrintf(char* buf, std::size_t size, const char* fmt, va_list ap);

// The same, and sets *length (when not null) to strlen(buf) afterwards
// (0 when size is 0), found without a second pass over the buffer when
// the output holds no NUL byte.
int FormatPrintfMeasured(char* buf, std::size_t size, const char* fmt, va_list ap,
                         std::size_t* length);

// FormatPrintfMeasured for a buffer whose bytes behind the text are the
// caller's scratch (a line being assembled): the text, the terminator, the
// result and *length are the same, but up to 16 bytes behind the
// terminator, never at or past buf + size, may change. Literal text is
// then copied in whole blocks, which is cheaper (exactly, under valgrind's
// memory checker, which would report the loads behind a heap-built
// format's end).
int FormatPrintfInto(char* buf, std::size_t size, const char* fmt, va_list ap,
                     std::size_t* length);

}  // namespace logcore

#endif  // LIBLOG_TEXT_PRINTF_FORMAT_H
