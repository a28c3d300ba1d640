#include "recalled.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace logview {

bool HoldsRecalledLines(ByteSource* source) {
  constexpr size_t kChunk = 64 * 1024;
  // "\n" and the word, so that one search finds it at any line's start; the
  // stream's start counts as one.
  const std::string needle = "\n" + std::string(kRecalledMark);
  const size_t carry_max = needle.size() - 1;
  std::unique_ptr<char[]> buf(new char[carry_max + kChunk]);
  buf[0] = '\n';
  size_t carry = 1;
  for (;;) {
    const long got = source->Read(buf.get() + carry, kChunk);
    if (got <= 0) return false;
    const size_t size = carry + static_cast<size_t>(got);
    if (std::string_view(buf.get(), size).find(needle) != std::string_view::npos) return true;
    // The end of this piece may hold the start of the word.
    carry = std::min(carry_max, size);
    std::memmove(buf.get(), buf.get() + size - carry, carry);
  }
}

int64_t EarliestRecalledTime(RecordReader* reader) {
  int64_t earliest = kNoTime;
  while (const Record* r = reader->Next()) {
    if (!r->meta.recalled || r->continued) continue;
    if (earliest == kNoTime || r->meta.time < earliest) earliest = r->meta.time;
  }
  return earliest;
}

RecalledRecords::RecalledRecords(RecordReader* reader) {
  size_t bytes = 0;
  while (const Record* r = reader->Next()) {
    if (!r->meta.recalled) continue;
    // A record's later parts go with its first one, so it is never split
    // between the two readings.
    if (!r->continued && bytes + r->text.size() > kMaxBytes) {
      cut_ = true;
      break;
    }
    bytes += r->text.size();
    records_.push_back(*r);
  }
  // A dump is written oldest first, so this is mostly in order already;
  // stable, so that a record's parts stay in their order.
  std::stable_sort(records_.begin(), records_.end(), [](const Record& a, const Record& b) {
    return a.meta.time < b.meta.time;
  });
}

void RecalledRecords::Pop() {
  // What was handed out is not needed again.
  records_[next_].text = std::string();
  ++next_;
}

bool RecalledRecords::TakeInPlace() {
  if (in_place_ >= records_.size()) return false;
  ++in_place_;
  return true;
}

}  // namespace logview
