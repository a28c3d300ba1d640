// The flag variables and how they are read from the environment at load.
#include "logcore/flags.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config/core_state.h"
#include "core/config/flags_internal.h"
#include "platform/diagnostic_output.h"

// Bool and int flags are constant-initialised with their defaults and hold
// them before any constructor runs; the environment is applied at the flags
// stage below.
#define LOGCORE_DEFINE_bool(name, value) \
  namespace fLB {                        \
  bool FLAGS_##name = value;             \
  char FLAGS_no##name = 0;               \
  }

#define LOGCORE_DEFINE_int32(name, value) \
  namespace fLI {                         \
  int32_t FLAGS_##name = value;           \
  char FLAGS_no##name = 0;                \
  }

#define LOGCORE_DEFINE_string(name)                                          \
  namespace fLS {                                                            \
  std::string FLAGS_##name##_buf LOGCORE_LOAD_STAGE(LOGCORE_STAGE_FLAG_STORAGE); \
  std::string& FLAGS_##name = FLAGS_##name##_buf;                            \
  char FLAGS_no##name = 0;                                                   \
  }

LOGCORE_DEFINE_bool(timestamp_in_logfile_name, true)
LOGCORE_DEFINE_bool(logtostderr, false)
LOGCORE_DEFINE_bool(alsologtostderr, false)
LOGCORE_DEFINE_bool(colorlogtostderr, false)
LOGCORE_DEFINE_int32(stderrthreshold, 2)
LOGCORE_DEFINE_string(alsologtoemail)
LOGCORE_DEFINE_bool(log_prefix, true)
LOGCORE_DEFINE_int32(minloglevel, 0)
LOGCORE_DEFINE_int32(logbuflevel, 0)
LOGCORE_DEFINE_int32(logbufsecs, 30)
LOGCORE_DEFINE_int32(logemaillevel, 999)
LOGCORE_DEFINE_string(logmailer)
LOGCORE_DEFINE_int32(logfile_mode, 0664)
LOGCORE_DEFINE_string(log_dir)
LOGCORE_DEFINE_string(log_link)
LOGCORE_DEFINE_int32(max_log_size, 1800)
LOGCORE_DEFINE_int32(total_log_limit, 0)
LOGCORE_DEFINE_bool(stop_logging_if_full_disk, false)
LOGCORE_DEFINE_string(log_backtrace_at)
LOGCORE_DEFINE_bool(log_utc_time, false)

LOGCORE_DEFINE_bool(symbolize_stacktrace, true)
LOGCORE_DEFINE_int32(v, 0)
LOGCORE_DEFINE_string(vmodule)

namespace logcore {
namespace flags_internal {

bool BoolFromEnv(const char* var, bool dflt) {
  const char* value = getenv(var);
  if (value == nullptr) return dflt;
  // An empty value means "set", as a bare --flag would.
  return value[0] == '\0' || strchr("tTyY1", value[0]) != nullptr;
}

bool BoolFromEnv(const char* var, const char* fallback_var, bool dflt) {
  if (getenv(var) != nullptr) return BoolFromEnv(var, dflt);
  return BoolFromEnv(fallback_var, dflt);
}

int32_t Int32FromEnv(const char* var, int32_t dflt) {
  const char* value = getenv(var);
  if (value == nullptr) return dflt;
  return static_cast<int32_t>(strtol(value, nullptr, 10));
}

std::string StringFromEnv(const char* var, const char* dflt) {
  const char* value = getenv(var);
  return value != nullptr ? value : dflt;
}

std::string LogDirFromEnv() {
  if (const char* value = getenv("LOGCORE_log_dir")) return value;
  for (const char* var : {"VOSTEL_LOG_DIR", "TEST_TMPDIR"}) {
    const char* value = getenv(var);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "";
}

namespace {

// The flags whose variable was set at load, by address. Written once, at
// the flags stage, before any caller can ask.
constexpr int kMaxGiven = 32;
const void* g_given[kMaxGiven];
int g_given_count = 0;

void Note(const void* flag) {
  if (g_given_count < kMaxGiven) g_given[g_given_count++] = flag;
}

void NoteGiven(const void* flag, const char* var, const char* fallback_var = nullptr) {
  if (getenv(var) != nullptr || (fallback_var != nullptr && getenv(fallback_var) != nullptr))
    Note(flag);
}

// A number given in the environment counts only when it is one, whole and
// within what the setting can hold: an empty or mistyped value would
// otherwise read as 0 (no cap at all for the total size) and win over the
// set-up's value. The others are said and left to the set-up.
void NoteGivenNumber(const void* flag, const char* var, long lowest, long highest) {
  const char* value = getenv(var);
  if (value == nullptr) return;
  char* end = nullptr;
  errno = 0;
  const long number = strtol(value, &end, 10);
  if (value[0] != '\0' && *end == '\0' && errno == 0 && number >= lowest && number <= highest) {
    Note(flag);
    return;
  }
  platform::PrintError("%s=\"%s\" ignored: not a whole number from %ld to %ld\n", var, value,
                       lowest, highest);
}

}  // namespace

bool GivenInEnvironment(const void* flag) {
  for (int i = 0; i < g_given_count; ++i) {
    if (g_given[i] == flag) return true;
  }
  return false;
}

}  // namespace flags_internal

namespace {

using namespace flags_internal;

// Applies the environment to the core's flags, in the order they are
// listed. The utilities and verbose-logging flags are read at their own
// stages.
struct CoreFlagsFromEnvironment {
  CoreFlagsFromEnvironment() {
    FLAGS_timestamp_in_logfile_name = BoolFromEnv(
        "LOGCORE_timestamp_in_logfile_name", "VOSTEL_TIMESTAMP_IN_LOGFILE_NAME", true);
    FLAGS_logtostderr = BoolFromEnv("LOGCORE_logtostderr", "VOSTEL_LOGTOSTDERR", false);
    FLAGS_alsologtostderr =
        BoolFromEnv("LOGCORE_alsologtostderr", "VOSTEL_ALSOLOGTOSTDERR", false);
    FLAGS_colorlogtostderr = BoolFromEnv("LOGCORE_colorlogtostderr", false);
    FLAGS_alsologtoemail = StringFromEnv("LOGCORE_alsologtoemail", "");
    FLAGS_log_prefix = BoolFromEnv("LOGCORE_log_prefix", true);
    FLAGS_minloglevel = Int32FromEnv("LOGCORE_minloglevel", 0);
    FLAGS_logbuflevel = Int32FromEnv("LOGCORE_logbuflevel", 0);
    FLAGS_logbufsecs = Int32FromEnv("LOGCORE_logbufsecs", 30);
    FLAGS_logemaillevel = Int32FromEnv("LOGCORE_logemaillevel", 999);
    FLAGS_logmailer = StringFromEnv("LOGCORE_logmailer", "");
    FLAGS_logfile_mode = Int32FromEnv("LOGCORE_logfile_mode", 0664);
    FLAGS_log_dir = LogDirFromEnv();
    FLAGS_log_link = StringFromEnv("LOGCORE_log_link", "");
    FLAGS_max_log_size = Int32FromEnv("LOGCORE_max_log_size", 1800);
    FLAGS_total_log_limit = Int32FromEnv("LOGCORE_total_log_limit", 0);
    FLAGS_stop_logging_if_full_disk = BoolFromEnv("LOGCORE_stop_logging_if_full_disk", false);
    FLAGS_log_backtrace_at = StringFromEnv("LOGCORE_log_backtrace_at", "");
    FLAGS_log_utc_time = BoolFromEnv("LOGCORE_log_utc_time", false);

    // The values the file log's set-up would assign instead: a variable
    // that is set wins over them.
    NoteGiven(&FLAGS_timestamp_in_logfile_name, "LOGCORE_timestamp_in_logfile_name",
              "VOSTEL_TIMESTAMP_IN_LOGFILE_NAME");
    NoteGivenNumber(&FLAGS_minloglevel, "LOGCORE_minloglevel", 0, 3);
    NoteGivenNumber(&FLAGS_logbufsecs, "LOGCORE_logbufsecs", 0, INT32_MAX);
    // The file object counts a file's length in 32 bits.
    NoteGivenNumber(&FLAGS_max_log_size, "LOGCORE_max_log_size", 1, 4095);
    NoteGivenNumber(&FLAGS_total_log_limit, "LOGCORE_total_log_limit", 0, INT32_MAX);
  }
};

CoreFlagsFromEnvironment core_flags_from_environment LOGCORE_LOAD_STAGE(LOGCORE_STAGE_FLAGS);

}  // namespace
}  // namespace logcore
