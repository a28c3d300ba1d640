// Prints the records of many sources in time order. Each source is a stream
// that is opened only when the merge reaches the time of its first record
// and closed at its end, so the files open at once are those whose times
// overlap (one per live process), not every file of the directory.
#ifndef LOGVIEW_MERGE_H
#define LOGVIEW_MERGE_H

#include <map>
#include <utility>
#include <vector>

#include "crash_symbolize.h"
#include "discovery.h"
#include "filter.h"
#include "printer.h"
#include "report.h"

namespace logview {

// Where a disk file was left when the merge finished with it, so that
// following it goes on from there.
struct FollowStart {
  uint64_t offset = 0;
  int64_t last_key = kNoTime;
  int last_severity = -1;
  bool last_matched = false;
};
using FollowStarts = std::map<std::pair<dev_t, ino_t>, FollowStart>;

struct MergeStats {
  uint64_t bytes = 0;    // bytes of log text read
  uint64_t records = 0;  // records read
  size_t max_open = 0;   // most streams open at one time
};

// follow: when not null, disk files are read only up to their last complete
// line and their end positions are stored there. symbolizer: when not null,
// crash files are shown with their frames resolved.
MergeStats MergeSources(const std::vector<SourceRef>& sources, const Filter& filter,
                        Printer* printer, Reporter* report, FollowStarts* follow,
                        CrashSymbolizer* symbolizer = nullptr);

}  // namespace logview

#endif  // LOGVIEW_MERGE_H
