// Putting old log files back in order: files that ended processes left
// directly in a log directory move into the date directory their name gives.
// Also the small file helpers the walk uses.
#ifndef LOGCORE_LOG_REARRANGE_H
#define LOGCORE_LOG_REARRANGE_H

#include <string>

#include "logcore/export.h"

namespace logcore {

// Moves each regular file of dir (not links, not directories) named with
// this program's prefix of log type `type` into dir/<date from its name>,
// when it was written by this process or by a process no longer running.
// Runs with core_mutex held.
LOGCORE_EXPORT void re_arrange_log_file(std::string dir, int type);

// The 8 characters that follow the type prefix in name ("" when the name
// holds neither prefix).
LOGCORE_EXPORT std::string get_date_dir_by_filename(std::string name);

// atoi of the text after the last '.' of name.
LOGCORE_EXPORT int get_pid_by_filename(std::string name);

// 1 when name holds the trace prefix (and not the common one), else 0.
LOGCORE_EXPORT int get_logtype_by_filename(std::string name);

// Renames path into dir (created with mode 0775 when missing). Failures are
// ignored.
LOGCORE_EXPORT void move_to_dir(std::string path, std::string dir);

// Whether the process table lists pid.
LOGCORE_EXPORT bool is_proc_activing(int pid);

// "trace" for 1, "common" for anything else.
LOGCORE_EXPORT std::string get_string_by_logtype(int type);

// stat succeeds and path is a directory (links followed).
LOGCORE_EXPORT bool is_dir(std::string path);
// lstat succeeds and path is a symbolic link.
LOGCORE_EXPORT bool is_link(std::string path);
// lstat succeeds and path is neither a directory nor a symbolic link.
LOGCORE_EXPORT bool is_file(std::string path);
// remove(path).
LOGCORE_EXPORT int remove_file(std::string path);

}  // namespace logcore

#endif  // LOGCORE_LOG_REARRANGE_H
