// Re-arrangement of old log files: files of this program that lie directly
// in a log directory move into the date directory their name gives, once
// the process that wrote them has ended.
#include "logcore/log_rearrange.h"

#include "housekeeping/log_rearrange_internal.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "core/config/core_state.h"
#include "housekeeping/housekeeping_thread.h"
#include "housekeeping/retention.h"
#include "logcore/utilities.h"
#include "platform/directory.h"
#include "platform/file_ops.h"
#include "platform/platform.h"

namespace logcore {
namespace {

// The prefix that names files of the log type of name (see
// get_logtype_by_filename).
const std::string& PrefixFor(const std::string& name, const FilePrefixes& prefixes) {
  if (prefixes.common.empty() || name.find(prefixes.common) != std::string::npos) {
    return prefixes.common;
  }
  return prefixes.trace;
}

int LogTypeOf(const std::string& name, const FilePrefixes& prefixes) {
  if (prefixes.common.empty()) return 0;
  if (name.find(prefixes.common) != std::string::npos) return 0;
  if (prefixes.trace.empty()) return 1;
  if (name.find(prefixes.trace) != std::string::npos) return 1;
  return 0;
}

std::string DateDirOf(const std::string& name, const FilePrefixes& prefixes) {
  const std::string& prefix = PrefixFor(name, prefixes);
  if (prefix.empty()) return name.substr(0, 8);
  size_t at = name.find(prefix);
  if (at == std::string::npos) return "";
  // The date follows the prefix wherever it stands, so names with a
  // file-name prefix in front of the type name give their date too.
  return name.substr(at + prefix.size(), 8);
}

FilePrefixes CurrentPrefixes() { return FilePrefixes{gCommonFilePrefix, gTraceFilePrefix}; }

}  // namespace

std::string get_string_by_logtype(int type) { return type == 1 ? "trace" : "common"; }

// Exported, and documented to follow links; nothing in the library asks it
// any more (platform::IsDirectory never follows one).
bool is_dir(std::string path) {
  struct stat st;
  return platform::Stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_link(std::string path) {
  struct stat st;
  return platform::Lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_file(std::string path) {
  struct stat st;
  return platform::Lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

int remove_file(std::string path) { return platform::Remove(path.c_str()); }

int get_logtype_by_filename(std::string name) { return LogTypeOf(name, CurrentPrefixes()); }

std::string get_date_dir_by_filename(std::string name) {
  return DateDirOf(name, CurrentPrefixes());
}

int get_pid_by_filename(std::string name) {
  size_t dot = name.rfind('.');
  return atoi(dot == std::string::npos ? name.c_str() : name.c_str() + dot + 1);
}

void move_to_dir(std::string path, std::string dir) {
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only into a real directory: a date-named link is the host's, and a file
  // moved through it would leave the root and every retention rule.
  if (!platform::IsDirectory(dir.c_str())) {
    platform::Mkdir(dir.c_str(), 0775);
    if (!platform::IsDirectory(dir.c_str())) return;
  }
  platform::Rename(path.c_str(), (dir + "/" + base).c_str());
}

bool is_proc_activing(int pid) {
  // When the process table cannot be read, a writer might still be alive:
  // never count its file as abandoned.
  return platform::LookUpProcess(pid) != platform::ProcessListing::kNotListed;
}

void RearrangeLogFiles(std::string dir, int type, const FilePrefixes& prefixes) {
  // No directory names the working directory, which the library does not
  // own; and without the type prefixes no file can be told to be ours.
  if (dir.empty() || prefixes.common.empty() || prefixes.trace.empty()) return;
  if (dir.back() != '/') dir += '/';
  const int me = GetMainThreadPid();

  platform::DirectoryListing listing(dir.c_str());
  while (const char* entry = listing.Next()) {
    // At exit the walk stops: what it leaves, the next walk moves.
    if (housekeeping::StopRequested()) return;
    const std::string name = entry;
    const std::string path = dir + name;
    // Neither a directory nor a link (to a directory or anything else).
    if (!is_file(path)) continue;
    if (name.find(type == 1 ? prefixes.trace : prefixes.common) == std::string::npos) {
      continue;
    }
    const std::string date = DateDirOf(name, prefixes);
    const int pid = get_pid_by_filename(name);
    if (LogTypeOf(name, prefixes) != type || !retention::IsDateDirName(date.c_str())) {
      continue;  // only into a directory the cleaner and the archiver know as a day
    }
    if (pid == me || !is_proc_activing(pid)) move_to_dir(path, dir + date);
  }
}

void re_arrange_log_file(std::string dir, int type) {
  RearrangeLogFiles(std::move(dir), type, CurrentPrefixes());
}

}  // namespace logcore
