// One record as a JSON object, for machine readers (JSON Lines output).
#ifndef LOGVIEW_JSON_RECORD_H
#define LOGVIEW_JSON_RECORD_H

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "discovery.h"
#include "record_reader.h"

namespace logview {

// Appends the record's object, without a newline. Text that is not valid
// UTF-8 has its bad bytes replaced by U+FFFD.
void AppendJsonRecord(const SourceRef& source, const Record& record, std::string* out);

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
