// Helpers of the zip glue shared with the compression pass.
#ifndef LIBLOG_HOUSEKEEPING_COMPRESS_DIR_INTERNAL_H
#define LIBLOG_HOUSEKEEPING_COMPRESS_DIR_INTERNAL_H

#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace archive {

// The archive file of minizip's mode (ZLIB_FILEFUNC_MODE_*) as a stream
// that is close-on-exec; null when it cannot be opened. Every archive the
// library writes or reads is opened through it.
FILE* OpenArchiveStream(const char* path, int mode);

// A file as it was when it went into an archive.
struct ArchivedFile {
  std::string name;  // relative to the directory's parent: "<dir name>/..."
  struct stat st;
};

struct DirectoryContents {
  std::vector<ArchivedFile> files;
  std::vector<std::string> directories;  // the directory itself first, then below it
};

// Lists everything below dir. False when any part of it cannot be read or
// is neither a plain file nor a directory (links included): such a
// directory is never taken as held by an archive.
bool CollectDirectory(const std::string& dir, DirectoryContents* out);

// Whether the archive at path can be read and holds every file of contents
// under its name, with its size and its bytes (CRC-32).
bool ArchiveHoldsEveryFile(const std::string& path, const DirectoryContents& contents);

// Deletes the files of contents that are unchanged since they were listed,
// then the directories that are empty then. Never follows a link. True when
// the directory is gone.
bool RemoveArchived(const std::string& dir, const DirectoryContents& contents);

}  // namespace archive

#endif  // LIBLOG_HOUSEKEEPING_COMPRESS_DIR_INTERNAL_H
