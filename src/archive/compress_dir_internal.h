// Helpers of the zip glue shared with the compression pass.
#ifndef LIBLOG_ARCHIVE_COMPRESS_DIR_INTERNAL_H
#define LIBLOG_ARCHIVE_COMPRESS_DIR_INTERNAL_H

#include <string>

namespace archive {

// Deletes path with everything below it. Links are deleted, never followed.
// Prints "dir <path> not fount" on standard error when path cannot be opened.
void RemoveDirectoryTree(const std::string& path);

}  // namespace archive

#endif  // LIBLOG_ARCHIVE_COMPRESS_DIR_INTERNAL_H
