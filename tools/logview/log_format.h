// The formats the library leaves on disk, as the viewer reads them: the line
// prefix, the header at the top of every log file, and the crash file's
// first line. Pure parsing, no I/O.
#ifndef LOGVIEW_LOG_FORMAT_H
#define LOGVIEW_LOG_FORMAT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "local_time.h"

namespace logview {

enum Severity { kInfo = 0, kWarning = 1, kError = 2, kFatal = 3, kNumSeverities = 4 };

// The word each severity carries in the line prefix.
const char* SeverityWord(int severity);
// Accepts the prefix words, "WARNING", single letters and 0 to 3, in any
// case; -1 when the text names no severity.
int ParseSeverityName(std::string_view text);

// Times are compared as microseconds of the civil (wall-clock) time the line
// carries; no time zone is applied, so lines compare as they read.
constexpr int64_t kNoTime = INT64_MIN;
int64_t CivilMicros(int year, int month, int day, int hour, int minute, int second,
                    int micros);
// Days since 1970-01-01 of a civil date, and the reverse.
int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(int64_t days, int* year, int* month, int* day);
// The days of a month of the proleptic Gregorian calendar (0 for no month),
// so that dates such as 2026-02-30 are refused instead of read as March.
int DaysInMonth(int year, int month);
// The seconds since the epoch that a file may state: from 1970 to the end
// of the year 9999, the years a four-digit date can name.
constexpr int64_t kMaxUnixSeconds = 253402300799;
// The largest process id and thread id a line may carry: a pid_t, and the
// 64-bit thread ids some systems hand out.
constexpr int64_t kMaxPid = 2147483647;
constexpr int64_t kMaxTid = INT64_MAX;
constexpr int64_t kMicrosPerDay = 86400LL * 1000000LL;
// "YYYY-MM-DD" of the day a key falls on.
std::string DayOfKey(int64_t key);

// What the viewer knows about the line that starts a record.
struct LineMeta {
  // The wall-clock time as the line reads; filters compare it.
  int64_t key = kNoTime;
  // The absolute time (microseconds since the epoch), the UTC offset in
  // force then, whether the file keeps UTC, and whether the wall-clock time
  // lay in a repeated hour; the merge orders by this time.
  int64_t time = kNoTime;
  int utc_offset = 0;
  bool utc = false;
  bool ambiguous = false;
  // The line states its offset from UTC ("...uuuuuu+hh:mm"): line_offset
  // seconds east, the instant needs no zone rules.
  bool has_offset = false;
  int line_offset = 0;
  // A mark follows each line break of the record's message in the file
  // (see kBreakMark); the record's text has them taken out.
  bool marked = false;
  int severity = -1;  // -1: not a log line (untimed text, crash file)
  int64_t pid = -1;
  int64_t tid = -1;
  // The "[tag]" after the prefix (and after a "[D] " or "[M] " mark), as an
  // offset into the line; tag_len 0 when the line has none.
  size_t tag_pos = 0;
  size_t tag_len = 0;
  char mark = 0;           // 'D' or 'M' when the line carries "[D] " or "[M] "
  size_t message_pos = 0;  // where the text after prefix, mark and tag begins
  bool crash = false;      // the first line of a crash file
  // A line written again from the recent-lines ring ("recalled " and the
  // line as it was): a record at its own time, counted apart.
  bool recalled = false;
  // Why the line is damaged (a field out of range, a date that does not
  // exist), for the one note about its file; null when it is sound.
  const char* damage = nullptr;
};

// "YYYY-MM-DD HH:MM:SS.uuuuuu+hh:mm SEV [pid:tid] text", or without the
// offset (a file in UTC, or one written before lines carried it). False
// when the line does not carry the prefix (a continuation of the line
// before it). A prefix whose pid or tid is out of range still starts a
// record, with that id unknown (-1); one whose date or time does not exist
// starts none. Either way meta->damage says so.
bool ParsePrefix(std::string_view line, LineMeta* meta);

// What the library writes after each line break inside a message (LF, VT,
// FF, CR, FS, GS, RS; CR LF is one break, the mark after the LF), so that
// no text of a message can start a line that reads as a record. The header
// says so in its line format; files of earlier releases hold no marks.
constexpr std::string_view kBreakMark = "| ";
// Appends one line of a file (without its newline) to *text with the mark
// after each break taken out. continuation: the line follows a break of
// the message, so it starts with a mark. A mark that is missing is no
// error: what is there is kept.
void AppendUnmarked(std::string_view line, bool continuation, std::string* text);
// The reverse: appends text with a mark after each break, as the file holds it.
void AppendMarked(std::string_view text, std::string* out);

// What starts a recalled line, and the first and last lines of the recent
// lines that end a crash file (each of them a log line as the file log
// writes it).
constexpr std::string_view kRecalledMark = "recalled ";
constexpr std::string_view kRecentSectionHeader = "*** Recent lines (oldest first): ***";
constexpr std::string_view kRecentSectionEnd = "*** End of recent lines ***";

// "Crash occurred at YYYYMMDD-HHMMSS !! pid: N, tid: N, size:N". The record
// it starts counts as FATAL so that severity filters keep crashes.
bool ParseCrashHeader(std::string_view line, LineMeta* meta);

// The signal line of a crash dump: "*** SIGSEGV (@0x...) received by PID ...".
bool IsCrashSignalLine(std::string_view line);
// The seconds since the epoch in a crash dump's "*** Aborted at N (unix
// time)" line; INT64_MIN when the dump holds none.
int64_t CrashUnixSeconds(std::string_view dump);

// Tells, line by line through one file, which lines start a record, which
// continue the one before, and which belong to a file header and are skipped.
// A header is recognised by its exact first line and ends at the first line
// that does not carry one of its labels; a file opened for appending may
// hold several headers, so they are recognised anywhere.
class LineClassifier {
 public:
  enum Kind { kHeader, kStart, kContinuation };
  Kind Classify(std::string_view line, LineMeta* meta);
  // The first damaged line met ("line N: why"), empty when none was, and
  // how many there were.
  std::string damage() const;
  uint64_t damaged_lines() const { return damaged_lines_; }
  // Reading starts in the middle of the file, so the next line is not the
  // one that could open a crash file.
  void StartInside() { first_line_ = false; }
  // Whether the lines read so far come with marks after their breaks: so
  // after a header whose line format says so (every header of the library
  // since it marks them).
  bool marked() const { return marked_; }

 private:
  void NoteDamage(const char* why);
  bool first_line_ = true;
  bool in_header_ = false;
  bool crash_file_ = false;
  bool in_recent_section_ = false;
  uint64_t line_number_ = 0;
  std::string damage_;
  uint64_t damaged_lines_ = 0;
  bool marked_ = false;
  // A header names the offset from UTC of the file's times; lines without
  // one of their own are read with it.
  bool header_offset_known_ = false;
  int header_offset_ = 0;
  // A header written in UTC says so; the lines after it keep UTC. Without
  // either, the local zone's rules.
  TimeResolver times_;
};

// The process name in a log file name: "<prefix>common-NAME-YYYYMMDD-HHMMSS..."
// or the same with "trace"; empty when the name has another form.
std::string ProcessNameFromFileName(std::string_view file_name);

}  // namespace logview

#endif  // LOGVIEW_LOG_FORMAT_H
