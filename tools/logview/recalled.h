// Recalled lines (the recent-lines ring written into a log by the host,
// each line behind kRecalledMark with its own time) lie where the dump
// wrote them: after lines later than they are, and maybe before the file's
// first line when they were kept before a rotation. The merge shows every
// record at its own time and relies on each source being in time order, so
// a file that holds recalled lines is read as two ordered sources: its
// records in place, passing over the recalled ones, and its recalled
// records, read ahead and ordered by time.
//
// A file without them costs one plain scan of its bytes for the word at a
// line's start, with no parsing; only a file that holds them is parsed
// again.
#ifndef LOGVIEW_RECALLED_H
#define LOGVIEW_RECALLED_H

#include <cstdint>
#include <vector>

#include "byte_source.h"
#include "record_reader.h"

namespace logview {

// Whether some line of the stream starts with kRecalledMark. Reads the
// stream to its end (or to the first such line); false on a read error.
bool HoldsRecalledLines(ByteSource* source);

// The time of the earliest recalled record of a file (kNoTime when it has
// none), read with the file's own headers, as the merge orders by it.
int64_t EarliestRecalledTime(RecordReader* reader);

// The recalled records of one file, by their own times (those of one time
// in the order the file holds them). At most kMaxBytes of their text are
// kept, so a file made of dumps cannot exhaust memory; the records past it
// stay where they were written (cut() tells).
class RecalledRecords {
 public:
  static constexpr size_t kMaxBytes = 64 << 20;  // the largest ring there is

  RecalledRecords() = default;
  // Reads them from a reading of the file of its own.
  explicit RecalledRecords(RecordReader* reader);

  // The next recalled record by time, nullptr when all were handed out.
  const Record* Peek() const { return next_ < records_.size() ? &records_[next_] : nullptr; }
  void Pop();
  // Whether a recalled record met while reading the file in place is one
  // of those read ahead (then it is passed over there): they are the first
  // ones of the file, as many as were kept.
  bool TakeInPlace();
  bool cut() const { return cut_; }

 private:
  std::vector<Record> records_;
  size_t next_ = 0;
  uint64_t in_place_ = 0;  // how many the reading in place has passed over
  bool cut_ = false;
};

}  // namespace logview

#endif  // LOGVIEW_RECALLED_H
