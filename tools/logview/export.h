// Gathers the logs of some days into one zip archive for handing over:
// whole files, entries of the day archives, and crash files, plus a short
// manifest. logview reads the result like a day archive.
#ifndef LOGVIEW_EXPORT_H
#define LOGVIEW_EXPORT_H

#include <string>
#include <vector>

#include "bundle.h"
#include "crash_symbolize.h"
#include "discovery.h"
#include "log_format.h"
#include "output.h"
#include "report.h"

namespace logview {

struct ExportOptions {
  std::string path;        // the zip archive to write
  int64_t from = kNoTime;  // wall-clock range; a day is taken whole when it
  int64_t to = kNoTime;    // overlaps it
  std::string selection;   // what was asked for, for the manifest
  // Resolves the frames of every crash file, stored beside it; with the
  // frames an export being exported again stored, through bundles.
  CrashSymbolizer* symbolizer = nullptr;
  BundleIndex* bundles = nullptr;
};

// Writes the archive and a line about it on out. The archive is written
// whole into a new file of its own in the target's directory (created
// exclusively, never through a link someone placed there) and then renamed
// into place, so a failed export leaves nothing half-written; a target that
// is a symbolic link is not replaced.
// Returns the number of log files exported; with none, nothing is written.
size_t ExportLogs(const std::vector<SourceRef>& sources, const ExportOptions& options, Output* out,
                  Reporter* report);

// The day a log or crash file belongs to, as days since 1970-01-01: the
// date in its name ("...-YYYYMMDD-HHMMSS..."), else the date directory it
// lies in; INT64_MIN when neither tells.
int64_t DayOfSourceName(const SourceRef& ref);

}  // namespace logview

#endif  // LOGVIEW_EXPORT_H
