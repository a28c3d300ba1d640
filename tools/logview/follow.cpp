#include "follow.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <map>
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
  // Absent from a scan since it was last found. A file renamed while a scan
  // walks the directories can be missed in both its old and its new place;
  // found again, it goes on from where it was, never from its start.
  bool missed = false;
  std::string head;  // the file's first bytes, as far as read (up to kHeadBytes)
};

// The first n bytes of the file at path (fewer if it is shorter or cannot
// be read).
std::string ReadHead(const std::string& path, size_t n) {
  std::string head(n, '\0');
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(fd, &head[got], n - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  head.resize(got);
  return head;
}

// A record, or the part of one, that arrived in this poll; a part that
// continues a record of an earlier poll is marked continued.
struct Group {
  Record record;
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
      // Found again after a scan missed it: the same file, moved, goes on
      // where it was; a new file given the inode of a removed one does not
      // start like it and is read whole.
      if (t.missed && ReadHead(ref.path, t.head.size()) != t.head) t = Tracked();
      // A moved file keeps its identity and its place; only its name changes.
      t.ref = ref;
      t.seen = true;
      t.missed = false;
      if (added && starts != nullptr) {
        auto s = starts->find(key);
        if (s != starts->end()) {
          t.offset = s->second.offset;
          t.last_meta = s->second.last_meta;
          t.last_matched = s->second.last_matched;
          t.classifier = s->second.classifier;
          if (t.offset > 0) t.classifier.StartInside();
          t.head = ReadHead(ref.path, std::min<uint64_t>(t.offset, kHeadBytes));
        }
      }
      order_.push_back(key);
    }
    // Files not found stay known by identity: one missed only because it
    // moved during the walk turns up again under its new name.
    for (auto& [key, t] : tracked_)
      if (!t.seen) t.missed = true;
  }

  void Read(Tracked& t, std::vector<Group>* batch) {
    struct stat st;
    if (stat(t.ref.path.c_str(), &st) != 0) return;
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // Shorter, or no longer starting as it did: truncated in place, or the
    // inode of a removed file given to a new one between two scans. Either
    // way what it holds now is new.
    if (size < t.offset || (size > t.offset && ReadHead(t.ref.path, t.head.size()) != t.head)) {
      t.offset = 0;
      t.partial.clear();
      t.classifier = LineClassifier();
      t.head.clear();
    }
    if (size == t.offset) return;
    std::string error;
    std::unique_ptr<DiskSource> source = DiskSource::Open(t.ref.path, t.offset, &error);
    // Renamed away since the scan, maybe with another file in its place:
    // the next scan finds it wherever it went.
    if (!source || !source->Is(t.ref.dev, t.ref.ino)) return;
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
      case LineClassifier::kStart:
        batch->push_back(Group{Record{meta, std::string(line), false}, &t.ref});
        *current = batch->size() - 1;
        return;
      case LineClassifier::kContinuation:
        if (*current != SIZE_MAX) {
          (*batch)[*current].record.text.push_back('\n');
          (*batch)[*current].record.text.append(line);
        } else {
          LineMeta meta = t.last_meta;
          meta.tag_len = 0;
          batch->push_back(Group{Record{meta, std::string(line), true}, &t.ref});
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
    if (options.timeout_seconds > 0 && Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(options.interval_ms));
    follower.Poll();
    if (printer->failed()) break;
  }
}

}  // namespace logview
