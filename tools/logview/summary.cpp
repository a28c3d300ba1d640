/*
 * Reads the sources one after another, tallies their records in counters and maps, and prints the
 * totals once the last one is read. The probe settles which sources are opened. In each of these a
 * record passes the copy check and the filter, then the crash step, then the recalled step, and
 * what is left reaches the day, severity, process and tag tallies. A source that fails to open or
 * breaks off is reported and the rest are still counted.
 */
#include "summary.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>

#include "merge.h"
#include "printer.h"

namespace logview {
namespace {

// Holds copies, since the Record a crash is taken from lasts only until the reader's next call,
// while crashes are printed after all sources are read.
struct Crash {
  std::string source;
  std::string signal_line;
  int64_t key;
  std::vector<std::string> top_frames;
  size_t recent_lines = 0;
  bool has_recent = false;
};

// How many frames of each crash the summary shows: enough to see the
// faulting function and who called it.
constexpr size_t kSummaryFrames = 3;

// Labels and lines come from the files (tags, file names, signal lines,
// frames): their control characters are escaped as text output does.
std::string Escaped(std::string_view text) {
  std::string out;
  AppendEscaped(text, &out);
  return out;
}

void Row(Output* out, std::string_view label, uint64_t count) {
  std::string escaped = Escaped(label);
  // The width is that of the escaped text, in bytes. A label of 32 or more is not cut: it pushes
  // its count to the right.
  if (escaped.size() < 32) escaped.resize(32, ' ');
  char buf[32];
  std::snprintf(buf, sizeof buf, " %12" PRIu64 "\n", count);
  out->Write("  " + escaped + buf);
}

}  // namespace

size_t Summarize(const std::vector<SourceRef>& sources, const Filter& filter, Output* out,
                 Reporter* report, CrashSymbolizer* symbolizer, BundleIndex* bundles) {
  // Recalled records are told by their meta as they are met in place, and counting needs no time
  // order, so the probe need not look for them.
  ProbeResult probe = ProbeSources(sources, report, /*find_recalled=*/false);
  NoteNotLogs(probe.not_logs, report);
  std::vector<bool> wanted(sources.size(), false);
  for (const ProbeResult::Pending& p : probe.pending) wanted[p.seq] = true;
  uint64_t files = 0, lines = 0;
  std::map<std::string, uint64_t> by_day;
  uint64_t by_severity[kNumSeverities] = {};
  uint64_t untimed = 0;
  uint64_t recalled = 0;
  struct Process {
    uint64_t count = 0;
    std::string name;
  };
  std::map<int64_t, Process> by_process;
  std::map<std::string, uint64_t, std::less<>> by_tag;
  std::vector<Crash> crashes;
  CopiesAcrossFiles copies;

  for (size_t i = 0; i < sources.size(); ++i) {
    if (!wanted[i]) continue;
    const SourceRef& ref = sources[i];
    std::string error;
    std::unique_ptr<ByteSource> source = OpenSource(ref, &error);
    if (!source) {
      report->Error(ref.FullName(), error);
      continue;
    }
    ++files;
    std::string process_name = ProcessNameFromFileName(ref.FileName());
    RecordReader reader(source.get());
    while (const Record* r = reader.Next()) {
      // The later parts of a record cut at kMaxRecordBytes: one handed out in three parts counts
      // once.
      if (r->continued) continue;
      // IsCopy comes first, so it also sees the records that the filter turns away.
      if (copies.IsCopy(i, *r) || !filter.Matches(*r)) continue;
      // A crash file is a FATAL record of its process, as the text and JSON
      // outputs have it, and it is listed below as well.
      if (r->meta.crash) {
        Crash crash{ref.display, "(no signal line: the dump is incomplete)", r->meta.key, {}};
        CrashReport parsed;
        if (ParseCrashReport(r->text, &parsed)) crash.signal_line = parsed.signal_line;
        crash.has_recent = parsed.has_recent_section;
        for (const std::string& line : parsed.recent_lines)
          if (line.compare(0, kBreakMark.size(), kBreakMark) != 0) ++crash.recent_lines;
        if (symbolizer != nullptr && parsed.has_module_section) {
          const StoredFrames* stored = bundles != nullptr ? bundles->FramesOf(ref) : nullptr;
          ResolvedCrash resolved = symbolizer->ResolveAll(r->text, stored);
          size_t shown = 0;
          for (const CrashFrame* f : resolved.report.TopFrames()) {
            // Stops at the fourth frame. One frame may give several lines, so top_frames can hold
            // more than kSummaryFrames entries.
            if (shown++ == kSummaryFrames) break;
            for (std::string& text : resolved.Of(*f).Describe())
              crash.top_frames.push_back(std::move(text));
          }
        }
        crashes.push_back(std::move(crash));
      }
      // Lines written again from the ring were counted when first written
      // (or lay below the gate): apart from the lines.
      if (r->meta.recalled) {
        ++recalled;
        continue;
      }
      ++lines;
      // A negative severity must not reach the array index below. Such a record is in the line
      // total but in no severity, process or tag row: 10 lines with 2 of these give severity rows
      // that add up to 8.
      if (r->meta.severity < 0) {
        ++untimed;
        continue;
      }
      ++by_day[DayOfKey(r->meta.key)];
      ++by_severity[r->meta.severity];
      Process& p = by_process[r->meta.pid];
      ++p.count;
      // The first file that gives a name for a pid sets it; later files of that pid only add to
      // the count.
      if (p.name.empty()) p.name = process_name;
      std::string_view tag = r->tag();
      // The map's std::less<> lets a view be looked up, so a string is built only for a tag not
      // seen before.
      auto it = by_tag.find(tag);
      if (it == by_tag.end()) it = by_tag.emplace(std::string(tag), 0).first;
      ++it->second;
    }
    // Next() returns nullptr at the end and on a read error alike; failed() tells them apart. What
    // was counted before the error stays in the totals.
    if (reader.failed()) report->Error(ref.FullName(), source->error());
    if (!reader.damage().empty()) report->Damaged(ref.FullName(), reader.damage());
  }

  char buf[256];
  std::snprintf(buf, sizeof buf, "files read: %" PRIu64 "\nlines: %" PRIu64 "\n", files, lines);
  out->Write(buf);
  if (recalled > 0) {
    std::snprintf(buf, sizeof buf, "recalled lines: %" PRIu64 "\n", recalled);
    out->Write(buf);
  }
  out->Write("by day:\n");
  for (const auto& [day, count] : by_day) Row(out, day, count);
  if (untimed > 0) Row(out, "(no time)", untimed);
  out->Write("by severity:\n");
  for (int s = 0; s < kNumSeverities; ++s) Row(out, SeverityWord(s), by_severity[s]);
  out->Write("by process:\n");
  for (const auto& [pid, p] : by_process)
    Row(out, (pid < 0 ? "(unknown)" : std::to_string(pid)) + (p.name.empty() ? "" : " " + p.name),
        p.count);
  out->Write("by tag:\n");
  for (const auto& [tag, count] : by_tag) Row(out, tag.empty() ? "(none)" : tag, count);
  std::snprintf(buf, sizeof buf, "crash files: %zu\n", crashes.size());
  out->Write(buf);
  for (const Crash& c : crashes) {
    out->Write("  " + Escaped(c.source) + ": " + Escaped(c.signal_line) + "\n");
    for (const std::string& frame : c.top_frames) out->Write("      " + Escaped(frame) + "\n");
    // A section with nothing to count still prints 0, unlike a dump without the section.
    if (c.has_recent) {
      std::snprintf(buf, sizeof buf, "      recent lines: %zu\n", c.recent_lines);
      out->Write(buf);
    }
  }
  out->Flush();
  return probe.logs;
}

}  // namespace logview
