// Whether a path names something, behind a thin wrapper so that the layers
// above reach the system only through platform/.
#ifndef LIBLOG_PLATFORM_PATH_STATUS_H
#define LIBLOG_PLATFORM_PATH_STATUS_H

#include <sys/stat.h>

namespace platform {

// Whether stat(2) of path succeeds: it follows links, so a link to
// something that exists counts as existing.
inline bool PathExists(const char* path) {
  struct stat status;
  return stat(path, &status) == 0;
}

}  // namespace platform

#endif  // LIBLOG_PLATFORM_PATH_STATUS_H
