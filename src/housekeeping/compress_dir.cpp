// Packing one date directory into a zip archive beside it, and recognising
// zip archives by their signature.
#include <fcntl.h>
#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "housekeeping/compress_dir_internal.h"
#include "housekeeping/retention.h"
#include "platform/diagnostic_output.h"
#include "platform/directory.h"
#include "platform/file_lock.h"
#include "platform/file_ops.h"
#include "vostel/archive.h"

namespace archive {

namespace {

constexpr int kZipLevel = 9;
// "Version made by": host system 3 (Unix), format version 2.0.
constexpr uLong kMadeByUnix = (3u << 8) | 20u;
// General purpose bit 11: the entry's name is UTF-8. Log names carry the
// host's process name and prefix, which may be anything.
constexpr uLong kUtf8NameFlag = 1u << 11;

bool IsAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool SameFile(const struct stat& now, const struct stat& then) {
  return now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
         now.st_size == then.st_size && now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == then.st_mtim.tv_nsec;
}

// Files go through in pieces of this size, read into one buffer that is
// reused for every file: a day of 10 MB files costs no more memory than a
// day of small ones, and the pieces are still large enough that the system
// calls and the zip writer's per-call work vanish beside deflate's.
constexpr size_t kPieceBytes = 256u << 10;

// Reads the file at path, piece by piece into buffer, and hands each piece
// to consume(data, length), which returns false to stop. False when the
// file cannot be opened, is still held by a writer, is no longer the file
// examined as listed (its size, time or identity), or consume stopped.
// The comparison comes after the lock test: a writer appends only while it
// holds the file locked, so a file found unlocked and unchanged is final,
// while one examined just before its last writer's last line would be
// archived without that line.
template <typename Consume>
bool ReadInPieces(const std::string& path, const struct stat& listed, std::vector<char>* buffer,
                  Consume&& consume) {
  // Non-blocking, so a FIFO that somehow sits in a log directory cannot
  // stall the thread; regular files ignore the flag.
  int fd = platform::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  // A file that a writer still holds locked may grow after it is read; the
  // day is archived at a later pass, once the writer has moved on.
  struct stat now;
  if (platform::WholeFileLocked(fd) || platform::Fstat(fd, &now) != 0 || !SameFile(now, listed)) {
    platform::Close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(listed.st_size);
  if (buffer->size() < kPieceBytes) buffer->resize(kPieceBytes);
  size_t done = 0;
  bool consumed = true;
  while (done < size) {
    const size_t want = size - done < kPieceBytes ? size - done : kPieceBytes;
    ssize_t n = platform::Read(fd, buffer->data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
    if (!consume(buffer->data(), static_cast<size_t>(n))) {
      consumed = false;
      break;
    }
  }
  platform::Close(fd);
  return consumed && done == size;
}

// Walks the directory at parent + "/" + relative and lists every regular
// file below it (names relative to parent, depth first in listing order)
// and every subdirectory (deepest last). Anything that cannot be listed or
// examined, and anything that is not a plain file or directory (a link, a
// FIFO, a device), fails the walk: an archive that leaves out part of a
// directory must not stand in for it when the directory is deleted.
bool CollectEntries(const std::string& parent, const std::string& relative, DirectoryContents* out,
                    int depth = 0) {
  if (depth > 64) return false;
  const std::string full = parent + "/" + relative;
  platform::DirectoryListing listing(full.c_str());
  if (!listing.is_open()) return false;
  out->directories.push_back(relative);
  bool complete = true;
  while (const char* entry = listing.Next()) {
    const std::string name = relative + "/" + entry;
    struct stat st;
    if (platform::Lstat((parent + "/" + name).c_str(), &st) != 0) {
      complete = false;
    } else if (S_ISDIR(st.st_mode)) {
      complete = CollectEntries(parent, name, out, depth + 1) && complete;
    } else if (S_ISREG(st.st_mode)) {
      out->files.push_back(ArchivedFile{name, st});
    } else {
      complete = false;
    }
  }
  return complete && !listing.failed();
}

// Makes the finished archive durable before its files are deleted: a crash
// right after the removal must not leave an archive that was never written.
bool SyncPath(const std::string& path, int flags) {
  int fd = platform::Open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  // EINVAL: the file system has no use for a sync.
  const bool synced = platform::Fsync(fd) == 0 || errno == EINVAL;
  platform::Close(fd);
  return synced;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes every collected file into the open archive. Prints the failure
// and returns false on the first file that cannot be archived.
bool WriteEntries(zipFile zip, const std::string& parent, const std::vector<ArchivedFile>& files) {
  std::vector<char> buffer;
  for (const ArchivedFile& file : files) {
    const std::string& name = file.name;
    std::string path = parent + "/" + name;
    struct stat st;
    if (platform::Lstat(path.c_str(), &st) != 0 || !SameFile(st, file.st)) {
      platform::PrintError("get file info failed\n");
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
    // Made by Unix, with the file's mode, so unzip and zipinfo restore it.
    info.external_fa = static_cast<uLong>(st.st_mode & 0xFFFF) << 16;
    const uLong flags = IsAscii(name) ? 0 : kUtf8NameFlag;
    if (platform::FaultInjected(platform::FileOp::kZipStep) ||
        zipOpenNewFileInZip4(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                             Z_DEFLATED, kZipLevel, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                             Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, flags) != ZIP_OK) {
      platform::PrintError("openfile in zip failed\n");
      return false;
    }
    bool written = false;
    if (static_cast<uint64_t>(st.st_size) <= UINT32_MAX) {
      // Without zip64 an entry holds less than 4 GiB; a larger file fails.
      try {
        // Writing the data is one step however many pieces it takes. An
        // empty file is read too, for its lock and its examination.
        bool first = true;
        written = ReadInPieces(path, file.st, &buffer, [&](const char* data, size_t n) {
          if (first && platform::FaultInjected(platform::FileOp::kZipStep)) return false;
          first = false;
          return zipWriteInFileInZip(zip, data, static_cast<unsigned>(n)) == ZIP_OK;
        });
        if (written && st.st_size == 0) {
          written = !platform::FaultInjected(platform::FileOp::kZipStep) &&
                    zipWriteInFileInZip(zip, nullptr, 0) == ZIP_OK;
        }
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
      platform::PrintError("write in zip failed\n");
      return false;
    }
  }
  return true;
}

// Opens an archive as minizip's own file functions would, but
// close-on-exec: a host that starts a program while a pass runs must not
// hand it the archive.
voidpf ZCALLBACK OpenArchiveStreamForZip(voidpf /*opaque*/, const void* path, int mode) {
  return OpenArchiveStream(static_cast<const char*>(path), mode);
}

zlib_filefunc64_def ArchiveFileFunctions() {
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = &OpenArchiveStreamForZip;
  return functions;
}

}  // namespace

FILE* OpenArchiveStream(const char* path, int mode) {
  const char* how = nullptr;
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    how = "rbe";
  } else if ((mode & ZLIB_FILEFUNC_MODE_EXISTING) != 0) {
    how = "r+be";
  } else if ((mode & ZLIB_FILEFUNC_MODE_CREATE) != 0) {
    how = "wbe";
  }
  if (path == nullptr || how == nullptr) return nullptr;
  return platform::OpenFileStream(path, how);
}

bool CollectDirectory(const std::string& dir, DirectoryContents* out) {
  size_t slash = dir.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : dir.substr(0, slash);
  const std::string name = slash == std::string::npos ? dir : dir.substr(slash + 1);
  return CollectEntries(parent, name, out);
}

bool ArchiveHoldsEveryFile(const std::string& path, const DirectoryContents& contents) {
  size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash);
  zlib_filefunc64_def functions = ArchiveFileFunctions();
  unzFile zip = unzOpen2_64(path.c_str(), &functions);
  if (zip == nullptr) return false;
  struct Held {
    uLong size;
    uLong crc;
  };
  std::map<std::string, Held> held;
  bool readable = true;
  for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
    unz_file_info info;
    char name[4096];
    if (unzGetCurrentFileInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK) {
      readable = false;
      break;
    }
    held[name] = Held{info.uncompressed_size, info.crc};
  }
  unzClose(zip);
  if (!readable) return false;
  std::vector<char> buffer;
  for (const ArchivedFile& file : contents.files) {
    auto it = held.find(file.name);
    if (it == held.end() || static_cast<uint64_t>(file.st.st_size) != it->second.size) return false;
    uLong crc = crc32(0L, Z_NULL, 0);
    const bool read = ReadInPieces(parent + "/" + file.name, file.st, &buffer,
                                   [&crc](const char* data, size_t n) {
                                     crc = crc32(crc, reinterpret_cast<const Bytef*>(data),
                                                 static_cast<uInt>(n));
                                     return true;
                                   });
    if (!read || crc != it->second.crc) return false;
  }
  return true;
}

bool RemoveArchived(const std::string& dir, const DirectoryContents& contents) {
  size_t slash = dir.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : dir.substr(0, slash);
  bool all = true;
  for (const ArchivedFile& file : contents.files) {
    const std::string path = parent + "/" + file.name;
    struct stat st;
    // Changed since it was archived: its lines are not all in the archive.
    if (platform::Lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !SameFile(st, file.st)) {
      all = false;
      continue;
    }
    if (platform::Unlink(path.c_str()) != 0) all = false;
  }
  // Deepest first; a directory that gained an entry meanwhile stays.
  for (auto it = contents.directories.rbegin(); it != contents.directories.rend(); ++it) {
    if (platform::Rmdir((parent + "/" + *it).c_str()) != 0) all = false;
  }
  return all;
}

}  // namespace archive

int compressDir(std::string& dir) {
  try {
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    // A link is no directory of ours: its files would be archived and then
    // deleted wherever it points.
    if (dir.empty() || !platform::IsDirectory(dir.c_str())) {
      platform::PrintError("%s not dir.\n", dir.c_str());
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
    std::string temporary = logcore::retention::ArchiveTemporaryPath(archive_path);

    zlib_filefunc64_def functions = archive::ArchiveFileFunctions();
    zipFile zip = platform::FaultInjected(platform::FileOp::kZipStep)
                      ? nullptr
                      : zipOpen2_64(temporary.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (zip == nullptr) {
      platform::PrintError("openfile %s failed.\n", archive_path.c_str());
      return -1;
    }
    archive::DirectoryContents contents;
    bool complete = archive::CollectEntries(parent, name, &contents);
    if (!complete) platform::PrintError("get file info failed\n");
    complete = complete && archive::WriteEntries(zip, parent, contents.files);
    const bool close_failed = platform::FaultInjected(platform::FileOp::kZipStep);
    if ((zipClose(zip, nullptr) != ZIP_OK || close_failed) && complete) {
      platform::PrintError("write in zip failed\n");
      complete = false;
    }
    if (complete) {
      // An archive that may not be on disk must not stand in for files
      // that are about to be deleted.
      complete = archive::SyncPath(temporary, O_RDONLY);
      if (!complete) platform::PrintError("write in zip failed\n");
    }
    if (complete) {
      complete = platform::Rename(temporary.c_str(), archive_path.c_str()) == 0;
      if (!complete) platform::PrintError("openfile %s failed.\n", archive_path.c_str());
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
    archive::RemoveArchived(dir, contents);
    return 0;
  } catch (...) {
    // Nothing may escape into the host; the directory stays.
    return -1;
  }
}

extern "C" bool isZipFile(const std::string& path) {
  int fd = platform::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  // Directories and other non-regular entries are never archives; the
  // cleaner asks about every entry of the log directory.
  if (platform::Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 22) {
    platform::Close(fd);
    return false;
  }
  unsigned char head[4];
  ssize_t n = platform::Pread(fd, head, sizeof(head), 0);
  int error = errno;
  platform::Close(fd);
  if (n < 0) {
    platform::PrintNotice("%s file error: %s\n", path.c_str(), strerror(error));
    return false;
  }
  if (n != static_cast<ssize_t>(sizeof(head))) return false;
  uint32_t signature = static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
                       static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24;
  return signature == 0x06054b50u || signature == 0x04034b50u;
}
