#include "follow.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>

#include "discovery.h"

namespace logview {
namespace {

// More than this per file and poll waits for the next poll, so a burst
// cannot make one batch unbounded.
constexpr uint64_t kMaxBytesPerPoll = 16 << 20;

// How much of a file's start is kept to recognise it: a header's creation
// time and pid, or a first line's time, tell one log file from another.
constexpr size_t kHeadBytes = 256;

struct Tracked {
  SourceRef ref;
  uint64_t offset = 0;
  std::string partial;
  LineClassifier classifier;
  LineMeta last_meta;
  bool last_matched = false;
  bool seen = false;
  std::string head;  // the file's first bytes, as far as read (up to kHeadBytes)
};

// A record, or the part of one, that arrived in this poll; a part that
// continues a record of an earlier poll is marked continued.
struct Group {
  Record record;
  // Points into tracked_, whose map nodes stay put; entries are erased only in Scan, before the
  // batch is filled.
  const SourceRef* ref;
  bool matched = false;
};

class Follower {
 public:
  Follower(const std::vector<std::string>& paths, const Filter& filter, Printer* printer,
           const FollowStarts& starts)
      : paths_(paths), filter_(filter), printer_(printer) {
    Scan(&starts);
  }

  void Poll() {
    Scan(nullptr);
    std::vector<Group> batch;
    for (const Key& key : order_) Read(tracked_[key], &batch);
    // Stable, so records with equal times keep the order of the files and, within a file, of the
    // lines.
    std::stable_sort(batch.begin(), batch.end(), [](const Group& a, const Group& b) {
      return a.record.meta.time < b.record.meta.time;
    });
    for (const Group& g : batch)
      if (g.matched) printer_->PrintRecord(*g.ref, g.record);
    printer_->Flush();
  }

 private:
  using Key = std::pair<dev_t, ino_t>;

  void Scan(const FollowStarts* starts) {
    for (auto& [key, t] : tracked_) t.seen = false;
    order_.clear();
    for (const SourceRef& ref : DiscoverDiskFiles(paths_)) {
      Key key{ref.dev, ref.ino};
      auto [it, added] = tracked_.try_emplace(key);
      Tracked& t = it->second;
      // A moved file keeps its identity and its place; only its name changes.
      t.ref = ref;
      t.seen = true;
      if (added && starts != nullptr) {
        auto s = starts->find(key);
        if (s != starts->end()) {
          t.offset = s->second.offset;
          t.last_meta = s->second.last_meta;
          t.last_matched = s->second.last_matched;
          t.classifier = s->second.classifier;
          if (t.offset > 0) t.classifier.StartInside();
          std::string error;
          std::unique_ptr<DiskSource> source = DiskSource::Open(ref.path, 0, &error);
          if (source) t.head = source->Head(std::min<uint64_t>(t.offset, kHeadBytes));
        }
      }
      order_.push_back(key);
    }
    // Files not found stay known by identity. A scan walks the root and
    // then the date directories, so a file moved from one to the other in
    // between is in neither; found again under its new name, it goes on
    // where it was instead of being read again from its start.
  }

  void Read(Tracked& t, std::vector<Group>* batch) {
    struct stat st;
    if (stat(t.ref.path.c_str(), &st) != 0) return;
    if (static_cast<uint64_t>(st.st_size) == t.offset) return;
    std::string error;
    std::unique_ptr<DiskSource> source = DiskSource::Open(t.ref.path, 0, &error);
    // Renamed away since the scan, maybe with another file in its place:
    // the next scan finds it wherever it went.
    if (!source || !source->Is(t.ref.dev, t.ref.ino)) return;
    const uint64_t size = source->Size();
    // Shorter, or no longer starting as it did: truncated in place, or the
    // inode of a removed file given to a new one. Either way what it holds
    // now is new.
    if (size < t.offset || source->Head(t.head.size()) != t.head) {
      t.offset = 0;
      t.partial.clear();
      t.classifier = LineClassifier();
      t.head.clear();
    }
    if (size == t.offset || !source->Seek(t.offset)) return;
    size_t first_group = batch->size();
    size_t current = SIZE_MAX;  // this file's group that continuation lines join
    char buf[64 * 1024];
    uint64_t read_now = 0;
    while (read_now < kMaxBytesPerPoll) {
      long got = source->Read(buf, sizeof buf);
      if (got <= 0) break;
      read_now += static_cast<uint64_t>(got);
      if (t.head.size() < kHeadBytes && t.head.size() == t.offset)
        t.head.append(buf, std::min(static_cast<size_t>(got), kHeadBytes - t.head.size()));
      t.offset += static_cast<uint64_t>(got);
      t.partial.append(buf, static_cast<size_t>(got));
      size_t start = 0;
      for (;;) {
        size_t nl = t.partial.find('\n', start);
        if (nl == std::string::npos) break;
        Line(t, std::string_view(t.partial).substr(start, nl - start), batch, &current);
        start = nl + 1;
      }
      t.partial.erase(0, start);
      if (t.partial.size() >= LineSplitter::kBufferSize) {
        Line(t, t.partial, batch, &current);
        t.partial.clear();
      }
    }
    for (size_t i = first_group; i < batch->size(); ++i) {
      Group& g = (*batch)[i];
      if (g.record.continued) {
        g.matched = t.last_matched;
      } else {
        g.matched = filter_.Matches(g.record);
        t.last_matched = g.matched;
        t.last_meta = g.record.meta;
      }
    }
  }

  void Line(Tracked& t, std::string_view line, std::vector<Group>* batch, size_t* current) {
    LineMeta meta;
    switch (t.classifier.Classify(line, &meta)) {
      case LineClassifier::kHeader:
        return;
      case LineClassifier::kStart: {
        Record record{meta, std::string(), false};
        StartRecordText(line, &record.meta, &record.text);
        batch->push_back(Group{std::move(record), &t.ref});
        *current = batch->size() - 1;
        return;
      }
      case LineClassifier::kContinuation:
        if (*current != SIZE_MAX) {
          Record& record = (*batch)[*current].record;
          record.text.push_back('\n');
          AppendRecordLine(line, record.meta.marked, &record.text);
        } else {
          LineMeta meta = t.last_meta;
          meta.tag_len = 0;
          Record record{meta, std::string(), true};
          AppendRecordLine(line, meta.marked, &record.text);
          batch->push_back(Group{std::move(record), &t.ref});
          *current = batch->size() - 1;
        }
        return;
    }
  }

  std::vector<std::string> paths_;
  const Filter& filter_;
  Printer* printer_;
  std::map<Key, Tracked> tracked_;
  std::vector<Key> order_;
};

}  // namespace

void Follow(const std::vector<std::string>& paths, const Filter& filter, Printer* printer,
            const FollowStarts& starts, const FollowOptions& options) {
  using Clock = std::chrono::steady_clock;
  Follower follower(paths, filter, printer, starts);
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(options.timeout_seconds));
  for (;;) {
    // The test comes before the sleep, so the run can pass the deadline by one interval and one
    // poll.
    if (options.timeout_seconds > 0 && Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(options.interval_ms));
    follower.Poll();
    if (printer->failed()) break;
  }
}

}  // namespace logview
