// The logging core's process-wide objects, defined in the order they are
// built at load (see core_state.h for the stages). Plain values here are
// constant-initialised; only the strings and the colour rule run code.
#include "core/config/core_state.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "logcore/log_destination.h"
#include "logcore/mutex.h"

namespace logcore {

// Stage: names.
std::string gCommonFilePrefix LOGCORE_LOAD_STAGE(LOGCORE_STAGE_NAMES);
std::string gTraceFilePrefix LOGCORE_LOAD_STAGE(LOGCORE_STAGE_NAMES);
std::string gProcessName LOGCORE_LOAD_STAGE(LOGCORE_STAGE_NAMES) = "unknown";

// (The flags are built at their stages in flags.cpp.)

Mutex core_mutex;

// Stage: destinations.
LogDestination* LogDestination::log_destinations_[NUM_SEVERITIES][NUM_LOG_TYPES] = {};
uint64_t gDestinationGeneration = 1;
LogSeverity LogDestination::email_logging_severity_ = 99999;
std::string LogDestination::addresses_ LOGCORE_LOAD_STAGE(LOGCORE_STAGE_DESTINATIONS);
std::string LogDestination::hostname_ LOGCORE_LOAD_STAGE(LOGCORE_STAGE_DESTINATIONS);
std::vector<LogSink*>* LogDestination::sinks_ = nullptr;
Mutex LogDestination::sink_mutex_;
std::atomic<size_t> gRegisteredSinks{0};
bool LogDestination::terminal_supports_color_ = false;
std::string gApplicationFingerprint LOGCORE_LOAD_STAGE(LOGCORE_STAGE_DESTINATIONS);
std::string gDefaultNamedFilesDirectory LOGCORE_LOAD_STAGE(LOGCORE_STAGE_DESTINATIONS);
bool gStopWritingForFullDisk = false;

namespace {

bool TerminalSupportsColor() {
  const char* term = getenv("TERM");
  if (term == nullptr || term[0] == '\0') return false;
  static const char* const kColorTerms[] = {
      "xterm",  "xterm-color",     "xterm-256color",   "screen-256color", "konsole",
      "konsole-16color", "konsole-256color", "screen", "linux",           "cygwin",
  };
  for (const char* candidate : kColorTerms) {
    if (strcmp(term, candidate) == 0) return true;
  }
  return false;
}

struct ColorRule {
  ColorRule() { LogDestination::terminal_supports_color_ = TerminalSupportsColor(); }
};
ColorRule color_rule LOGCORE_LOAD_STAGE(LOGCORE_STAGE_DESTINATIONS);

}  // namespace
}  // namespace logcore
