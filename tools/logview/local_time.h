// Turns the wall-clock times the log lines carry into absolute times, by the
// local zone's rules (or as UTC for files whose header says so). A time in
// the hour that a daylight-saving change repeats has two readings; the one
// that keeps the file in order is taken.
#ifndef LOGVIEW_LOCAL_TIME_H
#define LOGVIEW_LOCAL_TIME_H

#include <cstdint>

namespace logview {

// The absolute reading of one wall-clock time.
struct ResolvedTime {
  int64_t utc = INT64_MIN;  // microseconds since the epoch
  int offset_seconds = 0;   // UTC offset in force then
  bool ambiguous = false;   // the time lies in a repeated hour
};

// The local zone's UTC offset at an absolute time in seconds.
int LocalOffsetAt(int64_t seconds);

// The UTC offsets of the local zone on both sides of a wall-clock time:
// earlier is the offset before a change near it, later the one after; the
// two are equal away from a change.
void LocalOffsetsAround(int64_t civil_micros, int* earlier, int* later);

// Converts wall-clock times of one file, line after line. Lines of a file
// are written in time order, so an ambiguous time is read as its first
// occurrence unless that lies more than a minute before the line before it;
// with no line before, as the first occurrence. A time that a change skips is read with the offset before it.
class TimeResolver {
 public:
  void SetUtc(bool utc) { utc_ = utc; }
  bool utc() const { return utc_; }
  ResolvedTime Resolve(int64_t civil_micros);

 private:
  bool utc_ = false;
  int64_t last_utc_ = INT64_MIN;
  // A span of wall-clock time in which the offset is known not to change,
  // so most lines cost no zone look-up.
  int64_t span_begin_ = 1, span_end_ = 0;
  int span_offset_ = 0;
};

// The latest absolute time that a wall-clock time can stand for in any file
// (local or UTC): a bound for stopping a merge at the end of a range.
int64_t LatestReading(int64_t civil_micros);

}  // namespace logview

#endif  // LOGVIEW_LOCAL_TIME_H
