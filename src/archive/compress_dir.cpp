// Packing one date directory into a zip archive beside it, and recognising
// zip archives by their signature.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "archive/compress_dir_internal.h"
#include "platform/diagnostic_output.h"
#include "platform/file_ops.h"
#include "vostel/archive.h"

namespace archive {

namespace {

constexpr int kZipLevel = 9;

// Reads exactly size bytes of the file at path into buffer. False when the
// file cannot be opened or holds fewer bytes than it did when examined.
bool ReadWholeFile(const std::string& path, size_t size, std::vector<char>* buffer) {
  // Non-blocking, so a FIFO that somehow sits in a log directory cannot
  // stall the thread; regular files ignore the flag.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  buffer->resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, buffer->data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == size;
}

// Collects the files below dir (full path parent + "/" + relative) as names
// relative to parent, depth first in listing order. Links are followed, so
// a linked file is archived with its content (the removal later deletes only
// the link). A directory already on the path being walked is not entered
// again, so a link back up cannot make the walk endless, and only regular
// files are taken: reading a FIFO or a device would stall the thread.
// walking starts with the directories above the archived one.
void CollectEntries(const std::string& parent, const std::string& relative,
                    std::vector<std::pair<dev_t, ino_t>>* walking, std::vector<std::string>* names) {
  std::string full = parent + "/" + relative;
  struct stat self;
  if (stat(full.c_str(), &self) != 0) return;
  for (const auto& seen : *walking) {
    if (seen.first == self.st_dev && seen.second == self.st_ino) return;
  }
  DIR* dir = opendir(full.c_str());
  if (dir == nullptr) return;
  walking->emplace_back(self.st_dev, self.st_ino);
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    std::string name = relative + "/" + entry->d_name;
    struct stat st;
    if (stat((parent + "/" + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      CollectEntries(parent, name, walking, names);
    } else if (S_ISREG(st.st_mode)) {
      names->push_back(name);
    }
  }
  walking->pop_back();
  closedir(dir);
}

// The directories above dir up to the root, so that a link inside dir that
// leads back up (to the log directory, say) is not walked into.
std::vector<std::pair<dev_t, ino_t>> AncestorsOf(const std::string& dir) {
  std::vector<std::pair<dev_t, ino_t>> ancestors;
  std::string path = dir;
  struct stat st;
  for (int depth = 0; depth < 4096; ++depth) {
    path += "/..";
    if (stat(path.c_str(), &st) != 0) break;
    if (!ancestors.empty() && ancestors.back().first == st.st_dev &&
        ancestors.back().second == st.st_ino)
      break;  // the root is its own parent
    ancestors.emplace_back(st.st_dev, st.st_ino);
  }
  return ancestors;
}

// Makes the finished archive durable before its files are deleted: a crash
// right after the removal must not leave an archive that was never written.
bool SyncPath(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  // EINVAL: the file system has no use for a sync.
  const bool synced = platform::Fsync(fd) == 0 || errno == EINVAL;
  close(fd);
  return synced;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A name no finished archive has: the pass and the cleaner only take
// "<dir>.zip" for an archive of <dir>. Unique per call so two writers of the
// same directory never share a file.
std::string TemporaryArchivePath(const std::string& archive) {
  static std::atomic<unsigned> counter{0};
  return archive + ".tmp" + std::to_string(getpid()) + "-" +
         std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

// Writes every collected file into the open archive. Prints the failure
// and returns false on the first file that cannot be archived.
bool WriteEntries(zipFile zip, const std::string& parent, const std::vector<std::string>& names) {
  std::vector<char> buffer;
  for (const std::string& name : names) {
    std::string path = parent + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      fprintf(stderr, "get file info failed\n");
      return false;
    }
    zip_fileinfo info;
    memset(&info, 0, sizeof(info));
    struct tm mtime;
    memset(&mtime, 0, sizeof(mtime));
    localtime_r(&st.st_mtime, &mtime);
    info.tmz_date.tm_sec = static_cast<uInt>(mtime.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(mtime.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(mtime.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(mtime.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(mtime.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(mtime.tm_year);
    if (platform::FaultInjected(platform::FileOp::kZipStep) ||
        zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                            Z_DEFLATED, kZipLevel) != ZIP_OK) {
      fprintf(stderr, "openfile in zip failed\n");
      return false;
    }
    bool written = false;
    if (st.st_size == 0) {
      written = !platform::FaultInjected(platform::FileOp::kZipStep) &&
                zipWriteInFileInZip(zip, nullptr, 0) == ZIP_OK;
    } else if (static_cast<uint64_t>(st.st_size) <= UINT32_MAX) {
      // One block per file: the writer takes a 32-bit length.
      try {
        written = ReadWholeFile(path, static_cast<size_t>(st.st_size), &buffer) &&
                  !platform::FaultInjected(platform::FileOp::kZipStep) &&
                  zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(st.st_size)) ==
                      ZIP_OK;
      } catch (const std::bad_alloc&) {
        written = false;
      }
    }
    // Closing the entry flushes its compressed tail; a failure there (a full
    // disk) must fail the archive rather than surface nowhere.
    if (written) {
      written = !platform::FaultInjected(platform::FileOp::kZipStep) &&
                zipCloseFileInZip(zip) == ZIP_OK;
    }
    if (!written) {
      fprintf(stderr, "write in zip failed\n");
      return false;
    }
  }
  return true;
}

}  // namespace

void RemoveDirectoryTree(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    fprintf(stderr, "dir %s not fount\n", path.c_str());
    return;
  }
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    std::string child = path + "/" + entry->d_name;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      RemoveDirectoryTree(child);
    } else {
      platform::Unlink(child.c_str());  // a link goes, not what it points to
    }
  }
  closedir(dir);
  platform::Rmdir(path.c_str());
}

}  // namespace archive

int compressDir(std::string& dir) {
  try {
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      fprintf(stderr, "%s not dir.\n", dir.c_str());
      return -1;
    }
    size_t slash = dir.rfind('/');
    // A bare name lies in the current directory; parent + "/" + name must
    // still reach it.
    std::string parent = slash == std::string::npos ? "." : dir.substr(0, slash);
    std::string name = slash == std::string::npos ? dir : dir.substr(slash + 1);
    std::string archive_path = dir + ".zip";
    // The archive is written under another name and renamed when complete,
    // so "<dir>.zip" only ever names a finished archive.
    std::string temporary = archive::TemporaryArchivePath(archive_path);

    zipFile zip = platform::FaultInjected(platform::FileOp::kZipStep)
                      ? nullptr
                      : zipOpen(temporary.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
      fprintf(stderr, "openfile %s failed.\n", archive_path.c_str());
      return -1;
    }
    std::vector<std::string> names;
    std::vector<std::pair<dev_t, ino_t>> walking = archive::AncestorsOf(dir);
    archive::CollectEntries(parent, name, &walking, &names);
    bool complete = archive::WriteEntries(zip, parent, names);
    const bool close_failed = platform::FaultInjected(platform::FileOp::kZipStep);
    if ((zipClose(zip, nullptr) != ZIP_OK || close_failed) && complete) {
      fprintf(stderr, "write in zip failed\n");
      complete = false;
    }
    if (complete) {
      // An archive that may not be on disk must not stand in for files
      // that are about to be deleted.
      complete = archive::SyncPath(temporary, O_RDONLY);
      if (!complete) fprintf(stderr, "write in zip failed\n");
    }
    if (complete) {
      complete = platform::Rename(temporary.c_str(), archive_path.c_str()) == 0;
      if (!complete) fprintf(stderr, "openfile %s failed.\n", archive_path.c_str());
    }
    if (!complete) {
      platform::Unlink(temporary.c_str());
      return -1;
    }
    // Until the rename is durable too, a crash could bring the directory
    // back without its archive; keep the files then.
    if (!archive::SyncPath(archive::DirectoryOf(archive_path), O_RDONLY | O_DIRECTORY)) {
      return -1;
    }
    archive::RemoveDirectoryTree(dir);
    return 0;
  } catch (...) {
    // Nothing may escape into the host; the directory stays.
    return -1;
  }
}

extern "C" bool isZipFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  // Directories and other non-regular entries are never archives; the
  // cleaner asks about every entry of the log directory.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 22) {
    close(fd);
    return false;
  }
  unsigned char head[4];
  ssize_t n = pread(fd, head, sizeof(head), 0);
  int error = errno;
  close(fd);
  if (n < 0) {
    platform::PrintNotice("%s file error: %s\n", path.c_str(), strerror(error));
    return false;
  }
  if (n != static_cast<ssize_t>(sizeof(head))) return false;
  uint32_t signature = static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
                       static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24;
  return signature == 0x06054b50u || signature == 0x04034b50u;
}
