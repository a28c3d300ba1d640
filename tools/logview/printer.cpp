#include "printer.h"

namespace logview {
namespace {

// The colours the library itself uses on a terminal: yellow for WARN, red
// for ERROR and FATAL.
const char* ColourOf(int severity) {
  switch (severity) {
    case kWarning: return "\033[0;33m";
    case kError:
    case kFatal: return "\033[0;31m";
    default: return nullptr;
  }
}

}  // namespace

void Printer::PrintRecord(std::string_view source, const Record& record) {
  PrintLines(source, record.meta.severity, record.text);
}

void Printer::PrintLines(std::string_view source, int severity, std::string_view lines) {
  const char* colour = color_ ? ColourOf(severity) : nullptr;
  size_t start = 0;
  for (;;) {
    size_t nl = lines.find('\n', start);
    std::string_view line = lines.substr(start, nl == std::string_view::npos ? nl : nl - start);
    line_.clear();
    if (show_source_) {
      line_.append(source);
      line_.append(": ");
    }
    if (colour != nullptr) line_.append(colour);
    line_.append(line);
    if (colour != nullptr) line_.append("\033[m");
    line_.push_back('\n');
    out_->Write(line_);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace logview
