// The common-line fast path of the core: what the file log backend's
// message and the flush after it do, with no lock held across the write.
#ifndef LIBLOG_CORE_MESSAGE_COMMON_LINE_H
#define LIBLOG_CORE_MESSAGE_COMMON_LINE_H

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "logcore/log_severity.h"
#include "platform/read_mostly_lock.h"

namespace logcore {
namespace internal {

// What the lines of one priority of the file log backend are to the core:
// their severity (INFO, WARNING or ERROR), the opening before the tag, and
// how such a line is written when the fast path does not take it.
struct CommonLineKind {
  LogSeverity severity;
  const char* opening;
  size_t opening_length;
  int prio;
  // Writes the line as a message of the core (a LogMessage, then the
  // flush): called with prio, the tag and the text. Its result is the
  // write's.
  int (*write_as_message)(int prio, const char* tag, const char* text);
};

// Writes opening + tag + "] " + text (text_length bytes, no NUL inside) as
// a common line of kind.severity, as a plain message streamed with that
// text would, then flushes the common files as FlushLogFiles(INFO) does.
// The line is built outside any lock and, in the plain state, appended to
// the INFO file with one append of its own, no lock held: lines of
// several threads land whole, in the order the kernel takes them; a line
// that finds something due (an open, a rotation, the date test of a new
// second) takes the file object's lock for it. Bytes, the moment they
// reach the kernel, flush times, counters and errno come out as from a
// message followed by FlushLogFiles(INFO). Returns 0.
//
// Whenever the core is not in its plain state (a flag that changes the
// line, a sink, a host logger, a destination that would write, a line too
// long for the stack buffer), it changes nothing and hands the line to
// kind.write_as_message instead, returning what that returns.
//
// The caller's last act should be to return this call's result: it then
// jumps here, and a line flushed here has one return fewer to take after
// its write(2) (each return still to be taken after a system call is one
// the CPU mispredicts).
int WriteCommonLineAndFlush(const CommonLineKind& kind, const char* tag, size_t tag_length,
                            const char* text, size_t text_length);

// The text buffer a print is formatted into: its text is cut at one byte
// less, as snprintf cuts.
constexpr size_t kPrintTextCapacity = 2048;
// What PrintCommonLineAndFlush returns for a format that gives no text:
// nothing was written (the front end reports it). No write returns it.
constexpr int kPrintedNothing = INT_MIN;

// WriteCommonLineAndFlush for a print: fmt and args are formatted by the
// library's printf straight into the line, behind the opening, the tag
// and "] ", and the text is what a kPrintTextCapacity-byte buffer would
// hold (up to a NUL that %c put in). The line, the errno it records and
// the message path it takes otherwise are the text's road's for that text,
// on one clock read. kPrintedNothing, with nothing written, for an empty
// text or a failed format.
int PrintCommonLineAndFlush(const CommonLineKind& kind, const char* tag, size_t tag_length,
                            const char* fmt, va_list args);

// What the lines on their way hold shared (LogFileObject::LinesInFlight):
// a fork takes it exclusively, after core_mutex, so that the child starts
// with no line half-way through a file object.
platform::ReadMostlyLock& CommonLineLock();

// How many lines of severity the fast path wrote (LogMessage::num_messages
// adds them to the message path's count). Each line counts itself in a
// counter of its reader slot, on a cache line the threads of other slots
// do not write; this sums them.
int64_t CommonLinesCounted(int severity);

// For the tests only (src/testing/common_lines.h sets and reads them):
// true sends every line to the message path instead of the fast path; the
// count of lines the fast path wrote (summed as above).
extern std::atomic<bool> common_lines_off_for_testing;
long CommonLinesWrittenForTesting();

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_CORE_MESSAGE_COMMON_LINE_H
