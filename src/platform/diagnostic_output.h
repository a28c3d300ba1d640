// Where the library's own progress lines and failure notes go. Every part
// of the library prints its notes through here, so one setting governs
// them all: by default progress lines and some failure notes go to
// standard output, as they always have; a host whose standard output
// carries data sets VOSTEL_LOG_QUIET and gets none of the library's text
// there.
#ifndef LIBLOG_PLATFORM_DIAGNOSTIC_OUTPUT_H
#define LIBLOG_PLATFORM_DIAGNOSTIC_OUTPUT_H

namespace platform {

// Whether VOSTEL_LOG_QUIET is set and empty or begins with 1, y, Y, t or T
// (the rule of the core's bool settings); read once, at the first note.
bool QuietOutput();

// A progress or housekeeping line ("set common file:...", "remove file
// ..."): on standard output, dropped when quiet.
void PrintProgress(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A failure note that goes to standard output by default ("mkdir directory
// failed"): on standard error when quiet, so nothing the host needs is lost.
void PrintNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A failure note that always goes to standard error.
void PrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "<what>: <the text of errno>\n" on standard error, as perror prints it.
void PrintSystemError(const char* what);

}  // namespace platform

#endif  // LIBLOG_PLATFORM_DIAGNOSTIC_OUTPUT_H
