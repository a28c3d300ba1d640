// What the viewer's fuzz targets share: bytes as a stream, and the checks
// that hold for every output whatever the input.
#ifndef LIBLOG_FUZZ_LOGVIEW_FUZZ_SUPPORT_H
#define LIBLOG_FUZZ_LOGVIEW_FUZZ_SUPPORT_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "byte_source.h"

namespace logviewfuzz {

// Hands out its bytes in reads of a size the input chose.
class MemorySource : public logview::ByteSource {
 public:
  MemorySource(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece ? piece : 1) {}
  long Read(char* buf, size_t n) override {
    size_t take = std::min({n, piece_, bytes_.size() - at_});
    std::memcpy(buf, bytes_.data() + at_, take);
    at_ += take;
    return static_cast<long>(take);
  }

 private:
  std::string_view bytes_;
  size_t piece_;
  size_t at_ = 0;
};

// Text for a terminal: no control character but tab and line feed.
inline void CheckTerminalSafe(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) abort();
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      abort();
  }
}

// JSON Lines: every line one object, and safe for a terminal too.
inline void CheckJsonLines(std::string_view text) {
  CheckTerminalSafe(text);
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) abort();
    nlohmann::json j = nlohmann::json::parse(text.substr(start, nl - start), nullptr, false);
    if (!j.is_object()) abort();
    start = nl + 1;
  }
}

}  // namespace logviewfuzz

#endif  // LIBLOG_FUZZ_LOGVIEW_FUZZ_SUPPORT_H
