// The custom sink backend: each line goes to the delegate the host has
// installed, with its priority on the delegate's five-step scale.
#include "backends/custom_log_sink.h"

#include <atomic>
#include <string>

#include "platform/diagnostic_output.h"
#include "vostel/log_sink.h"

namespace {

std::atomic<sd::log::LogSinkDelegate*> gCustomLogSink{nullptr};

// Priority numbers to the delegate's five-step scale; everything without a
// step of its own (V, M, S, out of range) counts as the lowest.
int SinkLevel(int prio) {
  switch (prio) {
    case 5: return 1;
    case 6: return 2;
    case 7: return 3;
    case 8: return 4;
    default: return 0;
  }
}

}  // namespace

void sd::log::LogSinkDelegate::setCustomLogSink(LogSinkDelegate* sink) {
  gCustomLogSink.store(sink, std::memory_order_release);
}

int logWriteCustomLog(int /*log_id*/, int prio, const char* tag, const char* msg) {
  if (tag == nullptr) tag = "";
  if (msg == nullptr) {
    platform::PrintError("msg is null\n");
    return -1;
  }
  int level = SinkLevel(prio);
  // Read once: a concurrent setCustomLogSink never makes us call null.
  sd::log::LogSinkDelegate* sink = gCustomLogSink.load(std::memory_order_acquire);
  if (sink == nullptr) {
    platform::PrintError("gCustomLogSink is null\n");
    return 0;
  }
  const std::string message(msg);
  sink->writeLog(tag, level, message);
  return 0;
}

int logWriteVecCustomLog(int /*log_id*/, int /*prio*/, struct iovec* /*vec*/, size_t /*count*/) {
  return 0;
}

void logCloseCustomLog() {}
