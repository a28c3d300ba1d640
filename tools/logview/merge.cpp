#include "merge.h"

#include <algorithm>
#include <memory>
#include <queue>

namespace logview {
namespace {

struct Stream {
  const SourceRef* ref;
  size_t seq;
  std::unique_ptr<ByteSource> source;
  std::unique_ptr<RecordReader> reader;
  const Record* record = nullptr;
  bool last_matched = false;
  int64_t last_key = kNoTime;
  int last_severity = -1;
};

struct Later {
  bool operator()(const Stream* a, const Stream* b) const {
    if (a->record->meta.key != b->record->meta.key)
      return a->record->meta.key > b->record->meta.key;
    // A line in the very microsecond of a crash came before it.
    if (a->record->meta.crash != b->record->meta.crash) return a->record->meta.crash;
    return a->seq > b->seq;
  }
};

struct Pending {
  int64_t first_key;
  size_t seq;
};

// Reads the first record of every source to learn where it starts in time.
// Entries of one archive share one handle.
std::vector<Pending> Probe(const std::vector<SourceRef>& sources, Reporter* report) {
  std::vector<Pending> pending;
  std::unique_ptr<ZipArchive> zip;
  const std::string* zip_path = nullptr;
  for (size_t i = 0; i < sources.size(); ++i) {
    const SourceRef& ref = sources[i];
    std::string error;
    std::unique_ptr<ByteSource> source;
    if (ref.kind == SourceRef::kDisk) {
      source = DiskSource::Open(ref.path, 0, &error);
    } else {
      if (zip_path == nullptr || *zip_path != ref.path) {
        zip = ZipArchive::Open(ref.path);
        zip_path = &ref.path;
      }
      if (zip) source = ZipEntrySource::Open(zip->handle(), ref.pos, &error);
      else error = "not a readable zip archive";
    }
    if (!source) {
      report->Error(ref.display, error);
      continue;
    }
    RecordReader reader(source.get());
    const Record* first = reader.Next();
    if (first == nullptr) {
      if (reader.failed()) report->Error(ref.display, source->error());
      continue;
    }
    pending.push_back({first->meta.key, i});
  }
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Pending& a, const Pending& b) { return a.first_key < b.first_key; });
  return pending;
}

}  // namespace

MergeStats MergeSources(const std::vector<SourceRef>& sources, const Filter& filter,
                        Printer* printer, Reporter* report, FollowStarts* follow,
                        CrashSymbolizer* symbolizer) {
  MergeStats stats;
  std::vector<Pending> pending = Probe(sources, report);
  size_t next_pending = 0;
  std::vector<std::unique_ptr<Stream>> open;
  std::priority_queue<Stream*, std::vector<Stream*>, Later> heap;

  auto finish = [&](Stream* s) {
    if (s->reader->failed()) report->Error(s->ref->display, s->source->error());
    stats.bytes += s->reader->consumed();
    if (follow != nullptr && s->ref->kind == SourceRef::kDisk)
      (*follow)[{s->ref->dev, s->ref->ino}] =
          FollowStart{s->reader->consumed(), s->last_key, s->last_severity, s->last_matched};
    for (auto& o : open)
      if (o.get() == s) {
        o = std::move(open.back());
        open.pop_back();
        break;
      }
  };

  for (;;) {
    int64_t heap_key = heap.empty() ? INT64_MAX : heap.top()->record->meta.key;
    if (next_pending < pending.size() && pending[next_pending].first_key <= heap_key &&
        !(filter.to != kNoTime && pending[next_pending].first_key >= filter.to && follow == nullptr)) {
      const SourceRef& ref = sources[pending[next_pending].seq];
      auto s = std::make_unique<Stream>();
      s->ref = &ref;
      s->seq = pending[next_pending].seq;
      ++next_pending;
      std::string error;
      s->source = OpenSource(ref, &error);
      if (!s->source) {
        report->Error(ref.display, error);
        continue;
      }
      bool hold = follow != nullptr && ref.kind == SourceRef::kDisk;
      s->reader = std::make_unique<RecordReader>(s->source.get(), hold);
      s->record = s->reader->Next();
      open.push_back(std::move(s));
      Stream* raw = open.back().get();
      stats.max_open = std::max(stats.max_open, open.size());
      if (raw->record != nullptr) heap.push(raw);
      else finish(raw);
      continue;
    }
    if (heap.empty()) break;
    // Past the end of the time range everything left is later still (lines
    // of one file are written in time order), so stop reading.
    if (filter.to != kNoTime && heap_key >= filter.to && follow == nullptr) break;
    Stream* s = heap.top();
    heap.pop();
    const Record& r = *s->record;
    ++stats.records;
    bool matched = r.continued ? s->last_matched : filter.Matches(r);
    if (matched && r.meta.crash && symbolizer != nullptr) {
      Record resolved = r;
      resolved.text = symbolizer->SymbolizeText(r.text);
      printer->PrintRecord(s->ref->display, resolved);
    } else if (matched) {
      printer->PrintRecord(s->ref->display, r);
    }
    if (!r.continued) {
      s->last_matched = matched;
      s->last_key = r.meta.key;
      s->last_severity = r.meta.severity;
    }
    s->record = s->reader->Next();
    if (s->record != nullptr) heap.push(s);
    else finish(s);
    if (printer->failed()) break;
  }
  // Streams left open when the time range ended early.
  while (!open.empty()) finish(open.back().get());
  printer->Flush();
  return stats;
}

}  // namespace logview
