// Prints records with the source they came from: as text for a terminal
// (control characters escaped, continuation lines marked, coloured by
// severity when asked to), as the bytes of the file, or as JSON Lines.
#ifndef LOGVIEW_PRINTER_H
#define LOGVIEW_PRINTER_H

#include <string>
#include <string_view>

#include "crash_symbolize.h"
#include "discovery.h"
#include "json_record.h"
#include "output.h"
#include "record_reader.h"

namespace logview {

enum class OutputFormat { kText, kJson };

struct PrintOptions {
  OutputFormat format = OutputFormat::kText;
  bool color = false;
  bool show_source = true;
  bool raw = false;  // text: the lines' bytes as they are, unmarked
};

// What text lines look like in front of a continuation line, so that the
// text a message carries on its later lines cannot pass for a record.
constexpr std::string_view kContinuationMark = "| ";

class Printer {
 public:
  Printer(Output* out, const PrintOptions& options) : out_(out), options_(options) {}
  void PrintRecord(const SourceRef& source, const Record& record);
  // A crash file's record with its frames resolved: text shows the dump
  // with the resolutions in place of the recorded symbols, JSON the dump as
  // written and the resolved frames as fields.
  void PrintCrash(const SourceRef& source, const Record& record, const ResolvedCrash& crash);
  void Flush() { out_->Flush(); }
  bool failed() const { return out_->failed(); }

 private:
  void PrintText(const SourceRef& source, const Record& record);
  Output* out_;
  PrintOptions options_;
  std::string line_;
  std::string marked_;
  JsonRecordWriter json_;
};

// Appends text with every control character but tab written as \xNN: C0
// bytes, DEL, and the C1 characters U+0080 to U+009F in UTF-8.
void AppendEscaped(std::string_view text, std::string* out);

}  // namespace logview

#endif  // LOGVIEW_PRINTER_H
