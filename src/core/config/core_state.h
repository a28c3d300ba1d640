// Load-time state of the logging core.
//
// The core's process-wide objects are built in a fixed order of stages, not
// in whatever order the linker happens to put translation units: an object
// with a non-trivial constructor is defined with LOGCORE_LOAD_STAGE(stage),
// and the compiler runs lower stages first (and destroys in reverse at
// unload). Within one stage, keep the objects in one file, in order.
// Objects that are constant-initialised (ints, bools, pointers, Mutex) need
// no stage: they hold their value before any constructor runs.
//
// Code that runs at load time outside these stages must not touch core
// state; use construct-on-first-use there instead.
#ifndef LIBLOG_CORE_CONFIG_CORE_STATE_H
#define LIBLOG_CORE_CONFIG_CORE_STATE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#define LOGCORE_LOAD_STAGE(stage) __attribute__((init_priority(stage)))

// File-name prefixes of the two log types and the cached process name.
#define LOGCORE_STAGE_NAMES 1100
// Flag storage, then the flags read from the environment.
#define LOGCORE_STAGE_FLAG_STORAGE 1200
#define LOGCORE_STAGE_FLAGS 1210
// Destination table state: addresses_, hostname_, the colour rule, the
// application fingerprint.
#define LOGCORE_STAGE_DESTINATIONS 1300
// The message pipeline's fatal records and crash record.
#define LOGCORE_STAGE_MESSAGES 1400
// Runtime utilities (main pid, user name), then verbose logging.
#define LOGCORE_STAGE_UTILITIES 1500
#define LOGCORE_STAGE_VLOG 1600

namespace logcore {

// "common-<process name>-" and "trace-<process name>-", set by SetBasename
// and read by the re-arrangement walk; both empty until the first
// SetBasename. Touched only under core_mutex.
extern std::string gCommonFilePrefix;
extern std::string gTraceFilePrefix;

// The process's short command name as last asked of the system;
// "unknown" until then.
extern std::string gProcessName;

// Written into every new log file's header when not empty.
extern std::string gApplicationFingerprint;

// Set when a write failed for lack of space (with
// FLAGS_stop_logging_if_full_disk); shared by all file objects. Read and
// written with atomic built-ins only: lines read it without a lock.
extern bool gStopWritingForFullDisk;

// Changes whenever a slot of the destination table is filled or emptied or
// a destination's logger is replaced, and when a file object goes;
// changed under core_mutex. A line that checked the table once checks it
// again only after a change; lines read it without the lock.
extern std::atomic<uint64_t> gDestinationGeneration;

// How many sinks are registered; changed under sink_mutex_ for writing.
// Lines read it without the lock, so that the common case of no sinks
// costs no lock at all.
extern std::atomic<size_t> gRegisteredSinks;

// Drops the cached list of GetLoggingDirectories so the next call
// recomputes it (ShutdownLogging).
void ClearLoggingDirectoriesList();

// The one directory for files of destinations without a base name of
// their own, in place of FLAGS_log_dir and the temporary directories; ""
// (the default) leaves those in force. Touched only under core_mutex.
extern std::string gDefaultNamedFilesDirectory;

// Sets gDefaultNamedFilesDirectory under core_mutex; files opened from then
// on use it. A log root of the process sets it, so that no file of the
// process lands in a directory that other programs share.
void SetDefaultNamedFilesDirectory(const std::string& dir);

}  // namespace logcore

#endif  // LIBLOG_CORE_CONFIG_CORE_STATE_H
