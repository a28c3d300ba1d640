// The viewer's line reader on arbitrary bytes read in pieces of any size:
// records come out of it without a throw, their fields in range, and both
// outputs stay safe for a terminal and one JSON object per line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "logview_fuzz_support.h"
#include "printer.h"
#include "record_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  logviewfuzz::MemorySource source(bytes, 1 + data[0] * 31u);
  logview::RecordReader reader(&source);
  logview::SourceRef ref;
  ref.path = ref.display = "/fuzz/common-a-20250305-100000.1.log";
  logview::StringOutput text_out, json_out;
  logview::PrintOptions text_options, json_options;
  json_options.format = logview::OutputFormat::kJson;
  logview::Printer text(&text_out, text_options), json(&json_out, json_options);
  while (const logview::Record* r = reader.Next()) {
    const logview::LineMeta& m = r->meta;
    if (m.key != logview::kNoTime && (m.severity < 0 || m.severity > 3)) abort();
    if (m.pid > logview::kMaxPid || m.pid < -1 || m.tid < -1) abort();
    if (m.tag_pos + m.tag_len > r->text.size() && !r->continued) abort();
    text.PrintRecord(ref, *r);
    json.PrintRecord(ref, *r);
  }
  (void)reader.damage();
  logviewfuzz::CheckTerminalSafe(text_out.text());
  logviewfuzz::CheckJsonLines(json_out.text());
  return 0;
}
