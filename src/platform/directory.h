// Directories: listing one, and the one test of whether a path is a
// directory. Listing counts as FileOp::kListDirectory and the test as
// FileOp::kStat for the fault injection of file_ops.h.
#ifndef LIBLOG_PLATFORM_DIRECTORY_H
#define LIBLOG_PLATFORM_DIRECTORY_H

#include <dirent.h>

namespace platform {

DIR* OpenDirectory(const char* path);
DIR* OpenDirectoryAt(int fd);  // fdopendir: the stream owns fd from then on
// nullptr at the end and on failure; errno tells them apart (left as it
// was at the end, so clear it before the call to tell).
struct dirent* ReadDirectory(DIR* directory);
int CloseDirectory(DIR* directory);

// Whether path names a directory itself, never a link to one: following a
// link would let housekeeping move or delete files that live elsewhere.
bool IsDirectory(const char* path);

}  // namespace platform

#endif  // LIBLOG_PLATFORM_DIRECTORY_H
