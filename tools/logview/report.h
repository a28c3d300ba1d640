// Where the viewer's complaints go, and whether any was made.
#ifndef LOGVIEW_REPORT_H
#define LOGVIEW_REPORT_H

#include <set>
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
  // "logview: WHAT: damaged: WHY; the rest is shown", once for each WHAT
  // however often it is found: a file that could be read, but not all of
  // it as written. Leaves the exit status alone.
  void Damaged(const std::string& what, const std::string& why);
  bool failed() const { return failed_; }

 private:
  // Every complaint names paths and quotes text from files or the command
  // line: control characters in them are escaped as text output does.
  void Write(const std::string& text);
  Output* err_;
  bool failed_ = false;
  std::set<std::string> damaged_;
};

}  // namespace logview

#endif  // LOGVIEW_REPORT_H
