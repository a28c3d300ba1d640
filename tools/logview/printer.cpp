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

bool NeedsEscape(const unsigned char* s, size_t i, size_t n) {
  unsigned char c = s[i];
  if (c < 0x20) return c != '\t';
  if (c == 0x7f) return true;
  return c == 0xc2 && i + 1 < n && s[i + 1] >= 0x80 && s[i + 1] <= 0x9f;
}

}  // namespace

void AppendEscaped(std::string_view text, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < n; ++i) {
    if (!NeedsEscape(s, i, n)) continue;
    out->append(text.data() + plain, i - plain);
    size_t bytes = s[i] == 0xc2 ? 2 : 1;
    for (size_t b = 0; b < bytes; ++b) {
      char esc[4] = {'\\', 'x', kHex[s[i + b] >> 4], kHex[s[i + b] & 15]};
      out->append(esc, 4);
    }
    i += bytes - 1;
    plain = i + 1;
  }
  out->append(text.data() + plain, n - plain);
}

void Printer::PrintRecord(const SourceRef& source, const Record& record) {
  if (options_.format == OutputFormat::kJson) {
    out_->Write(json_.Format(source, record));
    return;
  }
  PrintText(source, record);
}

void Printer::PrintCrash(const SourceRef& source, const Record& record,
                         const ResolvedCrash& crash) {
  if (options_.format == OutputFormat::kJson) {
    out_->Write(json_.Format(source, record, &crash));
    return;
  }
  Record resolved = record;
  resolved.text = FormatResolvedText(record.text, crash);
  PrintText(source, resolved);
}

void Printer::PrintText(const SourceRef& source, const Record& record) {
  const char* colour = options_.color ? ColourOf(record.meta.severity) : nullptr;
  // Lines that start no record: those after the first, every line of a
  // record's later part, and text before a file's first log line.
  bool first_is_record = !record.continued && record.meta.key != kNoTime;
  std::string_view lines = record.text;
  if (options_.raw && record.meta.marked) {
    // The bytes as the file holds them: each break of the message followed
    // by its mark again.
    marked_.clear();
    if (!first_is_record) marked_.append(kBreakMark);
    AppendMarked(record.text, &marked_);
    lines = marked_;
  }
  size_t start = 0;
  for (bool first = true;; first = false) {
    size_t nl = lines.find('\n', start);
    std::string_view line = lines.substr(start, nl == std::string_view::npos ? nl : nl - start);
    line_.clear();
    if (options_.show_source) {
      if (options_.raw) line_.append(source.display);
      else AppendEscaped(source.display, &line_);
      line_.append(": ");
    }
    if (!options_.raw && !(first && first_is_record)) line_.append(kContinuationMark);
    if (colour != nullptr) line_.append(colour);
    if (options_.raw) line_.append(line);
    else AppendEscaped(line, &line_);
    if (colour != nullptr) line_.append("\033[m");
    line_.push_back('\n');
    out_->Write(line_);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace logview
