// The viewer's header reader: a file header's first line, then arbitrary
// lines, classified one by one. Whatever a header holds, the reader goes on
// with the lines after it and reads their times without a throw.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "log_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  logview::LineClassifier classifier;
  logview::LineMeta meta;
  classifier.Classify("Log file created at: 2025/03/05 09:00:00", &meta);
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t nl = bytes.find('\n', start);
    std::string_view line = bytes.substr(start, nl == std::string_view::npos ? nl : nl - start);
    logview::LineMeta m;
    logview::LineClassifier::Kind kind = classifier.Classify(line, &m);
    if (kind == logview::LineClassifier::kStart &&
        (m.key == logview::kNoTime || m.time == logview::kNoTime || m.pid > logview::kMaxPid))
      abort();
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  (void)classifier.damage();
  return 0;
}
