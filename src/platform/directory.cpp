// The directory wrappers of directory.h.
#include "platform/directory.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/file_ops.h"

namespace platform {

// Lists directories through wrappers that can be made to fail by injection, with
// DirectoryListing::Next filtering the entries on top of them.
DIR* OpenDirectory(const char* path) {
  if (FaultInjected(FileOp::kListDirectory)) return nullptr;
  return opendir(path);
}

// On failure fd is not taken over and stays the caller's to close.
DIR* OpenDirectoryAt(int fd) {
  if (FaultInjected(FileOp::kListDirectory)) return nullptr;
  return fdopendir(fd);
}

struct dirent* ReadDirectory(DIR* directory) {
  if (FaultInjected(FileOp::kListDirectory)) return nullptr;
  return readdir(directory);
}

int CloseDirectory(DIR* directory) { return closedir(directory); }

const char* DirectoryListing::Next() {
  if (directory_ == nullptr) return nullptr;
  for (;;) {
    // readdir leaves errno alone at the end of the directory, so a stale value from earlier would
    // pass for a failure.
    errno = 0;
    const struct dirent* entry = ReadDirectory(directory_);
    if (entry == nullptr) {
      if (errno != 0) failed_ = true;
      return nullptr;
    }
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) return entry->d_name;
  }
}

bool IsDirectory(const char* path) {
  struct stat st;
  return Lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
