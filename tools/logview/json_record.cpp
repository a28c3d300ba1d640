/*
 * Turns a record into one line of JSON by appending to a single output string, which the digit
 * writers and the JSON library's serializer share. Format fixes the order of the members and
 * writes null where a record lacks a main field, while "ambiguous", "crash" and "continued" appear
 * only when they apply. A crash record's text is split into its signal line and frame lines, from
 * which CrashJson builds a nested object. The object naming the source file is cached, because it
 * repeats from record to record.
 */
#include "json_record.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace logview {
namespace {

using Json = nlohmann::ordered_json;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool StartsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

// Splits a crash dump (the header line excluded) into its signal line and
// the frame lines after it.
void SplitDump(std::string_view dump, std::string_view* signal_line,
               std::vector<std::string_view>* frames) {
  // Frames count only after the first signal line; without one, both outputs stay as the caller
  // passed them. The views point into dump, so its text must outlive them.
  size_t start = 0;
  bool after_signal = false;
  while (start <= dump.size()) {
    size_t nl = dump.find('\n', start);
    std::string_view line = dump.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!after_signal && IsCrashSignalLine(line)) {
      *signal_line = line;
      after_signal = true;
    } else if (after_signal && StartsWith(line, "    @ ")) {
      frames->push_back(line);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace

// Writes at most 32 characters and no terminating NUL, so the caller must use the returned length.
// With utc set the text ends in Z whatever the offset, so the offset must then be 0, as
// TimeResolver leaves it.
size_t FormatRfc3339(int64_t utc_micros, int offset_seconds, bool utc, char (&buf)[48]) {
  int64_t civil = utc_micros + static_cast<int64_t>(offset_seconds) * 1000000;
  int64_t days = civil / kMicrosPerDay;
  int64_t in_day = civil % kMicrosPerDay;
  // Division rounds towards zero, so times before 1970 need a step down: -1 gives day 0 and -1,
  // which become day -1 and 86399999999, or 1969-12-31T23:59:59.999999.
  if (in_day < 0) {
    in_day += kMicrosPerDay;
    --days;
  }
  int y, m, d;
  CivilFromDays(days, &y, &m, &d);
  int64_t seconds = in_day / 1000000;
  // Written digit by digit: this runs once per record.
  char* p = buf;
  auto digits = [&p](int64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    p += width;
  };
  // The format has room for four digits; a year outside that range is written as 0000.
  if (y < 0 || y > 9999) y = 0;
  digits(y, 4);
  *p++ = '-';
  digits(m, 2);
  *p++ = '-';
  digits(d, 2);
  *p++ = 'T';
  digits(seconds / 3600, 2);
  *p++ = ':';
  digits(seconds / 60 % 60, 2);
  *p++ = ':';
  digits(seconds % 60, 2);
  *p++ = '.';
  digits(in_day % 1000000, 6);
  if (utc) {
    *p++ = 'Z';
  } else {
    int off = std::abs(offset_seconds) / 60;
    *p++ = offset_seconds < 0 ? '-' : '+';
    digits(off / 60, 2);
    *p++ = ':';
    digits(off % 60, 2);
  }
  return static_cast<size_t>(p - buf);
}

std::string Rfc3339(int64_t utc_micros, int offset_seconds, bool utc) {
  char buf[48];
  return std::string(buf, FormatRfc3339(utc_micros, offset_seconds, utc, buf));
}

Json CrashJson(std::string_view signal_line, const std::vector<std::string_view>& frame_lines) {
  Json crash = Json::object();
  // "*** NAME (@0xADDR) received by PID ..."
  std::string_view rest = signal_line.substr(std::min<size_t>(4, signal_line.size()));
  // For "*** SIGSEGV (@0x10) received by PID 7", rest starts at SIGSEGV, open is 7 and close 14,
  // so the address is the 4 characters from 10: "0x10".
  size_t open = rest.find(" (@");
  size_t close = open == std::string_view::npos ? open : rest.find(')', open);
  if (open != std::string_view::npos && close != std::string_view::npos) {
    crash["signal"] = std::string(rest.substr(0, open));
    crash["address"] = std::string(rest.substr(open + 3, close - open - 3));
  } else {
    crash["signal"] = nullptr;
    crash["address"] = nullptr;
  }
  Json frames = Json::array();
  for (std::string_view line : frame_lines) {
    // "    @ " + address right-aligned in 18 + " " + symbol
    std::string_view body = Trim(line);
    if (StartsWith(body, "@")) body = Trim(body.substr(1));
    // Only the first blank separates, so a symbol with blanks in it stays whole. Without a blank
    // the whole body is the address and the symbol is empty.
    size_t blank = body.find(' ');
    Json frame = Json::object();
    frame["address"] = std::string(body.substr(0, blank));
    frame["symbol"] =
        blank == std::string_view::npos ? std::string() : std::string(body.substr(blank + 1));
    frames.push_back(std::move(frame));
  }
  crash["frames"] = std::move(frames);
  return crash;
}

// The serializer holds on to the string object out_, not to its contents, so these may be swapped
// or replaced between writes. string_ starts as a JSON string because String takes a reference to
// the text inside it.
JsonRecordWriter::JsonRecordWriter()
    : serializer_(nlohmann::detail::output_adapter<char, std::string>(out_), ' ',
                  Json::error_handler_t::replace),
      string_(std::string()) {}

void JsonRecordWriter::Key(const char* key) {
  // Keys are constants that need no escaping.
  if (out_.back() != '{') out_.push_back(',');
  out_.push_back('"');
  out_.append(key);
  out_.append("\":");
}

void JsonRecordWriter::String(std::string_view text) {
  string_.get_ref<std::string&>().assign(text.data(), text.size());
  // Not pretty-printed, and newlines are escaped, so a record of many lines stays on one; valid
  // non-ASCII text is left as it is.
  serializer_.dump(string_, false, false, 0);
}

void JsonRecordWriter::Number(int64_t value) {
  char buf[24];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void JsonRecordWriter::Source(const SourceRef& source) {
  // Every record of a file names it alike: escape it once per file (a
  // followed file that moves is named anew).
  CachedSource& cached = sources_[&source];
  if (cached.json.empty() || source.path != cached.path || source.entry != cached.entry) {
    cached.path = source.path;
    cached.entry = source.entry;
    // The serializer can write only to out_, so the half-built record is set aside while the
    // object is built there and moved to the cache, and is then put back.
    std::string saved;
    saved.swap(out_);
    out_.assign("{\"file\":");
    if (source.kind == SourceRef::kZipEntry) {
      String(source.entry);
      out_.append(",\"archive\":");
      String(source.path);
    } else {
      String(source.path);
    }
    out_.push_back('}');
    cached.json.swap(out_);
    out_.swap(saved);
  }
  out_.append(cached.json);
}

const std::string& JsonRecordWriter::Format(const SourceRef& source, const Record& record) {
  const LineMeta& meta = record.meta;
  bool timed = meta.time != kNoTime;
  // Only a timed record's first part holds the line that the tag and message positions refer to.
  bool whole = !record.continued && timed;
  out_.assign("{");
  Key("time");
  if (timed) {
    // Digits and signs only: nothing to escape.
    char buf[48];
    out_.push_back('"');
    out_.append(buf, FormatRfc3339(meta.time, meta.utc_offset, meta.utc, buf));
    out_.push_back('"');
  } else {
    out_.append("null");
  }
  if (meta.ambiguous) {
    Key("ambiguous");
    out_.append("true");
  }
  Key("level");
  if (meta.severity >= 0) {
    out_.push_back('"');
    out_.append(SeverityWord(meta.severity));  // a word of capitals
    out_.push_back('"');
  } else {
    out_.append("null");
  }
  Key("pid");
  if (timed && meta.pid >= 0) Number(meta.pid);
  else out_.append("null");
  Key("tid");
  if (timed && meta.tid >= 0) Number(meta.tid);
  else out_.append("null");
  Key("tag");
  if (whole && meta.tag_len > 0) String(record.tag());
  else out_.append("null");
  Key("mark");
  if (whole && meta.mark != 0) String(std::string_view(&meta.mark, 1));
  else out_.append("null");
  std::string_view text = record.text;
  Key("message");
  if (meta.crash && whole) {
    size_t nl = text.find('\n');
    std::string_view dump = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    String(dump);
    std::string_view signal_line;
    std::vector<std::string_view> frames;
    SplitDump(dump, &signal_line, &frames);
    Key("crash");
    serializer_.dump(CrashJson(signal_line, frames), false, false, 0);
  } else {
    String(whole ? text.substr(std::min(meta.message_pos, text.size())) : text);
  }
  if (record.continued) {
    Key("continued");
    out_.append("true");
  }
  Key("source");
  Source(source);
  out_.append("}\n");
  return out_;
}

}  // namespace logview
