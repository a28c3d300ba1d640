// Groups the lines of one file into records: a line with the log prefix and
// the continuation lines after it. File headers are skipped.
#ifndef LOGVIEW_RECORD_READER_H
#define LOGVIEW_RECORD_READER_H

#include <string>
#include <string_view>

#include "byte_source.h"
#include "log_format.h"

namespace logview {

struct Record {
  LineMeta meta;
  // The record's lines joined by '\n', without a final newline.
  std::string text;
  // The record was cut from the one before it because it grew past
  // kMaxRecordBytes: all its lines are continuation lines.
  bool continued = false;

  std::string_view tag() const {
    return std::string_view(text).substr(meta.tag_pos, meta.tag_len);
  }
};

// A record's text from its first line (meta from the classifier; the
// tag's and the text's positions follow the marks taken out), and a line
// after a break of its message appended (after the '\n' the caller puts).
void StartRecordText(std::string_view line, LineMeta* meta, std::string* text);
void AppendRecordLine(std::string_view line, bool marked, std::string* text);

class RecordReader {
 public:
  // A record longer than this is handed out in parts, so one endless
  // unterminated run of text cannot exhaust memory.
  static constexpr size_t kMaxRecordBytes = 1 << 20;

  RecordReader(ByteSource* source, bool hold_partial = false)
      : lines_(source, hold_partial) {}
  // The next record, or nullptr at the end or on a read error. The record
  // stays valid until the next call.
  const Record* Next();
  bool failed() const { return lines_.failed(); }
  uint64_t consumed() const { return lines_.consumed(); }
  const LineClassifier& classifier() const { return classifier_; }
  // What is damaged in the file read so far (a line out of range, a crash
  // dump cut short), for one note about it; empty when nothing is.
  std::string damage() const {
    return classifier_.damage().empty() ? crash_damage_ : classifier_.damage();
  }

 private:
  LineSplitter lines_;
  LineClassifier classifier_;
  Record current_, next_;
  bool have_next_ = false;
  bool done_ = false;
  std::string crash_damage_;
};

}  // namespace logview

#endif  // LOGVIEW_RECORD_READER_H
