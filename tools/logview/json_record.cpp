#include "json_record.h"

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

std::string Rfc3339(int64_t utc_micros, int offset_seconds, bool utc) {
  int64_t civil = utc_micros + static_cast<int64_t>(offset_seconds) * 1000000;
  int64_t days = civil / kMicrosPerDay;
  int64_t in_day = civil % kMicrosPerDay;
  if (in_day < 0) {
    in_day += kMicrosPerDay;
    --days;
  }
  int y, m, d;
  CivilFromDays(days, &y, &m, &d);
  int64_t seconds = in_day / 1000000;
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06d", y, m, d,
                        static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                        static_cast<int>(seconds % 60), static_cast<int>(in_day % 1000000));
  if (utc) {
    std::snprintf(buf + n, sizeof buf - n, "Z");
  } else {
    int off = std::abs(offset_seconds) / 60;
    std::snprintf(buf + n, sizeof buf - n, "%c%02d:%02d", offset_seconds < 0 ? '-' : '+', off / 60,
                  off % 60);
  }
  return buf;
}

Json CrashJson(std::string_view signal_line, const std::vector<std::string_view>& frame_lines) {
  Json crash = Json::object();
  // "*** NAME (@0xADDR) received by PID ..."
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
  for (std::string_view line : frame_lines) {
    // "    @ " + address right-aligned in 18 + " " + symbol
    std::string_view body = Trim(line);
    if (StartsWith(body, "@")) body = Trim(body.substr(1));
    size_t blank = body.find(' ');
    Json frame = Json::object();
    frame["address"] = std::string(body.substr(0, blank));
    frame["symbol"] = blank == std::string_view::npos ? std::string() : std::string(body.substr(blank + 1));
    frames.push_back(std::move(frame));
  }
  crash["frames"] = std::move(frames);
  return crash;
}

void AppendJsonRecord(const SourceRef& source, const Record& record, std::string* out) {
  const LineMeta& meta = record.meta;
  bool timed = meta.time != kNoTime;
  Json j = Json::object();
  j["time"] = timed ? Json(Rfc3339(meta.time, meta.utc_offset, meta.utc)) : Json(nullptr);
  if (meta.ambiguous) j["ambiguous"] = true;
  j["level"] = meta.severity >= 0 ? Json(SeverityWord(meta.severity)) : Json(nullptr);
  j["pid"] = timed && meta.pid >= 0 ? Json(meta.pid) : Json(nullptr);
  j["tid"] = timed && meta.tid >= 0 ? Json(meta.tid) : Json(nullptr);
  bool whole = !record.continued && timed;
  j["tag"] = whole && meta.tag_len > 0 ? Json(std::string(record.tag())) : Json(nullptr);
  j["mark"] = whole && meta.mark != 0 ? Json(std::string(1, meta.mark)) : Json(nullptr);
  std::string_view text = record.text;
  if (meta.crash && whole) {
    size_t nl = text.find('\n');
    std::string_view dump = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    j["message"] = std::string(dump);
    std::string_view signal_line;
    std::vector<std::string_view> frames;
    SplitDump(dump, &signal_line, &frames);
    j["crash"] = CrashJson(signal_line, frames);
  } else {
    j["message"] = std::string(whole ? text.substr(std::min(meta.message_pos, text.size())) : text);
  }
  if (record.continued) j["continued"] = true;
  Json src = Json::object();
  if (source.kind == SourceRef::kZipEntry) {
    src["file"] = source.entry;
    src["archive"] = source.path;
  } else {
    src["file"] = source.path;
  }
  j["source"] = std::move(src);
  out->append(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace logview
