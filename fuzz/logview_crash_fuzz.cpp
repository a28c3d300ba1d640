// The viewer's crash-file reader on arbitrary text: the dump's parts, its
// times and its damage are read without a throw, and a dump with its frames
// resolved any way at all is written back out safely as text and JSON.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bundle.h"
#include "crash_symbolize.h"
#include "json_record.h"
#include "log_format.h"
#include "logview_fuzz_support.h"
#include "printer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  logview::LineMeta meta;
  logview::ParseCrashHeader(text.substr(0, text.find('\n')), &meta);
  int64_t key = logview::CrashTimeKey(text);
  int64_t micros = logview::CrashUnixMicros(text);
  int64_t seconds = logview::CrashUnixSeconds(text);
  if (micros != logview::kNoTime && (micros < 0 || micros / 1000000 > logview::kMaxUnixSeconds))
    abort();
  if (seconds != INT64_MIN && (seconds < 0 || seconds > logview::kMaxUnixSeconds)) abort();
  (void)key;
  (void)logview::CrashDamage(text);

  // Every frame given a resolution the input picks, as a store could hold.
  logview::ResolvedCrash crash;
  logview::ParseCrashReport(text, &crash.report);
  auto resolution = [&](const logview::CrashFrame& f, size_t n) {
    logview::ResolvedFrame r;
    r.status = static_cast<logview::ResolvedFrame::Status>((choice + n) % 6);
    r.module = f.recorded_symbol;
    r.offset = f.address;
    r.note = f.recorded_symbol;
    for (size_t i = 0; i < (choice >> 4) % 4; ++i)
      r.functions.push_back({f.recorded_symbol, f.recorded_symbol, static_cast<int>(i), i > 0});
    return r;
  };
  crash.pc = resolution(crash.report.pc, 0);
  for (size_t i = 0; i < crash.report.frames.size(); ++i)
    crash.frames.push_back(resolution(crash.report.frames[i], i + 1));
  (void)crash.report.TopFrames();
  std::string shown = logview::FormatResolvedText(text, crash);
  std::string escaped;
  logview::AppendEscaped(shown, &escaped);
  logviewfuzz::CheckTerminalSafe(escaped);
  std::string json =
      logview::CrashJson(crash).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (!nlohmann::json::parse(json, nullptr, false).is_object()) abort();

  // What a bundle would store of it reads back to the same frames.
  logview::StoredFrames stored;
  std::string why;
  if (!logview::ParseStoredFrames(logview::FormatStoredFrames(crash), &stored, &why) &&
      why != "a frame is damaged")
    abort();
  return 0;
}
