// Test-only: the switches of the common-line fast path that only the
// white-box tests use. The functions are in common_line_for_testing.cpp,
// which goes into the static archive the tests link and not into
// liblog.so; the two variables stay in the library because the fast path
// reads and counts them.
#ifndef LIBLOG_CORE_MESSAGE_COMMON_LINE_FOR_TESTING_H
#define LIBLOG_CORE_MESSAGE_COMMON_LINE_FOR_TESTING_H

#include <atomic>

namespace logcore {
namespace internal {

// Test-only: false writes every line of the file log backend as a message.
void SetCommonLinesEnabled(bool enabled);
// Test-only: how many lines the fast path wrote so far.
long CommonLinesWritten();

// Read by the fast path: true sends every line to the message instead.
extern std::atomic<bool> common_lines_off_for_testing;
// Lines the fast path wrote; guarded by core_mutex.
extern long common_lines_written_for_testing;

}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_CORE_MESSAGE_COMMON_LINE_FOR_TESTING_H
