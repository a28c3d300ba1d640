// What an export bundle holds besides the logs: a manifest, and for each
// crash file the frames resolved on the machine that made the bundle (where
// the binaries were), so that the bundle reads the same on a machine
// without them. Both are written by --export and read back here.
#ifndef LOGVIEW_BUNDLE_H
#define LOGVIEW_BUNDLE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crash_symbolize.h"
#include "discovery.h"
#include "report.h"

namespace logview {

// The entry that holds the manifest.
constexpr const char kManifestName[] = "MANIFEST.txt";
// The resolved frames of crash entry E are stored in the entry E + this.
constexpr const char kResolvedFramesSuffix[] = ".frames.json";

// The manifest, a text for people that logview reads too:
//
//   logview export
//   created: 2025-03-06T10:00:00+0100
//   ...
//   <blank line>
//   entry<TAB>bytes<TAB>from[<TAB>(problem)]
//   one line per exported file
//   <blank line>
//   crash<TAB>resolved frames
//   one line per crash entry whose frames were resolved
//   <blank line>
//   build id<TAB>module
//   one line per module of any crash (build id "-" when it has none)
struct Manifest {
  struct Entry {
    std::string name;
    uint64_t bytes = 0;
    std::string from;
    std::string problem;  // "left out: ...", "incomplete: ...", or empty
  };
  struct Module {
    std::string build_id;  // empty when the module has none
    std::string path;
  };
  std::vector<std::string> head;  // the lines before the first table
  std::vector<Entry> entries;
  std::map<std::string, std::string> resolved_frames;  // crash entry -> its frames' entry
  std::vector<Module> modules;
};

std::string FormatManifest(const Manifest& manifest);
// False, with *why set, when the text is not a manifest or a table line is
// damaged; what could be read is in *manifest either way.
bool ParseManifest(std::string_view text, Manifest* manifest, std::string* why);

// The frames of one crash dump as stored in a bundle (JSON).
std::string FormatStoredFrames(const ResolvedCrash& crash);
bool ParseStoredFrames(std::string_view text, StoredFrames* frames, std::string* why);

// Reads the manifests and stored frames of the archives it is asked about,
// each once; damage is reported once, with the entry's full name.
class BundleIndex {
 public:
  explicit BundleIndex(Reporter* report) : report_(report) {}
  // The stored frames of a crash file that is an entry of an export; null
  // for any other source, or when the export stored none.
  const StoredFrames* FramesOf(const SourceRef& ref);

  // Bigger manifests and frame files than these are not bundles of ours.
  static constexpr size_t kMaxManifestBytes = 16 << 20;
  static constexpr size_t kMaxFramesBytes = 4 << 20;

 private:
  struct Archive {
    bool read = false;
    Manifest manifest;
    std::map<std::string, std::unique_ptr<StoredFrames>> frames;  // by crash entry
  };
  Reporter* report_;
  std::map<std::string, Archive> archives_;
};

// Reads one entry of an open archive whole, up to limit bytes: false with
// *why set when it is missing, damaged or larger.
bool ReadZipEntry(void* zip, const std::string& name, size_t limit, std::string* data,
                  std::string* why);

}  // namespace logview

#endif  // LOGVIEW_BUNDLE_H
