/*
 * Builds one line of JSON text per log record in a buffer that is kept and reused. Format opens
 * the object and the member writers append to the same out_, each value straight after its key, so
 * the order of the calls is the order of the output. A crash record also gets a tree of its
 * signal, frames and recent lines, built as JSON values and dumped into that buffer by the shared
 * serializer. The finished line goes through one last pass that escapes terminal controls.
 */
#include "json_record.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace logview {
namespace {

using Json = nlohmann::ordered_json;

std::string HexText(uint64_t v) {
  // The longest result is "0x", 16 digits and the closing NUL, 19 bytes in all.
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// A terminal takes DEL and the C1 controls (U+0080 to U+009F) for commands
// too, and the serializer writes them as they are: written as escapes,
// they read back the same.
void EscapeTerminalControls(std::string* out) {
  // Looks for the first byte to escape before copying anything, so a line without one costs a scan
  // and no allocation. In UTF-8 a C1 control is 0xc2 followed by 0x80 to 0x9f.
  size_t i = 0;
  for (; i < out->size(); ++i) {
    unsigned char c = static_cast<unsigned char>((*out)[i]);
    if (c == 0x7f || (c == 0xc2 && i + 1 < out->size() &&
                      static_cast<unsigned char>((*out)[i + 1]) >= 0x80 &&
                      static_cast<unsigned char>((*out)[i + 1]) <= 0x9f))
      break;
  }
  if (i == out->size()) return;
  static const char kHex[] = "0123456789abcdef";
  std::string escaped(*out, 0, i);
  for (; i < out->size(); ++i) {
    unsigned char c = static_cast<unsigned char>((*out)[i]);
    unsigned code = c;
    if (c == 0xc2 && i + 1 < out->size() && static_cast<unsigned char>((*out)[i + 1]) >= 0x80 &&
        static_cast<unsigned char>((*out)[i + 1]) <= 0x9f)
      code = static_cast<unsigned char>((*out)[++i]);
    else if (c != 0x7f) {
      escaped.push_back(static_cast<char>(c));
      continue;
    }
    char esc[6] = {'\\', 'u', '0', '0', kHex[code >> 4], kHex[code & 15]};
    escaped.append(esc, 6);
  }
  out->swap(escaped);
}

}  // namespace

// Returns the length written and adds no NUL; the longest form takes 32 characters. The offset is
// added even when utc is set, so a caller that wants "Z" must pass 0.
size_t FormatRfc3339(int64_t utc_micros, int offset_seconds, bool utc, char (&buf)[48]) {
  int64_t civil = utc_micros + static_cast<int64_t>(offset_seconds) * 1000000;
  int64_t days = civil / kMicrosPerDay;
  int64_t in_day = civil % kMicrosPerDay;
  // Division rounds toward zero, so a time before 1970 needs its day moved back: civil -1 gives
  // day 0 and in_day -1, which become day -1 and 86399999999, the last microsecond of 1969.
  if (in_day < 0) {
    in_day += kMicrosPerDay;
    --days;
  }
  int y, m, d;
  CivilFromDays(days, &y, &m, &d);
  int64_t seconds = in_day / 1000000;
  // Written digit by digit: this runs once per record.
  char* p = buf;
  // Fills the places from the right with leading zeros. v must not be negative, and digits beyond
  // width are dropped.
  auto digits = [&p](int64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    p += width;
  };
  // A year that does not fit the four places is written as 0000.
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
    // The sign is written apart from the magnitude: -12600 seconds are 210 minutes, written
    // "-03:30".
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

namespace {

// The recent lines of a crash as records with the usual fields: a line
// that carries the prefix starts one, a line after a break of its message
// (with the break mark) continues it.
Json RecentJson(const std::vector<std::string>& lines) {
  Json records = Json::array();
  LineClassifier classifier;
  classifier.StartInside();
  LineMeta meta;
  std::string text;
  auto finish = [&]() {
    // Empty text means that no record is open, so lines before the first prefixed one are dropped.
    if (text.empty()) return;
    Json o = Json::object();
    o["time"] = meta.time != kNoTime ? Json(Rfc3339(meta.time, meta.utc_offset, meta.utc))
                                     : Json(nullptr);
    o["level"] = meta.severity >= 0 ? Json(SeverityWord(meta.severity)) : Json(nullptr);
    o["pid"] = meta.pid >= 0 ? Json(meta.pid) : Json(nullptr);
    o["tid"] = meta.tid >= 0 ? Json(meta.tid) : Json(nullptr);
    o["tag"] = meta.tag_len > 0 ? Json(text.substr(meta.tag_pos, meta.tag_len)) : Json(nullptr);
    o["mark"] = meta.mark != 0 ? Json(std::string(1, meta.mark)) : Json(nullptr);
    o["message"] = text.substr(std::min(meta.message_pos, text.size()));
    records.push_back(std::move(o));
    text.clear();
  };
  for (const std::string& line : lines) {
    LineMeta next;
    if (classifier.Classify(line, &next) == LineClassifier::kStart) {
      finish();
      meta = next;
      // Kept with its prefix, because tag_pos and message_pos index into this line when finish
      // cuts out the tag and the message.
      text = line;
    } else if (!text.empty()) {
      text.push_back('\n');
      AppendUnmarked(line, true, &text);
    }
  }
  // No further start line comes to close the last record.
  finish();
  return records;
}

}  // namespace

Json CrashJson(const ResolvedCrash& resolved) {
  Json crash = Json::object();
  // "*** NAME (@0xADDR) received by PID ..."
  std::string_view signal_line = resolved.report.signal_line;
  // The min keeps substr from throwing on a line shorter than the "*** " it skips. For "***
  // SIGSEGV (@0x10) received", open is 7 and close is 14, so the address is the 4 characters from
  // 10, "0x10".
  std::string_view rest = signal_line.substr(std::min<size_t>(4, signal_line.size()));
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
  const std::vector<CrashFrame>& recorded = resolved.report.frames;
  for (size_t i = 0; i < recorded.size(); ++i) {
    static const ResolvedFrame kNone;
    // There may be fewer resolved frames than recorded ones, or none; a frame without a
    // counterpart keeps its recorded address and symbol and has no function.
    const ResolvedFrame& r = i < resolved.frames.size() ? resolved.frames[i] : kNone;
    bool known_module = !r.module.empty();
    auto frame = [&](const FrameFunction* f) {
      Json o = Json::object();
      o["address"] = HexText(recorded[i].address);
      o["symbol"] = recorded[i].recorded_symbol;
      bool named = f != nullptr && r.status == ResolvedFrame::kResolved;
      o["function"] = named ? Json(f->function) : Json(nullptr);
      o["file"] = named && !f->file.empty() ? Json(f->file) : Json(nullptr);
      // A line number says nothing without its file, so the two are null together.
      o["line"] = named && !f->file.empty() ? Json(f->line) : Json(nullptr);
      o["module"] = known_module ? Json(r.module) : Json(nullptr);
      o["offset"] = known_module ? Json(HexText(r.offset)) : Json(nullptr);
      o["build_id"] = r.build_id.empty() ? Json(nullptr) : Json(r.build_id);
      o["inlined"] = named && f->inlined;
      o["note"] = r.note.empty() ? Json(nullptr) : Json(r.note);
      frames.push_back(std::move(o));
    };
    // Functions that share an address repeat it, one object each. Every recorded frame gives at
    // least one object.
    if (r.status == ResolvedFrame::kResolved && !r.functions.empty()) {
      for (const FrameFunction& f : r.functions) frame(&f);
    } else {
      frame(nullptr);
    }
  }
  crash["frames"] = std::move(frames);
  // Only a dump that has the section gets the member: files without it
  // read as before.
  if (resolved.report.has_recent_section) crash["recent"] = RecentJson(resolved.report.recent_lines);
  return crash;
}

// The adapter refers to out_ itself, so out_ has to be declared before serializer_, and swapping
// its contents does not detach the serializer. string_ starts as a JSON string because get_ref
// throws on any other type.
JsonRecordWriter::JsonRecordWriter()
    : serializer_(nlohmann::detail::output_adapter<char, std::string>(out_), ' ',
                  Json::error_handler_t::replace),
      string_(std::string()) {}

// out_ must not be empty here. A key right after '{' is the first of its object and takes no
// comma.
void JsonRecordWriter::Key(const char* key) {
  // Keys are constants that need no escaping.
  if (out_.back() != '{') out_.push_back(',');
  out_.push_back('"');
  out_.append(key);
  out_.append("\":");
}

void JsonRecordWriter::String(std::string_view text) {
  // Assigning in place reuses the capacity of string_. The dump leaves non-ASCII text as UTF-8,
  // which is why Format still has to escape controls at the end.
  string_.get_ref<std::string&>().assign(text.data(), text.size());
  serializer_.dump(string_, false, false, 0);
}

void JsonRecordWriter::Number(int64_t value) {
  // The longest int64_t takes 20 characters with its sign.
  char buf[24];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void JsonRecordWriter::Source(const SourceRef& source) {
  // Every record of a file names it alike: escape it once per file (a
  // followed file that moves is named anew).
  CachedSource& cached = sources_[&source];
  // The cache goes by the address of the SourceRef, whose contents can change in place, so the
  // names are compared too.
  if (cached.json.empty() || source.path != cached.path || source.entry != cached.entry) {
    cached.path = source.path;
    cached.entry = source.entry;
    // String writes only to out_, so the line begun so far is set aside while the object is built
    // there, and then swapped back.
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

const std::string& JsonRecordWriter::Format(const SourceRef& source, const Record& record,
                                            const ResolvedCrash* crash) {
  const LineMeta& meta = record.meta;
  bool timed = meta.time != kNoTime;
  // The tag and message positions hold only for text that begins with the record's first line;
  // otherwise the whole text is the message.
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
    // The first line of a crash record is its header, whose time and ids are already members, so
    // the message is what follows it, or empty.
    size_t nl = text.find('\n');
    std::string_view dump = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    String(dump);
    Key("crash");
    if (crash != nullptr) {
      serializer_.dump(CrashJson(*crash), false, false, 0);
    } else {
      ResolvedCrash recorded;
      ParseCrashReport(text, &recorded.report);
      serializer_.dump(CrashJson(recorded), false, false, 0);
    }
  } else {
    String(whole ? text.substr(std::min(meta.message_pos, text.size())) : text);
  }
  if (meta.recalled) {
    Key("recalled");
    out_.append("true");
  }
  if (record.continued) {
    Key("continued");
    out_.append("true");
  }
  Key("source");
  Source(source);
  out_.append("}\n");
  // Runs last so that it covers the strings, the crash tree and the cached source alike; the cache
  // keeps the unescaped form.
  EscapeTerminalControls(&out_);
  return out_;
}

}  // namespace logview
