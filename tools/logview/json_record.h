// One record as a JSON object, for machine readers (JSON Lines output).
#ifndef LOGVIEW_JSON_RECORD_H
#define LOGVIEW_JSON_RECORD_H

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery.h"
#include "record_reader.h"

namespace logview {

// Writes records as JSON objects, one per line. Strings go through the JSON
// library's serializer, kept across records (with the buffers it writes
// into) so a record costs no allocation in the common case. Text that is not
// valid UTF-8 has its bad bytes replaced by U+FFFD.
class JsonRecordWriter {
 public:
  JsonRecordWriter();
  // The record's object and a newline; valid until the next call.
  const std::string& Format(const SourceRef& source, const Record& record);

 private:
  using Json = nlohmann::ordered_json;
  void Key(const char* key);
  void String(std::string_view text);
  void Number(int64_t value);
  void Source(const SourceRef& source);
  std::string out_;
  nlohmann::detail::serializer<Json> serializer_;
  Json string_;  // reused for every string written
  // The "source" object of each file written so far.
  struct CachedSource {
    std::string path, entry, json;
  };
  std::unordered_map<const SourceRef*, CachedSource> sources_;
};

// The "crash" member of a crash file's record, from the dump's signal line
// ("*** SIGSEGV (@0x10) received by PID ...") and its frame lines
// ("    @     0x5566aa01 main"): the signal, the faulting address and the
// frames, innermost first. Frames that a symboliser resolved afterwards can
// be handed in in the same form.
nlohmann::ordered_json CrashJson(std::string_view signal_line,
                                 const std::vector<std::string_view>& frame_lines);

// "2025-10-26T02:30:00.000417+02:00", or with "Z" for a file kept in UTC.
std::string Rfc3339(int64_t utc_micros, int offset_seconds, bool utc);

}  // namespace logview

#endif  // LOGVIEW_JSON_RECORD_H
