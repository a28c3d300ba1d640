// Prints the records of many sources in time order. Each source is a stream
// that is opened only when the merge reaches the time of its first record
// and closed at its end, so the files open at once are those whose times
// overlap (one per live process), not every file of the directory.
#ifndef LOGVIEW_MERGE_H
#define LOGVIEW_MERGE_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bundle.h"
#include "crash_symbolize.h"
#include "discovery.h"
#include "filter.h"
#include "printer.h"
#include "record_reader.h"
#include "report.h"

namespace logview {

// The core writes a line of WARNING or above into the file of its severity
// and into those of every lower severity that its process keeps, so one
// line can be read from several files of its process (a file log's FATAL
// line is in its common file and in its FATAL file). The copies carry the
// same time, pid, tid and text; a line that a process wrote twice lies
// twice in one file, and stays twice.
class CopiesAcrossFiles {
 public:
  // Whether r, read from the source numbered source, is a copy of a line
  // taken from another source already. A line found n times in one file
  // and m times in another is taken max(n, m) times.
  bool IsCopy(size_t source, const Record& r);
  // Forgets the lines before time (the merge's time only grows).
  void ForgetBefore(int64_t time);

 private:
  struct Seen {
    int taken = 0;
    std::map<size_t, int> by_source;
  };
  std::map<std::pair<int64_t, std::string>, Seen> seen_;  // by time and text
};

// Where a disk file was left when the merge finished with it, so that
// following it goes on from there.
struct FollowStart {
  uint64_t offset = 0;
  LineMeta last_meta;  // of the last record started, which later lines may continue
  bool last_matched = false;
  LineClassifier classifier;  // where the file's lines and times had got to
};
using FollowStarts = std::map<std::pair<dev_t, ino_t>, FollowStart>;

struct MergeStats {
  uint64_t bytes = 0;    // bytes of log text read
  uint64_t records = 0;  // records read
  size_t max_open = 0;   // most streams open at one time
  size_t logs = 0;       // sources that are logs, empty ones included
};

// Sources that are not logs are left out with a note (see ProbeSources).
// follow: when not null, disk files are read only up to their last complete
// line and their end positions are stored there. symbolizer: when not null,
// crash files are shown with their frames resolved, and bundles: when not
// null, those of an export with the frames it stored where this machine
// cannot resolve them.
MergeStats MergeSources(const std::vector<SourceRef>& sources, const Filter& filter,
                        Printer* printer, Reporter* report, FollowStarts* follow,
                        CrashSymbolizer* symbolizer = nullptr, BundleIndex* bundles = nullptr);

// What reading the first record of every source found.
struct ProbeResult {
  struct Pending {
    int64_t first_time;  // absolute time of the first record (or recalled one)
    size_t seq;          // index into the sources
    bool recalled;       // the source holds recalled lines
  };
  std::vector<Pending> pending;  // sources with records, by their first time
  // The least offset from UTC that a first record states (0 when none is
  // below it): a file keeps one offset, so the latest absolute time a
  // wall-clock time can stand for in any of these files follows from it.
  int least_offset = 0;
  size_t logs = 0;               // sources that are logs, empty ones included
  std::vector<std::string> not_logs;  // paths of sources that hold no log lines
};
// A source whose first record is text without the log prefix, with no log
// line after it, is not a log (a file given by name, or one with a log-like
// name); it is left out and listed. find_recalled: each log is also
// searched for recalled lines, and starts at the earliest of them when it
// is earlier than its first record.
ProbeResult ProbeSources(const std::vector<SourceRef>& sources, Reporter* report,
                         bool find_recalled = true);

// Reports the sources that were left out as not logs, in one note.
void NoteNotLogs(const std::vector<std::string>& paths, Reporter* report);

}  // namespace logview

#endif  // LOGVIEW_MERGE_H
