// The logging core's process-wide objects, defined in the order they are
// built at load (see core_state.h for the stages). Plain values here are
// constant-initialised; only the strings and the colour rule run code.
#include "core/config/core_state.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "logcore/logger.h"
#include "logcore/log_severity.h"
#include "logcore/mutex.h"

namespace logcore {

// Stage: names.
std::string gCommonFilePrefix LOGCORE_LOAD_STAGE(LOGCORE_STAGE_NAMES);
std::string gTraceFilePrefix LOGCORE_LOAD_STAGE(LOGCORE_STAGE_NAMES);
std::string gProcessName LOGCORE_LOAD_STAGE(LOGCORE_STAGE_NAMES) = "unknown";

// (The flags are built at their stages in flags.cpp.)

Mutex core_mutex;

// The file logger interface's one out-of-line member, so its type
// information is emitted here, in the layer that declares it.
base::Logger::~Logger() = default;

// Stage: destinations (the destination table's own members are defined
// with it, in core/message/log_config.cpp).
std::atomic<uint64_t> gDestinationGeneration{1};
std::atomic<size_t> gRegisteredSinks{0};
std::string gApplicationFingerprint LOGCORE_LOAD_STAGE(LOGCORE_STAGE_DESTINATIONS);
std::string gDefaultNamedFilesDirectory LOGCORE_LOAD_STAGE(LOGCORE_STAGE_DESTINATIONS);
bool gStopWritingForFullDisk = false;

}  // namespace logcore
