// Where the viewer's complaints go, and whether any was made.
#ifndef LOGVIEW_REPORT_H
#define LOGVIEW_REPORT_H

#include <string>

#include "output.h"

namespace logview {

class Reporter {
 public:
  explicit Reporter(Output* err) : err_(err) {}
  // "logview: WHAT: WHY", and the run's exit status then says that not
  // everything could be read.
  void Error(const std::string& what, const std::string& why);
  // "logview: TEXT", which leaves the exit status alone.
  void Note(const std::string& text);
  bool failed() const { return failed_; }

 private:
  Output* err_;
  bool failed_ = false;
};

}  // namespace logview

#endif  // LOGVIEW_REPORT_H
