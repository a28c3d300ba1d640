#include "local_time.h"

#include <algorithm>
#include <ctime>

namespace logview {
namespace {

constexpr int64_t kMicros = 1000000;
constexpr int64_t kDay = 86400;
// Offsets stay within -12h and +14h, so a day either side of a wall-clock
// time lies before and after any change that could make it ambiguous; zones
// change at most twice a year, never twice in two days.
constexpr int64_t kSpan = 8 * 3600;
// How far a line may lag behind the one before it in its file (threads
// take their time before they write).
constexpr int64_t kJitter = 60 * kMicros;

int64_t FloorSeconds(int64_t micros) {
  int64_t s = micros / kMicros;
  return micros % kMicros < 0 ? s - 1 : s;
}

}  // namespace

int LocalOffsetAt(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

void LocalOffsetsAround(int64_t civil_micros, int* earlier, int* later) {
  int64_t seconds = FloorSeconds(civil_micros);
  *earlier = LocalOffsetAt(seconds - kDay);
  *later = LocalOffsetAt(seconds + kDay);
}

ResolvedTime TimeResolver::Resolve(int64_t civil) {
  ResolvedTime r;
  if (utc_) {
    r.utc = civil;
  } else if (civil >= span_begin_ && civil < span_end_) {
    r.offset_seconds = span_offset_;
    r.utc = civil - span_offset_ * kMicros;
  } else {
    int64_t seconds = FloorSeconds(civil);
    int before, after;
    LocalOffsetsAround(civil, &before, &after);
    bool before_holds = LocalOffsetAt(seconds - before) == before;
    bool after_holds = LocalOffsetAt(seconds - after) == after;
    if (before == after && before_holds) {
      span_begin_ = civil - kSpan * kMicros;
      span_end_ = civil + kSpan * kMicros;
      span_offset_ = before;
      r.offset_seconds = before;
    } else if (before_holds && after_holds && before != after) {
      // A repeated hour: the first occurrence has the larger offset. Lines
      // of a file go forward in time, give or take a thread that wrote a
      // little late: the earliest reading not before the line before it.
      int64_t first = civil - std::max(before, after) * kMicros;
      bool take_second = last_utc_ != INT64_MIN && first < last_utc_ - kJitter;
      r.offset_seconds = take_second ? std::min(before, after) : std::max(before, after);
      r.ambiguous = true;
    } else if (after_holds && !before_holds) {
      r.offset_seconds = after;
    } else {
      // Skipped by a change (a line the clock never showed), or a zone whose
      // rules we cannot follow: the offset before it.
      r.offset_seconds = before;
    }
    r.utc = civil - r.offset_seconds * kMicros;
  }
  last_utc_ = r.utc;
  return r;
}

int64_t LatestReading(int64_t civil_micros) {
  int before, after;
  LocalOffsetsAround(civil_micros, &before, &after);
  int least = std::min(0, std::min(before, after));
  return civil_micros - least * kMicros;
}

}  // namespace logview
