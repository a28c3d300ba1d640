// One record as a JSON object, for machine readers (JSON Lines output).
#ifndef LOGVIEW_JSON_RECORD_H
#define LOGVIEW_JSON_RECORD_H

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "crash_symbolize.h"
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
  // crash: a crash record's frames resolved; without it the frames carry
  // only what the dump recorded.
  const std::string& Format(const SourceRef& source, const Record& record,
                            const ResolvedCrash* crash = nullptr);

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

// The "crash" member of a crash file's record: the signal and faulting
// address of its signal line ("*** SIGSEGV (@0x10) received by PID ...")
// and its stack frames, innermost first, one object for every function at
// a frame's address (an inlined function, then what it was inlined into).
nlohmann::ordered_json CrashJson(const ResolvedCrash& crash);

// "2025-10-26T02:30:00.000417+02:00", or with "Z" for a file kept in UTC.
std::string Rfc3339(int64_t utc_micros, int offset_seconds, bool utc);

}  // namespace logview

#endif  // LOGVIEW_JSON_RECORD_H
