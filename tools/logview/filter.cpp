/*
 * Decides whether a log record is shown, and turns the dates and times a user types into the keys
 * it compares. Matches tests the parsed fields first and the text second, so the string copy and
 * regex run only for records that passed the cheaper checks. Day and time texts go through small
 * parsers that advance a position only on success; the public functions then insist that the whole
 * text was consumed. Times are civil microseconds, the scale of a record's key.
 */
#include "filter.h"

#include <cstring>

namespace logview {

Filter::Filter() = default;

Filter::~Filter() {
  // The unique_ptr frees only the struct; what regcomp allocated inside it needs regfree.
  if (regex_) regfree(regex_.get());
}

bool Filter::SetRegex(const std::string& pattern, std::string* error) {
  std::unique_ptr<regex_t> re(new regex_t);
  // With REG_NEWLINE, ^ and $ match at each line of a multi-line record, and . does not cross a
  // line break.
  int rc = regcomp(re.get(), pattern.c_str(), REG_EXTENDED | REG_NOSUB | REG_NEWLINE);
  // A bad pattern returns before regex_ is touched, so an earlier regex stays in force.
  if (rc != 0) {
    char buf[256];
    regerror(rc, re.get(), buf, sizeof buf);
    *error = buf;
    return false;
  }
  if (regex_) regfree(regex_.get());
  regex_ = std::move(re);
  return true;
}

bool Filter::SelectsOnFields() const {
  return min_severity > kInfo || !pids.empty() || !tids.empty() || !tags.empty() ||
         from != kNoTime || to != kNoTime;
}

bool Filter::MatchesMeta(const LineMeta& meta, std::string_view first_line) const {
  // A record without a time passes only when no field filter is set, since its fields cannot be
  // judged.
  if (meta.key == kNoTime) return !SelectsOnFields();
  if (meta.severity < min_severity) return false;
  if (from != kNoTime && meta.key < from) return false;
  // The range is half-open: a key equal to from passes, one equal to to does not.
  if (to != kNoTime && meta.key >= to) return false;
  if (!pids.empty() && pids.count(meta.pid) == 0) return false;
  if (!tids.empty() && tids.count(meta.tid) == 0) return false;
  // tag_pos and tag_len index into first_line, so it must start with the text that meta was parsed
  // from.
  if (!tags.empty() && tags.find(first_line.substr(meta.tag_pos, meta.tag_len)) == tags.end())
    return false;
  return true;
}

bool Filter::MatchesText(std::string_view text) const {
  if (!this->text.empty() && text.find(this->text) == std::string_view::npos) return false;
  if (regex_) {
    // regexec needs a terminated string; records are bounded, lines usually short.
    std::string copy(text);
    if (regexec(regex_.get(), copy.c_str(), 0, nullptr, 0) != 0) return false;
  }
  return true;
}

bool Filter::Matches(const Record& record) const {
  return MatchesMeta(record.meta, record.text) && MatchesText(record.text);
}

namespace {

bool TakeDigits(const std::string& s, size_t* pos, size_t n, int* value) {
  if (*pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += n;
  *value = v;
  return true;
}

// Parses a date at the start of s; *pos is left after it.
bool TakeDay(const std::string& s, size_t* pos, int64_t today, int64_t* day) {
  for (auto [word, offset] : {std::pair<const char*, int>{"today", 0}, {"yesterday", -1}}) {
    size_t n = std::strlen(word);
    if (s.compare(*pos, n, word) == 0) {
      *pos += n;
      *day = today + offset;
      return true;
    }
  }
  int y, m, d;
  size_t p = *pos;
  if (!TakeDigits(s, &p, 4, &y)) return false;
  bool dashed = p < s.size() && s[p] == '-';
  if (dashed) ++p;
  if (!TakeDigits(s, &p, 2, &m)) return false;
  // Dashes come both or not at all: 2024-01-02 and 20240102 parse, 2024-0102 does not.
  if (dashed && (p >= s.size() || s[p++] != '-')) return false;
  if (!TakeDigits(s, &p, 2, &d)) return false;
  if (d < 1 || d > DaysInMonth(y, m)) return false;
  *pos = p;
  *day = DaysFromCivil(y, m, d);
  return true;
}

// HH:MM[:SS[.u...]] as microseconds into the day.
bool TakeTime(const std::string& s, size_t* pos, int64_t* micros) {
  int h, m, sec = 0, us = 0;
  size_t p = *pos;
  if (!TakeDigits(s, &p, 2, &h) || p >= s.size() || s[p++] != ':' || !TakeDigits(s, &p, 2, &m))
    return false;
  if (p < s.size() && s[p] == ':') {
    ++p;
    if (!TakeDigits(s, &p, 2, &sec)) return false;
    if (p < s.size() && s[p] == '.') {
      ++p;
      int digits = 0;
      while (p < s.size() && s[p] >= '0' && s[p] <= '9' && digits < 6) {
        us = us * 10 + (s[p++] - '0');
        ++digits;
      }
      if (digits == 0) return false;
      // Scales the fraction to microseconds: ".25" gives 25 after two digits, then four more steps
      // make 250000. A seventh digit stays unread, so ParseTimePoint rejects the text.
      for (; digits < 6; ++digits) us *= 10;
    }
  }
  // Second 60 is let through for leap seconds.
  if (h > 23 || m > 59 || sec > 60) return false;
  *pos = p;
  *micros = ((h * 60LL + m) * 60LL + sec) * 1000000LL + us;
  return true;
}

}  // namespace

int64_t ParseDay(const std::string& text, int64_t today) {
  size_t pos = 0;
  int64_t day;
  if (!TakeDay(text, &pos, today, &day) || pos != text.size()) return INT64_MIN;
  return day;
}

int64_t ParseTimePoint(const std::string& text, int64_t default_day, int64_t today) {
  size_t pos = 0;
  int64_t day = default_day, micros = 0;
  // "HH:MM" has a colon at 2; a date never does.
  bool time_only = text.size() > 2 && text[2] == ':';
  if (!time_only) {
    if (!TakeDay(text, &pos, today, &day)) return kNoTime;
    // A date alone means its midnight.
    if (pos == text.size()) return day * kMicrosPerDay;
    if (text[pos] != ' ' && text[pos] != 'T') return kNoTime;
    ++pos;
  }
  if (!TakeTime(text, &pos, &micros) || pos != text.size()) return kNoTime;
  return day * kMicrosPerDay + micros;
}

int64_t LocalToday(std::time_t now) {
  struct tm tm;
  localtime_r(&now, &tm);
  return DaysFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace logview
