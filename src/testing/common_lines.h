// The switches of the common-line fast path that only the white-box tests
// use. The two variables they touch stay in the library (declared in
// core/message/common_line.h) because the fast path reads and counts them.
#ifndef LIBLOG_TESTING_COMMON_LINES_H
#define LIBLOG_TESTING_COMMON_LINES_H


namespace logcore {
namespace internal {

// Test-only: false writes every line of the file log backend as a message.
void SetCommonLinesEnabled(bool enabled);
// Test-only: how many lines the fast path wrote so far.
long CommonLinesWritten();


}  // namespace internal
}  // namespace logcore

#endif  // LIBLOG_TESTING_COMMON_LINES_H
