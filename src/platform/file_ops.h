// Calls on files, descriptors, links, renames and removals, behind thin
// wrappers, so that tests can make the Nth call of a kind fail and check
// what the library leaves on disk. With no failure armed a wrapper is the
// plain call plus one relaxed atomic load; each returns what the call
// returns and leaves errno as the call leaves it. The check touches no lock
// and no allocation, so every wrapper here is as async-signal-safe as the
// call it wraps.
#ifndef LIBLOG_PLATFORM_FILE_OPS_H
#define LIBLOG_PLATFORM_FILE_OPS_H

#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <cstddef>

namespace platform {

// The kinds of call a test can make fail. Appended to, never reordered:
// tests name them.
enum class FileOp {
  kWrite,            // a log file's bytes (WriteStream, AppendStream)
  kRename,           // rename
  kFsync,            // fsync
  kMkdir,            // mkdir
  kUnlink,           // unlink, remove, rmdir
  kZipStep,          // a step of writing an archive
  kOpen,             // open, openat, fopen
  kClose,            // close: the descriptor is released all the same
  kRead,             // read, pread
  kDescriptorWrite,  // write, pwrite, writev and send on a descriptor
  kStat,             // stat, lstat, fstat
  kListDirectory,    // opendir, fdopendir, readdir
  kLink,             // symlink, link, readlink
  kLock,             // flock, record locks and the lock query
  kFcntl,            // fcntl other than locks
  kAccess,           // access
  kRealPath,         // realpath
  kUname,            // uname
  kConnect,          // socket, connect
  kCount
};

namespace internal {
// How many kinds are armed: the one value a wrapper reads when none is.
extern std::atomic<int> gArmedFaults;
// Per kind: calls left before the failing one (0: not armed), its error,
// and how many armed failures have happened. Set only by the test hooks
// (src/testing/fault_injection.h).
extern std::atomic<int> gCountdown[static_cast<int>(FileOp::kCount)];
extern std::atomic<int> gError[static_cast<int>(FileOp::kCount)];
extern std::atomic<int> gTaken;
// Per kind: what the armed call does instead of failing, if set.
extern std::atomic<void (*)()> gAction[static_cast<int>(FileOp::kCount)];
bool TakeFault(FileOp op);
}  // namespace internal

// Whether this call of op is to fail; when it is, errno holds the error.
inline bool FaultInjected(FileOp op) {
  if (internal::gArmedFaults.load(std::memory_order_relaxed) == 0) return false;
  return internal::TakeFault(op);
}

// Descriptors.
int Open(const char* path, int flags, mode_t mode = 0);
int OpenAt(int directory_fd, const char* path, int flags, mode_t mode = 0);
// The descriptor is closed even when an injected failure is reported, as
// Linux releases it whatever close returns.
int Close(int fd);
ssize_t Read(int fd, void* buffer, size_t size);
ssize_t Pread(int fd, void* buffer, size_t size, off_t offset);
ssize_t Write(int fd, const void* data, size_t size);
ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset);
// Inline: the socket and device backends make one of these per line.
inline ssize_t Writev(int fd, const struct iovec* parts, int count) {
  if (FaultInjected(FileOp::kDescriptorWrite)) return -1;
  return writev(fd, parts, count);
}
// fcntl with an int argument (F_GETFL, F_SETFL, F_SETFD, ...); locks go
// through file_lock.h.
int Fcntl(int fd, int command, int argument = 0);
// Makes fd a close-on-exec descriptor of /dev/null, letting go of the file
// it was open on. Async-signal-safe (a fork handler's child half uses it).
int PointAtNullDevice(int fd);
int Fstat(int fd, struct stat* st);
int Ftruncate(int fd, off_t length);
int Truncate(const char* path, off_t length);
int Fsync(int fd);

// Paths.
int Stat(const char* path, struct stat* st);
int Lstat(const char* path, struct stat* st);
// Whether path names something (following links, as stat does).
inline bool PathExists(const char* path) {
  struct stat status;
  return Stat(path, &status) == 0;
}
int Access(const char* path, int mode);
// resolved holds PATH_MAX bytes; nullptr on failure.
char* RealPath(const char* path, char* resolved);
int Rename(const char* from, const char* to);
int Mkdir(const char* path, mode_t mode);
// Unlink, Remove and Rmdir all count as kUnlink.
int Unlink(const char* path);
int Remove(const char* path);
int Rmdir(const char* path);
int Symlink(const char* target, const char* link_path);
int Link(const char* existing, const char* new_path);
ssize_t ReadLink(const char* path, char* buffer, size_t size);
// getcwd; no failure is injected into it.
char* WorkingDirectory(char* buffer, size_t size);

// fopen, for code that hands a stdio stream to a library.
FILE* OpenFileStream(const char* path, const char* mode);

// fwrite of a log file's bytes. An injected failure writes only the first
// half of them, as a write that the disk cut short, and returns that count.
size_t WriteStream(const void* data, size_t size, FILE* stream);

}  // namespace platform

#endif  // LIBLOG_PLATFORM_FILE_OPS_H
