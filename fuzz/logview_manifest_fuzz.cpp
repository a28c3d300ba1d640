// An export's manifest and its stored crash frames, read from arbitrary
// text without a throw; a manifest that reads cleanly reads the same again
// once written back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  logview::Manifest manifest;
  std::string why;
  if (logview::ParseManifest(text, &manifest, &why)) {
    logview::Manifest again;
    if (!logview::ParseManifest(logview::FormatManifest(manifest), &again, &why)) abort();
    if (again.entries.size() != manifest.entries.size() ||
        again.resolved_frames != manifest.resolved_frames ||
        again.modules.size() != manifest.modules.size())
      abort();
    for (size_t i = 0; i < again.entries.size(); ++i)
      if (again.entries[i].name != manifest.entries[i].name ||
          again.entries[i].bytes != manifest.entries[i].bytes ||
          again.entries[i].problem != manifest.entries[i].problem)
        abort();
  }
  logview::StoredFrames frames;
  logview::ParseStoredFrames(text, &frames, &why);
  for (const auto& [key, frame] : frames)
    if (frame.status == logview::ResolvedFrame::kResolved && frame.functions.empty()) abort();
  return 0;
}
