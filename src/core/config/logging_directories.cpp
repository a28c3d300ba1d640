// The directories a file object without a base name of its own tries:
// the log root of a set-up, FLAGS_log_dir, or the temporary directories.
// Computed once and kept until a set-up or shut-down drops the list;
// callers hold core_mutex.
#include "logcore/logging_directories.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/config/core_state.h"
#include "logcore/flags.h"
#include "logcore/logger.h"
#include "platform/diagnostic_output.h"
#include "platform/file_ops.h"

namespace logcore {
namespace {

std::vector<std::string>* logging_directories_list = nullptr;

// $TEST_TMPDIR, $TMPDIR, $TMP, /tmp, each ending in '/', up to and
// including the first that is an existing directory.
void GetTempDirectories(std::vector<std::string>* list) {
  list->clear();
  const char* candidates[] = {getenv("TEST_TMPDIR"), getenv("TMPDIR"), getenv("TMP"), "/tmp"};
  for (const char* candidate : candidates) {
    if (candidate == nullptr) continue;
    std::string dir = candidate;
    if (dir.empty() || dir.back() != '/') dir += "/";
    list->push_back(dir);
    struct stat st;
    if (platform::Stat(candidate, &st) == 0 && S_ISDIR(st.st_mode)) break;
  }
}

}  // namespace

const std::vector<std::string>& GetLoggingDirectories() {
  if (logging_directories_list == nullptr) {
    logging_directories_list = new std::vector<std::string>;
    if (!gDefaultNamedFilesDirectory.empty()) {
      logging_directories_list->push_back(gDefaultNamedFilesDirectory);
    } else if (!FLAGS_log_dir.empty()) {
      logging_directories_list->push_back(FLAGS_log_dir);
    } else {
      GetTempDirectories(logging_directories_list);
      logging_directories_list->push_back("./");
    }
  }
  return *logging_directories_list;
}

void GetExistingTempDirectories(std::vector<std::string>* list) {
  GetTempDirectories(list);
  auto end = list->begin();
  for (const std::string& dir : *list) {
    if (platform::Access(dir.c_str(), F_OK) == 0) *end++ = dir;
  }
  list->erase(end, list->end());
}

void ClearLoggingDirectoriesList() {
  delete logging_directories_list;
  logging_directories_list = nullptr;
}

void SetDefaultNamedFilesDirectory(const std::string& dir) {
  MutexLock l(&core_mutex);
  gDefaultNamedFilesDirectory = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  ClearLoggingDirectoriesList();
}

void TestOnly_ClearLoggingDirectoriesList() {
  platform::PrintError(
      "TestOnly_ClearLoggingDirectoriesList should only be called from test code.\n");
  ClearLoggingDirectoriesList();
}

}  // namespace logcore
