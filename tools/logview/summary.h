// Counts what a log directory holds: lines per day, severity, process and
// tag, and the crash files with the signal that ended each process.
#ifndef LOGVIEW_SUMMARY_H
#define LOGVIEW_SUMMARY_H

#include <vector>

#include "bundle.h"
#include "crash_symbolize.h"
#include "discovery.h"
#include "filter.h"
#include "output.h"
#include "report.h"

namespace logview {

// Reads every source once, in any order (no merge is needed to count), and
// prints the tallies of the records that pass the filter. Returns how many
// sources were logs.
// symbolizer: when not null, each crash also shows its top frames resolved
// (with the frames an export stored, through bundles).
size_t Summarize(const std::vector<SourceRef>& sources, const Filter& filter, Output* out,
                 Reporter* report, CrashSymbolizer* symbolizer = nullptr,
                 BundleIndex* bundles = nullptr);

}  // namespace logview

#endif  // LOGVIEW_SUMMARY_H
