#include "record_reader.h"

#include <utility>

#include "crash_symbolize.h"

namespace logview {

namespace {

// A crash dump states its time since the epoch, which settles a time that
// its wall-clock header leaves ambiguous; its last line gives it to the
// microsecond, which places the crash after the lines that led to it (the
// header has whole seconds only).
const Record* WithCrashTime(Record* record, std::string* damage) {
  if (!record->meta.crash || record->continued) return record;
  if (damage->empty()) *damage = CrashDamage(record->text);
  int64_t key = CrashTimeKey(record->text);
  if (key != kNoTime) record->meta.key = key;
  int64_t micros = CrashUnixMicros(record->text);
  if (micros == kNoTime) {
    int64_t seconds = CrashUnixSeconds(record->text);
    if (seconds != INT64_MIN) micros = seconds * 1000000;
  }
  if (micros != kNoTime) {
    record->meta.time = micros;
    record->meta.utc_offset = LocalOffsetAt(micros / 1000000);
    record->meta.ambiguous = false;
  }
  return record;
}

}  // namespace

void StartRecordText(std::string_view line, LineMeta* meta, std::string* text) {
  text->clear();
  if (!meta->marked) {
    text->assign(line);
    return;
  }
  AppendUnmarked(line, false, text);
  // A tag that held a break: its end and the text's start moved.
  if (text->size() != line.size()) {
    LineMeta parsed = *meta;
    const size_t skip = meta->recalled ? kRecalledMark.size() : 0;
    if (ParsePrefix(std::string_view(*text).substr(skip), &parsed)) {
      meta->tag_pos = parsed.tag_pos + skip;
      meta->tag_len = parsed.tag_len;
      meta->message_pos = parsed.message_pos + skip;
    }
  }
}

void AppendRecordLine(std::string_view line, bool marked, std::string* text) {
  if (marked) AppendUnmarked(line, true, text);
  else text->append(line);
}

const Record* RecordReader::Next() {
  if (done_) return nullptr;
  if (have_next_) {
    std::swap(current_, next_);
    have_next_ = false;
  } else {
    current_.text.clear();
    current_.meta = LineMeta();
    current_.continued = false;
  }
  bool have_line = !current_.text.empty() || current_.continued;
  std::string_view line;
  while (lines_.Next(&line)) {
    LineMeta meta;
    LineClassifier::Kind kind = classifier_.Classify(line, &meta);
    if (kind == LineClassifier::kHeader) continue;
    if (kind == LineClassifier::kStart) {
      if (!have_line) {
        current_.meta = meta;
        StartRecordText(line, &current_.meta, &current_.text);
        have_line = true;
        continue;
      }
      next_.meta = meta;
      StartRecordText(line, &next_.meta, &next_.text);
      next_.continued = false;
      have_next_ = true;
      return WithCrashTime(&current_, &crash_damage_);
    }
    // Continuation, or text before the first prefixed line of a file (which
    // then forms an untimed record of its own).
    if (have_line) {
      if (current_.text.size() + line.size() + 1 > kMaxRecordBytes) {
        next_.meta = current_.meta;
        next_.meta.tag_len = 0;
        next_.text.clear();
        AppendRecordLine(line, next_.meta.marked, &next_.text);
        next_.continued = true;
        have_next_ = true;
        return WithCrashTime(&current_, &crash_damage_);
      }
      current_.text.push_back('\n');
      AppendRecordLine(line, current_.meta.marked, &current_.text);
    } else {
      current_.meta.marked = classifier_.marked();
      current_.text.clear();
      AppendRecordLine(line, current_.meta.marked, &current_.text);
      have_line = true;
    }
  }
  done_ = true;
  return have_line ? WithCrashTime(&current_, &crash_damage_) : nullptr;
}

}  // namespace logview
