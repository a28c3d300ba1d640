// Which records the user asked to see.
#ifndef LOGVIEW_FILTER_H
#define LOGVIEW_FILTER_H

#include <regex.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "record_reader.h"

namespace logview {

class Filter {
 public:
  Filter();
  ~Filter();
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  int min_severity = kInfo;
  std::set<int64_t> pids;
  std::set<int64_t> tids;
  std::set<std::string, std::less<>> tags;
  int64_t from = kNoTime;  // inclusive
  int64_t to = kNoTime;    // exclusive
  std::string text;        // plain substring

  // Extended regular expression matched against each line of a record.
  bool SetRegex(const std::string& pattern, std::string* error);

  // Untimed records (text before the first prefixed line of a file) pass
  // only while nothing selects on the fields they lack. The later parts of a
  // record cut for its size follow the decision on its first part (callers
  // remember it).
  bool Matches(const Record& record) const;
  // The fields of a record's first line alone, for lines that arrive one at
  // a time; text patterns are checked by MatchesText.
  bool MatchesMeta(const LineMeta& meta, std::string_view first_line) const;
  bool MatchesText(std::string_view text) const;
  bool SelectsOnFields() const;

 private:
  std::unique_ptr<regex_t> regex_;
};

// A point in time as the user writes it, in the log's own wall-clock time:
//   DATE | DATE HH:MM[:SS[.uuuuuu]] | DATE'T'HH:MM... | HH:MM[:SS[.uuuuuu]]
// with DATE one of YYYY-MM-DD, YYYYMMDD, "today", "yesterday". A time alone
// falls on default_day (days since 1970-01-01). kNoTime when it does not parse.
int64_t ParseTimePoint(const std::string& text, int64_t default_day, int64_t today);
// A date alone, as above; INT64_MIN when it does not parse.
int64_t ParseDay(const std::string& text, int64_t today);
// Today's date in local time, as days since 1970-01-01.
int64_t LocalToday(std::time_t now);

}  // namespace logview

#endif  // LOGVIEW_FILTER_H
