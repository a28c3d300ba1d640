// Keeps reading a log directory as it grows: appended lines, the new file a
// rotation opens, the date directory of a new day, and files moved into
// their date directory (followed by identity, so nothing shows twice).
#ifndef LOGVIEW_FOLLOW_H
#define LOGVIEW_FOLLOW_H

#include <string>
#include <vector>

#include "filter.h"
#include "merge.h"
#include "printer.h"

namespace logview {

struct FollowOptions {
  int interval_ms = 250;
  double timeout_seconds = 0;  // 0: until interrupted
};

// Polls the paths until the timeout passes or nobody reads the output. Files
// listed in starts go on from where the merge left them; any other file is
// read from its start. The lines found in one poll are printed in time order.
void Follow(const std::vector<std::string>& paths, const Filter& filter, Printer* printer,
            const FollowStarts& starts, const FollowOptions& options);

}  // namespace logview

#endif  // LOGVIEW_FOLLOW_H
