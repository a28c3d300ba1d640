// Reading flag values from the environment.
#ifndef LIBLOG_CORE_CONFIG_FLAGS_INTERNAL_H
#define LIBLOG_CORE_CONFIG_FLAGS_INTERNAL_H

#include <cstdint>
#include <string>

namespace logcore {
namespace flags_internal {

// True when var is set and empty or begins with t, T, y, Y or 1; dflt when
// unset.
bool BoolFromEnv(const char* var, bool dflt);
// var by the rule above when set, else fallback_var, else dflt.
bool BoolFromEnv(const char* var, const char* fallback_var, bool dflt);
// strtol of var truncated to 32 bits (no digits give 0); dflt when unset.
int32_t Int32FromEnv(const char* var, int32_t dflt);
// var unchanged; dflt when unset.
std::string StringFromEnv(const char* var, const char* dflt);
// LOGCORE_log_dir when set (even empty), else a non-empty VOSTEL_LOG_DIR,
// else a non-empty TEST_TMPDIR, else "".
std::string LogDirFromEnv();

// Whether the flag at this address (&FLAGS_max_log_size, ...) was given a
// value by its variable at load. Known for the flags that the file log's
// set-up assigns: timestamp_in_logfile_name, minloglevel, logbufsecs,
// max_log_size and total_log_limit.
bool GivenInEnvironment(const void* flag);

}  // namespace flags_internal
}  // namespace logcore

#endif  // LIBLOG_CORE_CONFIG_FLAGS_INTERNAL_H
