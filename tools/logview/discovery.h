// Finds the log sources below the paths the user names: live files in the
// log root, date directories, and the entries of zip archives of past days.
#ifndef LOGVIEW_DISCOVERY_H
#define LOGVIEW_DISCOVERY_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "byte_source.h"
#include "report.h"

namespace logview {

struct SourceRef {
  enum Kind { kDisk, kZipEntry };
  Kind kind = kDisk;
  std::string path;     // the file, or the archive holding the entry (absolute)
  std::string entry;    // entry name inside the archive
  unz64_file_pos pos{};  // where the entry's header sits in the archive
  std::string display;  // how output names the source
  dev_t dev = 0;        // identity of a disk file, for following it
  ino_t ino = 0;

  std::string FileName() const;  // last path component of the file or entry
  // The full path of the file, or the archive's full path, ":" and the entry:
  // how errors name the source, whatever PATH it was found under.
  std::string FullName() const;
};

// Opens a source for reading from its start.
std::unique_ptr<ByteSource> OpenSource(const SourceRef& ref, std::string* error);

// Every source below the given paths, in a stable order: a directory is
// walked recursively in name order (symbolic links are left alone, so the
// links to the current files do not show their lines twice); a file is taken
// as a log, or as an archive when its name ends in ".zip". In directories
// only log-like names count: "*.log" or a name ending in ".<pid>". An archive
// entry whose file also lies unpacked at the same place is skipped. Paths or
// archives that cannot be read are reported.
// quiet_missing: a PATH that does not exist (yet) is no error.
std::vector<SourceRef> DiscoverSources(const std::vector<std::string>& paths, Reporter* report,
                                       bool quiet_missing = false);
// PATH made absolute against the working directory (no links resolved).
std::string AbsolutePath(const std::string& path);

// The disk files (no archives) below the paths, for following; quiet about
// anything that vanished while it was scanned.
std::vector<SourceRef> DiscoverDiskFiles(const std::vector<std::string>& paths);

}  // namespace logview

#endif  // LOGVIEW_DISCOVERY_H
