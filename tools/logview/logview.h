// The log viewer as a function: what main() runs, and what tests call.
#ifndef LOGVIEW_LOGVIEW_H
#define LOGVIEW_LOGVIEW_H

#include <string>
#include <vector>

#include "output.h"

namespace logview {

// Exit statuses: everything could be read; something could not be read (it
// was reported on err and the rest was shown); the command line is wrong.
enum ExitStatus { kExitOk = 0, kExitUnreadable = 1, kExitUsage = 2 };

// args excludes the program name. out_is_terminal decides --color=auto.
int RunLogview(const std::vector<std::string>& args, Output* out, Output* err,
               bool out_is_terminal);

}  // namespace logview

#endif  // LOGVIEW_LOGVIEW_H
