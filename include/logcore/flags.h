// Process-wide configuration flags of the logging core.
//
// Every flag is a global FLAGS_<name> in a namespace by type (fLB bool, fLI
// int32, fLS string); a string flag is the std::string FLAGS_<name>_buf with
// the reference FLAGS_<name> bound to it. Each flag also has a one-byte
// FLAGS_no<name> placeholder that nothing reads. Defaults are overridden once
// from the environment when the library loads; afterwards the program
// assigns them directly, and a new value applies from the next message,
// file open or flush that reads it.
#ifndef LOGCORE_FLAGS_H
#define LOGCORE_FLAGS_H

#include <cstdint>
#include <string>

#include "logcore/export.h"

#define LOGCORE_DECLARE_bool(name)             \
  namespace fLB {                              \
  LOGCORE_EXPORT extern bool FLAGS_##name;     \
  LOGCORE_EXPORT extern char FLAGS_no##name;   \
  }                                            \
  using fLB::FLAGS_##name

#define LOGCORE_DECLARE_int32(name)            \
  namespace fLI {                              \
  LOGCORE_EXPORT extern int32_t FLAGS_##name;  \
  LOGCORE_EXPORT extern char FLAGS_no##name;   \
  }                                            \
  using fLI::FLAGS_##name

#define LOGCORE_DECLARE_string(name)                  \
  namespace fLS {                                     \
  LOGCORE_EXPORT extern std::string FLAGS_##name##_buf; \
  LOGCORE_EXPORT extern std::string& FLAGS_##name;    \
  LOGCORE_EXPORT extern char FLAGS_no##name;          \
  }                                                   \
  using fLS::FLAGS_##name

// Time and pid in log file names, with exclusive creation.
LOGCORE_DECLARE_bool(timestamp_in_logfile_name);
// Every message goes to standard error instead of files.
LOGCORE_DECLARE_bool(logtostderr);
// Raw lines also go to standard error after initialisation.
LOGCORE_DECLARE_bool(alsologtostderr);
// Colour on standard error when the terminal supports it.
LOGCORE_DECLARE_bool(colorlogtostderr);
// Raw lines at or above this severity reach standard error (no environment).
LOGCORE_DECLARE_int32(stderrthreshold);
LOGCORE_DECLARE_string(alsologtoemail);
// Write the line prefix.
LOGCORE_DECLARE_bool(log_prefix);
// Messages below this severity are dropped.
LOGCORE_DECLARE_int32(minloglevel);
// Writes to files of a severity above this level are flushed at once.
LOGCORE_DECLARE_int32(logbuflevel);
// Longest time, in seconds, a file stays unflushed.
LOGCORE_DECLARE_int32(logbufsecs);
LOGCORE_DECLARE_int32(logemaillevel);
// Mail command of SendEmail ("/bin/mail" when empty).
LOGCORE_DECLARE_string(logmailer);
// Permission bits of new log files.
LOGCORE_DECLARE_int32(logfile_mode);
// Directory for file objects that were given no base file name.
LOGCORE_DECLARE_string(log_dir);
// Second directory that receives links to the current log files.
LOGCORE_DECLARE_string(log_link);
// Size in MiB at which a log file rotates (values below 1 count as 1).
LOGCORE_DECLARE_int32(max_log_size);
// Total size limit in MiB of the log cleaner (0: none).
LOGCORE_DECLARE_int32(total_log_limit);
// Stop writing files after a disk-full error until the next flush time.
LOGCORE_DECLARE_bool(stop_logging_if_full_disk);
// "file:line" of the statement whose messages carry a stack trace.
LOGCORE_DECLARE_string(log_backtrace_at);
// Times in UTC instead of local time.
LOGCORE_DECLARE_bool(log_utc_time);

// Flags of the runtime utilities.
LOGCORE_DECLARE_bool(symbolize_stacktrace);
LOGCORE_DECLARE_int32(v);
LOGCORE_DECLARE_string(vmodule);

#endif  // LOGCORE_FLAGS_H
