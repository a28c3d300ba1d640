#include "merge.h"

#include <algorithm>
#include <memory>
#include <queue>

#include "recalled.h"

namespace logview {
namespace {

struct Stream {
  const SourceRef* ref;
  size_t seq;
  std::unique_ptr<ByteSource> source;
  std::unique_ptr<RecordReader> reader;
  // The file's recalled records by time, when it holds any; the reading in
  // place passes over them.
  std::unique_ptr<RecalledRecords> recalled;
  const Record* in_place = nullptr;  // the file's next record where it lies
  const Record* record = nullptr;    // the stream's next record by time
  bool from_recalled = false;        // record is the recalled one
  bool last_matched = false;
  bool last_copy = false;
  // The last record started in the file's order, which its later lines may
  // continue, and whether it was shown.
  LineMeta file_last_meta;
  bool file_last_matched = false;
};

// The next record of the file where it lies, past the recalled ones that
// are shown at their own times instead.
void NextInPlace(Stream* s, const Filter& filter) {
  for (;;) {
    s->in_place = s->reader->Next();
    const Record* r = s->in_place;
    if (r == nullptr || !r->meta.recalled || !s->recalled || !s->recalled->TakeInPlace()) return;
    if (!r->continued) {
      s->file_last_meta = r->meta;
      s->file_last_matched = filter.Matches(*r);
    }
  }
}

// Which of the two comes first: the record in place or the recalled one.
// A record's later parts follow it whatever else has their time.
void ChooseNext(Stream* s) {
  const Record* ahead = s->recalled ? s->recalled->Peek() : nullptr;
  const Record* in_place = s->in_place;
  bool take_ahead;
  if (ahead == nullptr) take_ahead = false;
  else if (in_place == nullptr) take_ahead = true;
  else if (s->record != nullptr && in_place->continued && !s->from_recalled) take_ahead = false;
  else if (s->record != nullptr && ahead->continued && s->from_recalled) take_ahead = true;
  else take_ahead = ahead->meta.time < in_place->meta.time;
  s->from_recalled = take_ahead;
  s->record = take_ahead ? ahead : in_place;
}

// Moves the stream past the record just shown.
void Advance(Stream* s, const Filter& filter) {
  if (s->from_recalled) s->recalled->Pop();
  else NextInPlace(s, filter);
  ChooseNext(s);
}

struct Later {
  bool operator()(const Stream* a, const Stream* b) const {
    if (a->record->meta.time != b->record->meta.time)
      return a->record->meta.time > b->record->meta.time;
    // A line in the very microsecond of a crash came before it.
    if (a->record->meta.crash != b->record->meta.crash) return a->record->meta.crash;
    return a->seq > b->seq;
  }
};

}  // namespace

bool CopiesAcrossFiles::IsCopy(size_t source, const Record& r) {
  // INFO lines go to one file only; crash files are one of a kind.
  if (r.continued || r.meta.crash || r.meta.severity < kWarning || r.meta.pid < 0) return false;
  Seen& seen = seen_[{r.meta.time, r.text}];
  const int count = ++seen.by_source[source];
  if (count <= seen.taken) return true;
  seen.taken = count;
  return false;
}

void CopiesAcrossFiles::ForgetBefore(int64_t time) {
  seen_.erase(seen_.begin(), seen_.lower_bound({time, std::string()}));
}

// Reads the first record of every source to learn where it starts in time:
// its first record, or its earliest recalled one when that is earlier.
// Entries of one archive share one handle.
ProbeResult ProbeSources(const std::vector<SourceRef>& sources, Reporter* report,
                         bool find_recalled) {
  ProbeResult result;
  std::unique_ptr<ZipArchive> zip;
  const std::string* zip_path = nullptr;
  for (size_t i = 0; i < sources.size(); ++i) {
    const SourceRef& ref = sources[i];
    auto open = [&](std::string* error) -> std::unique_ptr<ByteSource> {
      if (ref.kind == SourceRef::kDisk) return DiskSource::Open(ref.path, 0, error);
      if (zip_path == nullptr || *zip_path != ref.path) {
        zip = ZipArchive::Open(ref.path);
        zip_path = &ref.path;
      }
      if (zip) return ZipEntrySource::Open(zip->handle(), ref.pos, error);
      *error = "not a readable zip archive";
      return nullptr;
    };
    std::string error;
    std::unique_ptr<ByteSource> source = open(&error);
    if (!source) {
      report->Error(ref.FullName(), error);
      continue;
    }
    auto reader = std::make_unique<RecordReader>(source.get());
    const Record* first = reader->Next();
    if (first == nullptr) {
      if (reader->failed()) report->Error(ref.FullName(), source->error());
      else ++result.logs;  // empty, or a header alone
      continue;
    }
    int64_t first_time = first->meta.time;
    const bool crash = first->meta.crash;  // reading on reuses the record
    if (first->meta.has_offset) result.least_offset = std::min(result.least_offset, first->meta.line_offset);
    if (first->meta.key == kNoTime && !first->continued) {
      // Text first: a log only when a log line follows (a file cut at its
      // start, or with text written in front).
      const Record* second = reader->Next();
      if (second == nullptr && !reader->failed()) {
        result.not_logs.push_back(ref.FullName());
        continue;
      }
    }
    // A crash file holds no recalled lines (its recent lines belong to the
    // crash); a log is scanned for them, and only read through when it
    // holds some. A reading that fails here fails again in the merge,
    // which reports it.
    bool recalled = false;
    if (find_recalled && !crash) {
      // An entry's source closes the archive's current entry when it goes,
      // so each one goes before the next is opened.
      reader.reset();
      source.reset();
      source = open(&error);
      if (source && HoldsRecalledLines(source.get())) {
        source.reset();
        source = open(&error);
        if (source) {
          RecordReader all(source.get());
          const int64_t earliest = EarliestRecalledTime(&all);
          recalled = true;
          if (earliest != kNoTime) first_time = std::min(first_time, earliest);
        }
      }
    }
    ++result.logs;
    result.pending.push_back({first_time, i, recalled});
  }
  std::stable_sort(result.pending.begin(), result.pending.end(),
                   [](const ProbeResult::Pending& a, const ProbeResult::Pending& b) {
                     return a.first_time < b.first_time;
                   });
  return result;
}

void NoteNotLogs(const std::vector<std::string>& paths, Reporter* report) {
  if (paths.empty()) return;
  constexpr size_t kNamed = 3;
  std::string note = "skipped " + std::to_string(paths.size()) +
                     (paths.size() == 1 ? " file that holds" : " files that hold") +
                     " no log lines: ";
  for (size_t i = 0; i < paths.size() && i < kNamed; ++i) note += (i > 0 ? ", " : "") + paths[i];
  if (paths.size() > kNamed) note += " and " + std::to_string(paths.size() - kNamed) + " more";
  report->Note(note);
}

MergeStats MergeSources(const std::vector<SourceRef>& sources, const Filter& filter,
                        Printer* printer, Reporter* report, FollowStarts* follow,
                        CrashSymbolizer* symbolizer, BundleIndex* bundles) {
  MergeStats stats;
  ProbeResult probe = ProbeSources(sources, report);
  const std::vector<ProbeResult::Pending>& pending = probe.pending;
  NoteNotLogs(probe.not_logs, report);
  stats.logs = probe.logs;
  size_t next_pending = 0;
  std::vector<std::unique_ptr<Stream>> open;
  std::priority_queue<Stream*, std::vector<Stream*>, Later> heap;
  CopiesAcrossFiles copies;
  // Records are ordered by absolute time but the range is wall-clock time:
  // past the latest absolute time its end can stand for, nothing is left.
  // Lines that state their offset may come from another zone than this one.
  const int64_t end =
      filter.to == kNoTime || follow != nullptr
          ? INT64_MAX
          : std::max(LatestReading(filter.to),
                     filter.to - static_cast<int64_t>(probe.least_offset) * 1000000);

  auto finish = [&](Stream* s) {
    if (s->reader->failed()) report->Error(s->ref->FullName(), s->source->error());
    if (!s->reader->damage().empty()) report->Damaged(s->ref->FullName(), s->reader->damage());
    stats.bytes += s->reader->consumed();
    if (follow != nullptr && s->ref->kind == SourceRef::kDisk)
      (*follow)[{s->ref->dev, s->ref->ino}] =
          FollowStart{s->reader->consumed(), s->file_last_meta, s->file_last_matched,
                      s->reader->classifier()};
    for (auto& o : open)
      if (o.get() == s) {
        o = std::move(open.back());
        open.pop_back();
        break;
      }
  };

  for (;;) {
    int64_t heap_key = heap.empty() ? INT64_MAX : heap.top()->record->meta.time;
    if (next_pending < pending.size() && pending[next_pending].first_time <= heap_key &&
        pending[next_pending].first_time < end) {
      const SourceRef& ref = sources[pending[next_pending].seq];
      auto s = std::make_unique<Stream>();
      s->ref = &ref;
      s->seq = pending[next_pending].seq;
      const bool recalled = pending[next_pending].recalled;
      ++next_pending;
      std::string error;
      s->source = OpenSource(ref, &error);
      if (!s->source) {
        report->Error(ref.FullName(), error);
        continue;
      }
      bool hold = follow != nullptr && ref.kind == SourceRef::kDisk;
      if (recalled) {
        // The recalled records read ahead, through a reading of their own.
        std::unique_ptr<ByteSource> ahead = OpenSource(ref, &error);
        if (ahead) {
          RecordReader reader(ahead.get(), hold);
          s->recalled = std::make_unique<RecalledRecords>(&reader);
          if (s->recalled->cut())
            report->Note(ref.FullName() + ": recalled lines past the first " +
                         std::to_string(RecalledRecords::kMaxBytes >> 20) +
                         " MiB are shown where they were written");
        }
      }
      s->reader = std::make_unique<RecordReader>(s->source.get(), hold);
      NextInPlace(s.get(), filter);
      ChooseNext(s.get());
      open.push_back(std::move(s));
      Stream* raw = open.back().get();
      stats.max_open = std::max(stats.max_open, open.size());
      if (raw->record != nullptr) heap.push(raw);
      else finish(raw);
      continue;
    }
    if (heap.empty()) break;
    // Past the end of the time range everything left is later still (lines
    // of one file are written in time order, and its recalled ones are
    // taken at their own times), so stop reading.
    if (heap_key >= end) break;
    Stream* s = heap.top();
    heap.pop();
    const Record& r = *s->record;
    ++stats.records;
    copies.ForgetBefore(r.meta.time);
    const bool copy = r.continued ? s->last_copy : copies.IsCopy(s->seq, r);
    bool matched = !copy && (r.continued ? s->last_matched : filter.Matches(r));
    if (matched && r.meta.crash && !r.continued && symbolizer != nullptr) {
      const StoredFrames* stored = bundles != nullptr ? bundles->FramesOf(*s->ref) : nullptr;
      printer->PrintCrash(*s->ref, r, symbolizer->ResolveAll(r.text, stored));
    } else if (matched) {
      printer->PrintRecord(*s->ref, r);
    }
    if (!r.continued) {
      s->last_matched = matched;
      s->last_copy = copy;
      if (!s->from_recalled) {
        s->file_last_meta = r.meta;
        s->file_last_matched = matched;
      }
    }
    Advance(s, filter);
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
