// Prints records with the source they came from, coloured by severity when
// asked to.
#ifndef LOGVIEW_PRINTER_H
#define LOGVIEW_PRINTER_H

#include <string>
#include <string_view>

#include "output.h"
#include "record_reader.h"

namespace logview {

class Printer {
 public:
  Printer(Output* out, bool color, bool show_source)
      : out_(out), color_(color), show_source_(show_source) {}
  // Every line of the record as "SOURCE: LINE"; continuation lines carry no
  // prefix of their own, which tells them apart.
  void PrintRecord(std::string_view source, const Record& record);
  void PrintLines(std::string_view source, int severity, std::string_view lines);
  void Flush() { out_->Flush(); }
  bool failed() const { return out_->failed(); }

 private:
  Output* out_;
  bool color_;
  bool show_source_;
  std::string line_;
};

}  // namespace logview

#endif  // LOGVIEW_PRINTER_H
