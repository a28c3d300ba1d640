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

// The entries of one directory, "." and ".." left out, in the order the
// system lists them; the directory is closed with the listing.
class DirectoryListing {
 public:
  explicit DirectoryListing(const char* path) : directory_(OpenDirectory(path)) {}
  ~DirectoryListing() {
    if (directory_ != nullptr) CloseDirectory(directory_);
  }
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  // Whether the directory could be opened.
  bool is_open() const { return directory_ != nullptr; }
  // The next entry's name, valid until the next call; nullptr at the end
  // and when the listing fails (failed() then says so).
  const char* Next();
  bool failed() const { return failed_; }

 private:
  DIR* directory_;
  bool failed_ = false;
};

// Whether path names a directory itself, never a link to one: following a
// link would let housekeeping move or delete files that live elsewhere.
bool IsDirectory(const char* path);

}  // namespace platform

#endif  // LIBLOG_PLATFORM_DIRECTORY_H
