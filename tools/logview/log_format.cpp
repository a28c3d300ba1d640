/*
 * Recognises the lines of a log file by their shape and converts between calendar dates and
 * numbers. LineClassifier::Classify takes a file's lines one at a time, in order, and calls each a
 * header line, the start of a record or a continuation, keeping between calls what the header said
 * about the zone and the break marks. ParsePrefix and ParseCrashHeader fill in the wall-clock key,
 * ids and text positions, from which Classify derives the absolute time. AppendMarked and
 * AppendUnmarked are counterparts: one puts break marks into a message, the other takes them out.
 */
#include "log_format.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

namespace logview {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly n digits at s[pos]; false if any of them is not a digit.
bool Digits(std::string_view s, size_t pos, size_t n, int* value) {
  // Checked before any access, so a caller may pass a position near or past the end. *value is
  // written only on success.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// Reads one or more digits at s[*pos]. A number larger than max is read
// to its last digit and given as -1 with *too_big set.
bool Number(std::string_view s, size_t* pos, int64_t* value, int64_t max, bool* too_big) {
  size_t i = *pos;
  int64_t v = 0;
  bool big = false;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    int digit = s[i] - '0';
    // Tests whether v * 10 + digit exceeds max without computing it, so nothing overflows. With
    // max 99, v 9 and digit 9 pass, since (99 - 9) / 10 is 9, but v 10 is too big. After that the
    // digits are only skipped.
    if (big || v > (max - digit) / 10) big = true;
    else v = v * 10 + digit;
  }
  if (i == *pos) return false;
  *pos = i;
  *value = big ? -1 : v;
  // The flag is set but not cleared here, so the caller must start it at false.
  if (big) *too_big = true;
  return true;
}

bool StartsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

// s.substr(pos, n) that gives nothing past the end instead of throwing.
std::string_view Slice(std::string_view s, size_t pos, size_t n) {
  return pos <= s.size() ? s.substr(pos, n) : std::string_view();
}

bool ValidDateTime(int year, int month, int day, int hour, int minute, int second) {
  // The parts come from digits and cannot be negative, so only the day needs a lower bound. A
  // month out of range has 0 days, which no day fits. Second 60 admits a leap second.
  return day >= 1 && day <= DaysInMonth(year, month) && hour <= 23 && minute <= 59 &&
         second <= 60;
}

constexpr std::string_view kHeaderFirst = "Log file created at: ";
constexpr std::string_view kHeaderLabels[] = {
    "Running on machine: ",  "Client version: ",         "Limit total size: ",
    "Limit overdue days: ",  "Limit single file size: ", "Application fingerprint: ",
    "Running duration (h:mm:ss): ", "Log line format: ",
};

constexpr std::string_view kLineFormatLabel = "Log line format: ";

bool IsHeaderStart(std::string_view line) {
  // The label alone is not enough: a digit must follow it and a slash come later, as in a date.
  return StartsWith(line, kHeaderFirst) && line.size() > kHeaderFirst.size() &&
         IsDigit(line[kHeaderFirst.size()]) &&
         line.find('/', kHeaderFirst.size()) != std::string_view::npos;
}

// A header line, or the start of one where a file was cut short.
bool IsHeaderLabel(std::string_view line) {
  // Compares both ways, so "Running on ma" counts as a cut label. An empty line would be the start
  // of every label and is left out.
  for (std::string_view label : kHeaderLabels)
    if (StartsWith(line, label) || (!line.empty() && StartsWith(label, line))) return true;
  return false;
}

}  // namespace

const char* SeverityWord(int severity) {
  // Indexed by severity. ParsePrefix matches lines against these words too, so changing one
  // changes which lines are read as records.
  static const char* const kWords[] = {"INFO", "WARN", "ERROR", "FATAL"};
  return severity >= 0 && severity < kNumSeverities ? kWords[severity] : "?";
}

int ParseSeverityName(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // The row number is the severity, so "warning", "W" and "1" all give 1. The nullptr entries only
  // fill up the rows.
  static const char* const kNames[][4] = {{"INFO", "I", "0", nullptr},
                                          {"WARN", "WARNING", "W", "1"},
                                          {"ERROR", "E", "2", nullptr},
                                          {"FATAL", "F", "3", nullptr}};
  for (int s = 0; s < kNumSeverities; ++s)
    for (const char* name : kNames[s])
      if (name != nullptr && upper == name) return s;
  return -1;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  // 2000 is a leap year, 1900 is not.
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

int64_t DaysFromCivil(int year, int month, int day) {
  // Days from civil, proleptic Gregorian: shift the year to start in March so
  // the leap day falls at its end.
  int64_t y = year - (month <= 2 ? 1 : 0);
  // An era is 400 years or 146097 days; taking off 399 first makes the division round down for
  // negative years.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31 for
  // April. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080
  // is 719468, so the result is 0.
  int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, using the same eras and years that start in March.
void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes out the leap days so that dividing by 365 gives the year. The last term keeps day
  // 146096, the last of an era, in year 399 instead of 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp counts from March, so 10 and 11 are January and February, which belong to the next calendar
  // year.
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  *month = m;
  *day = d;
}

int64_t CivilMicros(int year, int month, int day, int hour, int minute, int second,
                    int micros) {
  // The fields are taken as they stand, without a zone. Second 60 runs on into the next minute.
  return DaysFromCivil(year, month, day) * kMicrosPerDay +
         ((hour * 60LL + minute) * 60LL + second) * 1000000LL + micros;
}

std::string DayOfKey(int64_t key) {
  if (key == kNoTime) return "unknown";
  int64_t days = key / kMicrosPerDay;
  // Rounds down for keys before 1970: key -1 falls on 1969-12-31.
  if (key % kMicrosPerDay < 0) --days;
  int y, m, d;
  CivilFromDays(days, &y, &m, &d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// Reads "YYYY-MM-DD HH:MM:SS.uuuuuu", an optional offset, the severity word and "[pid:tid]". On
// failure meta is untouched, except that damage is set when only the date or time is impossible.
// An id that is too large still makes a record, with -1 for the id and damage set.
bool ParsePrefix(std::string_view line, LineMeta* meta) {
  int year, month, day, hour, minute, second, micros;
  // 32 characters cover every index up to 31, so the offset can be examined freely below; the
  // blank after an offset is at 32, which is why that branch asks for 33.
  if (line.size() < 32 || !Digits(line, 0, 4, &year) || line[4] != '-' ||
      !Digits(line, 5, 2, &month) || line[7] != '-' || !Digits(line, 8, 2, &day) ||
      line[10] != ' ' || !Digits(line, 11, 2, &hour) || line[13] != ':' ||
      !Digits(line, 14, 2, &minute) || line[16] != ':' || !Digits(line, 17, 2, &second) ||
      line[19] != '.' || !Digits(line, 20, 6, &micros))
    return false;
  bool valid_time = ValidDateTime(year, month, day, hour, minute, second);
  // The offset from UTC after the microseconds, when the line has one.
  size_t after_time = 26;
  bool has_offset = false;
  int offset = 0;
  if (line[26] == '+' || line[26] == '-') {
    int offset_hours, offset_minutes;
    if (!Digits(line, 27, 2, &offset_hours) || line.size() < 33 || line[29] != ':' ||
        !Digits(line, 30, 2, &offset_minutes) || offset_hours > 23 || offset_minutes > 59)
      return false;
    // "-03:30" gives (3 * 60 + 30) * 60 * -1, or -12600 seconds.
    offset = (offset_hours * 60 + offset_minutes) * 60 * (line[26] == '-' ? -1 : 1);
    has_offset = true;
    after_time = 32;
  }
  if (line[after_time] != ' ') return false;

  const size_t word_at = after_time + 1;
  std::string_view rest = line.substr(word_at);
  int severity = -1;
  size_t word_len = 0;
  for (int s = 0; s < kNumSeverities; ++s) {
    std::string_view word = SeverityWord(s);
    if (StartsWith(rest, word) && rest.size() > word.size() + 1 && rest[word.size()] == ' ' &&
        rest[word.size() + 1] == '[') {
      severity = s;
      word_len = word.size();
      break;
    }
  }
  if (severity < 0) return false;

  // Steps over the word and " [". Without an offset the word starts at 27, so after INFO the pid
  // starts at 33.
  size_t pos = word_at + word_len + 2;
  int64_t pid, tid;
  bool pid_big = false, tid_big = false;
  if (!Number(line, &pos, &pid, kMaxPid, &pid_big) || pos >= line.size() || line[pos] != ':')
    return false;
  ++pos;
  if (!Number(line, &pos, &tid, kMaxTid, &tid_big) || pos >= line.size() || line[pos] != ']')
    return false;
  ++pos;
  // A record without text may end right at the ']'.
  if (pos < line.size() && line[pos] != ' ') return false;
  // Everything but the values has the record's shape: no host text looks
  // like that, so the file is damaged here.
  if (!valid_time) {
    meta->damage = "no such date or time";
    return false;
  }
  meta->damage = pid_big ? "process id out of range" : tid_big ? "thread id out of range" : nullptr;

  meta->key = CivilMicros(year, month, day, hour, minute, second, micros);
  meta->has_offset = has_offset;
  meta->line_offset = offset;
  meta->severity = severity;
  meta->pid = pid;
  meta->tid = tid;
  meta->crash = false;
  meta->tag_pos = meta->tag_len = 0;
  meta->mark = 0;

  // When the line ends at the ']' this lies one past its end, hence the bounds tests and the min
  // that follow.
  size_t text = pos + 1;
  // Debug and "M" lines carry a mark in front of the tag.
  if (text + 4 < line.size() && line[text] == '[' && (line[text + 1] == 'D' || line[text + 1] == 'M') &&
      line[text + 2] == ']' && line[text + 3] == ' ' && line[text + 4] == '[') {
    // In "[D] [net] up" the mark is D, and four characters on, text stands at the '[' of the tag.
    meta->mark = line[text + 1];
    text += 4;
  }
  // Holds unless a closed tag follows; a '[' without its ']' stays part of the message.
  meta->message_pos = std::min(text, line.size());
  if (text < line.size() && line[text] == '[') {
    size_t close = line.find(']', text + 1);
    if (close != std::string_view::npos) {
      meta->tag_pos = text + 1;
      meta->tag_len = close - text - 1;
      // The backend writes one blank between the tag and the text.
      meta->message_pos = close + 1 < line.size() && line[close + 1] == ' ' ? close + 2 : close + 1;
    }
  }
  return true;
}

bool ParseCrashHeader(std::string_view line, LineMeta* meta) {
  constexpr std::string_view kLead = "Crash occurred at ";
  if (!StartsWith(line, kLead)) return false;
  size_t p = kLead.size();
  int year, month, day, hour, minute, second;
  if (!Digits(line, p, 4, &year) || !Digits(line, p + 4, 2, &month) ||
      !Digits(line, p + 6, 2, &day) || p + 8 >= line.size() || line[p + 8] != '-' ||
      !Digits(line, p + 9, 2, &hour) || !Digits(line, p + 11, 2, &minute) ||
      !Digits(line, p + 13, 2, &second) ||
      !ValidDateTime(year, month, day, hour, minute, second))
    return false;
  // Eight digits, the hyphen and six digits.
  p += 15;
  constexpr std::string_view kPid = " !! pid: ";
  constexpr std::string_view kTid = ", tid: ";
  int64_t pid = -1, tid = -1;
  bool pid_big = false, tid_big = false;
  if (Slice(line, p, kPid.size()) != kPid) return false;
  p += kPid.size();
  if (!Number(line, &p, &pid, kMaxPid, &pid_big)) return false;
  // The thread id is optional: without it tid stays -1 and the line still counts as a crash
  // header.
  if (Slice(line, p, kTid.size()) == kTid) {
    p += kTid.size();
    if (!Number(line, &p, &tid, kMaxTid, &tid_big)) tid = -1;
  }
  meta->damage = pid_big ? "process id out of range" : tid_big ? "thread id out of range" : nullptr;
  meta->key = CivilMicros(year, month, day, hour, minute, second, 0);
  meta->severity = kFatal;
  meta->pid = pid;
  meta->tid = tid;
  meta->tag_pos = meta->tag_len = 0;
  meta->mark = 0;
  // The whole header line stays in the message, as there is no prefix to cut off.
  meta->message_pos = 0;
  meta->crash = true;
  return true;
}

bool IsCrashSignalLine(std::string_view line) {
  // The dump's "*** Aborted at" line begins the same way, so the second test is needed to tell
  // them apart.
  return StartsWith(line, "*** ") && line.find(" received by PID ") != std::string_view::npos;
}

int64_t CrashUnixSeconds(std::string_view dump) {
  // The newline ties the match to the start of a line.
  constexpr std::string_view kLead = "\n*** Aborted at ";
  size_t at = dump.find(kLead);
  if (at == std::string_view::npos) return INT64_MIN;
  size_t pos = at + kLead.size();
  int64_t seconds;
  bool too_big = false;
  // A number above the limit is refused and gives the same result as a missing line.
  if (!Number(dump, &pos, &seconds, kMaxUnixSeconds, &too_big) || too_big ||
      Slice(dump, pos, 12) != " (unix time)")
    return INT64_MIN;
  return seconds;
}

std::string LineClassifier::damage() const {
  // Only the first damage is described, the others are counted: three damaged lines end in "(and 2
  // more damaged lines)".
  if (damaged_lines_ <= 1) return damage_;
  return damage_ + " (and " + std::to_string(damaged_lines_ - 1) + " more damaged " +
         (damaged_lines_ == 2 ? "line)" : "lines)");
}

void LineClassifier::NoteDamage(const char* why) {
  if (damaged_lines_++ == 0) damage_ = "line " + std::to_string(line_number_) + ": " + why;
}

LineClassifier::Kind LineClassifier::Classify(std::string_view line, LineMeta* meta) {
  // Taken and cleared ahead of every return, because only the first line may be a crash header.
  bool first = first_line_;
  first_line_ = false;
  ++line_number_;
  meta->damage = nullptr;
  // The recent lines at the end of a crash file belong to its crash.
  if (in_recent_section_) {
    // Prefixed lines in this section start no records of their own, and the end line still belongs
    // to the crash.
    if (line == kRecentSectionEnd) in_recent_section_ = false;
    return kContinuation;
  }
  if (crash_file_ && line == kRecentSectionHeader) {
    in_recent_section_ = true;
    return kContinuation;
  }
  meta->recalled = false;
  bool start = ParsePrefix(line, meta) || (first && ParseCrashHeader(line, meta));
  if (!start && StartsWith(line, kRecalledMark) &&
      ParsePrefix(line.substr(kRecalledMark.size()), meta)) {
    // A line written again from the ring: a record at its own time.
    start = true;
    meta->recalled = true;
    // The positions were counted from behind the mark; shifted, they index the full line.
    meta->tag_pos += kRecalledMark.size();
    meta->message_pos += kRecalledMark.size();
  }
  if (first && start && meta->crash) crash_file_ = true;
  // Also reached when the line starts no record: one with an impossible date becomes a
  // continuation but is still noted.
  if (meta->damage != nullptr) NoteDamage(meta->damage);
  if (start) {
    // From here on, lines that look like header labels are text, until another creation line opens
    // a header.
    in_header_ = false;
    // A crash file's dump states its instant (the reader takes it there).
    meta->marked = marked_ && !meta->crash;
    if (meta->has_offset || header_offset_known_) {
      // A time with its offset is one instant: nothing to resolve.
      const int offset = meta->has_offset ? meta->line_offset : header_offset_;
      // The line's own offset goes before the header's. A key of 02:30 with offset 7200 is 00:30
      // UTC.
      meta->time = meta->key - static_cast<int64_t>(offset) * 1000000;
      meta->utc_offset = offset;
      meta->ambiguous = false;
      meta->utc = false;
      return kStart;
    }
    // Resolve uses the time of the line before to choose a reading in a repeated hour, so lines
    // must reach it once each and in order.
    ResolvedTime t = times_.Resolve(meta->key);
    meta->time = t.utc;
    meta->utc_offset = t.offset_seconds;
    meta->ambiguous = t.ambiguous;
    meta->utc = times_.utc();
    return kStart;
  }
  if (IsHeaderStart(line)) {
    in_header_ = true;
    // Each creation line starts the settings afresh; marks stay off until a format line turns them
    // on.
    marked_ = false;
    // "Log file created at: YYYY/MM/DD HH:MM:SS" and then " UTC", or the
    // offset from UTC and the zone's name (" +01:00 CET"), or nothing (an
    // older header: the local zone's rules).
    times_.SetUtc(line.size() > 4 && line.compare(line.size() - 4, 4, " UTC") == 0);
    header_offset_known_ = false;
    // "YYYY/MM/DD HH:MM:SS" has 19 characters, so a zone would start here; an offset such as "
    // +01:00" takes 7 more.
    const size_t at = kHeaderFirst.size() + 19;
    int hours, minutes;
    if (line.size() >= at + 7 && line[at] == ' ' && (line[at + 1] == '+' || line[at + 1] == '-') &&
        Digits(line, at + 2, 2, &hours) && line[at + 4] == ':' && Digits(line, at + 5, 2, &minutes) &&
        (line.size() == at + 7 || line[at + 7] == ' ') && hours <= 23 && minutes <= 59) {
      header_offset_known_ = true;
      header_offset_ = (hours * 60 + minutes) * 60 * (line[at + 1] == '-' ? -1 : 1);
    }
    return kHeader;
  }
  if (in_header_) {
    if (IsHeaderLabel(line)) {
      // Any line format but the one of before breaks were marked.
      if (StartsWith(line, kLineFormatLabel)) {
        marked_ = line.size() > kLineFormatLabel.size() &&
                  !StartsWith(line, "Log line format: mm-dd hh:mm:ss.uuuuuu pid threadid");
      }
      return kHeader;
    }
    // The first line that is no label closes the header and is itself text.
    in_header_ = false;
  }
  return kContinuation;
}

void AppendUnmarked(std::string_view line, bool continuation, std::string* text) {
  // On a record's first line a leading mark is part of the text and stays.
  if (continuation && StartsWith(line, kBreakMark)) line.remove_prefix(kBreakMark.size());
  // Breaks within the line (all but LF, which ends it); CR at the end of the
  // line is the CR of a CR LF, whose mark starts the next line.
  size_t done = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (!((c >= 0x0b && c <= 0x0d) || (c >= 0x1c && c <= 0x1e)) || i + 1 == line.size()) continue;
    // A break character with no mark behind it is kept as it is.
    if (line.compare(i + 1, kBreakMark.size(), kBreakMark) != 0) continue;
    text->append(line.data() + done, i + 1 - done);
    done = i + 1 + kBreakMark.size();
    // The loop's ++i then continues at the first byte after the mark.
    i = done - 1;
  }
  text->append(line.data() + done, line.size() - done);
}

void AppendMarked(std::string_view text, std::string* out) {
  size_t done = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!((c >= 0x0a && c <= 0x0d) || (c >= 0x1c && c <= 0x1e))) continue;
    // CR LF is one break and gets one mark, behind the LF. Split at that LF, the mark opens the
    // next line, where AppendUnmarked removes it.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    out->append(text.data() + done, i + 1 - done);
    out->append(kBreakMark);
    done = i + 1;
  }
  out->append(text.data() + done, text.size() - done);
}

std::string ProcessNameFromFileName(std::string_view name) {
  for (std::string_view type : {std::string_view("common-"), std::string_view("trace-")}) {
    // "common-my-app-YYYYMMDD-HHMMSS.log" gives "my-app": the last hyphen has only six digits
    // after it and is passed over, the one before the date fits.
    size_t at = name.find(type);
    if (at == std::string_view::npos) continue;
    size_t start = at + type.size();
    // The name ends before "-YYYYMMDD-HHMMSS"; search from the end, since a
    // process name may itself hold hyphens and digits.
    for (size_t i = name.size(); i-- > start;) {
      int v;
      if (name[i] == '-' && Digits(name, i + 1, 8, &v) && i + 9 < name.size() &&
          name[i + 9] == '-' && Digits(name, i + 10, 6, &v))
        return std::string(name.substr(start, i - start));
    }
  }
  // Neither type is followed by a date and time.
  return {};
}

}  // namespace logview
