// The wrappers of file_ops.h and the countdown they consult.
#include "platform/file_ops.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace platform {
namespace internal {

// Wraps file calls so that a chosen one can be made to fail. A wrapper names the operation it
// counts as, and when a fault is due most return failure before reaching the system, leaving the
// files untouched. The arrays here hold one slot per operation, so wrappers naming the same
// operation draw on the same countdown.
std::atomic<int> gArmedFaults{0};
// Calls left up to and including the one that fails: 3 lets two through and fails the third, 0
// means not armed.
std::atomic<int> gCountdown[static_cast<int>(FileOp::kCount)];
std::atomic<int> gError[static_cast<int>(FileOp::kCount)];
std::atomic<int> gTaken{0};
std::atomic<void (*)()> gAction[static_cast<int>(FileOp::kCount)];

// Counts one call of op and returns true, with errno set, when that call has to fail. Each step is
// claimed by compare-and-swap, so among threads racing here just one takes the countdown from 1 to
// 0.
bool TakeFault(FileOp op) {
  const int i = static_cast<int>(op);
  int left = gCountdown[i].load(std::memory_order_relaxed);
  while (left > 0) {
    // A failed exchange reloads left, so the loop tries again with the current count and stops if
    // another thread has used it up.
    if (gCountdown[i].compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      if (left != 1) return false;
      gArmedFaults.fetch_sub(1, std::memory_order_relaxed);
      // An action replaces the failure: it runs just before the real call, which then goes ahead,
      // and nothing is added to gTaken. Swapping it out first keeps it from running twice.
      if (void (*action)() = gAction[i].exchange(nullptr)) {
        action();
        return false;
      }
      gTaken.fetch_add(1, std::memory_order_relaxed);
      errno = gError[i].load(std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

}  // namespace internal

int Open(const char* path, int flags, mode_t mode) {
  if (FaultInjected(FileOp::kOpen)) return -1;
  return open(path, flags, mode);
}

int OpenAt(int directory_fd, const char* path, int flags, mode_t mode) {
  if (FaultInjected(FileOp::kOpen)) return -1;
  return openat(directory_fd, path, flags, mode);
}

int Close(int fd) {
  // Closes for real before asking for a fault, so an injected failure does not leak the
  // descriptor.
  const int result = close(fd);
  if (FaultInjected(FileOp::kClose)) return -1;
  return result;
}

ssize_t Read(int fd, void* buffer, size_t size) {
  if (FaultInjected(FileOp::kRead)) return -1;
  return read(fd, buffer, size);
}

ssize_t Pread(int fd, void* buffer, size_t size, off_t offset) {
  if (FaultInjected(FileOp::kRead)) return -1;
  return pread(fd, buffer, size, offset);
}

ssize_t Write(int fd, const void* data, size_t size) {
  if (FaultInjected(FileOp::kDescriptorWrite)) return -1;
  return write(fd, data, size);
}

ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset) {
  if (FaultInjected(FileOp::kDescriptorWrite)) return -1;
  return pwrite(fd, data, size, offset);
}

int Fcntl(int fd, int command, int argument) {
  if (FaultInjected(FileOp::kFcntl)) return -1;
  return fcntl(fd, command, argument);
}

// Swaps the file behind fd while its number stays valid for whoever holds it. fd must be open on
// entry: were it free, open could return that same number, and dup3 refuses two equal descriptors.
int PointAtNullDevice(int fd) {
  if (FaultInjected(FileOp::kOpen)) return -1;
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return -1;
  const int result = dup3(null_fd, fd, O_CLOEXEC);
  close(null_fd);
  return result < 0 ? -1 : 0;
}

int Fstat(int fd, struct stat* st) {
  if (FaultInjected(FileOp::kStat)) return -1;
  return fstat(fd, st);
}

int Ftruncate(int fd, off_t length) {
  if (FaultInjected(FileOp::kDescriptorWrite)) return -1;
  return ftruncate(fd, length);
}

int Truncate(const char* path, off_t length) {
  if (FaultInjected(FileOp::kDescriptorWrite)) return -1;
  return truncate(path, length);
}

int Fsync(int fd) {
  if (FaultInjected(FileOp::kFsync)) return -1;
  return fsync(fd);
}

int Stat(const char* path, struct stat* st) {
  if (FaultInjected(FileOp::kStat)) return -1;
  return stat(path, st);
}

int Lstat(const char* path, struct stat* st) {
  if (FaultInjected(FileOp::kStat)) return -1;
  return lstat(path, st);
}

int Access(const char* path, int mode) {
  if (FaultInjected(FileOp::kAccess)) return -1;
  return access(path, mode);
}

char* RealPath(const char* path, char* resolved) {
  if (FaultInjected(FileOp::kRealPath)) return nullptr;
  return realpath(path, resolved);
}

int Rename(const char* from, const char* to) {
  if (FaultInjected(FileOp::kRename)) return -1;
  return rename(from, to);
}

int Mkdir(const char* path, mode_t mode) {
  if (FaultInjected(FileOp::kMkdir)) return -1;
  return mkdir(path, mode);
}

int Unlink(const char* path) {
  if (FaultInjected(FileOp::kUnlink)) return -1;
  return unlink(path);
}

// Shares its count with Unlink and Rmdir, so a fault armed for the third removal counts calls of
// all three.
int Remove(const char* path) {
  if (FaultInjected(FileOp::kUnlink)) return -1;
  return remove(path);
}

int Rmdir(const char* path) {
  if (FaultInjected(FileOp::kUnlink)) return -1;
  return rmdir(path);
}

int Symlink(const char* target, const char* link_path) {
  if (FaultInjected(FileOp::kLink)) return -1;
  return symlink(target, link_path);
}

int Link(const char* existing, const char* new_path) {
  if (FaultInjected(FileOp::kLink)) return -1;
  return link(existing, new_path);
}

// readlink adds no NUL, and a result equal to size may mean the target was cut.
ssize_t ReadLink(const char* path, char* buffer, size_t size) {
  if (FaultInjected(FileOp::kLink)) return -1;
  return readlink(path, buffer, size);
}

char* WorkingDirectory(char* buffer, size_t size) { return getcwd(buffer, size); }

FILE* OpenFileStream(const char* path, const char* mode) {
  if (FaultInjected(FileOp::kOpen)) return nullptr;
  return fopen(path, mode);
}

size_t WriteStream(const void* data, size_t size, FILE* stream) {
  // An injected fault here is a short write, as on a full disk: of 100 bytes 50 go out and 50 is
  // returned. errno is saved because the real fwrite may overwrite the injected error.
  if (FaultInjected(FileOp::kWrite)) {
    const int err = errno;
    const size_t written = fwrite(data, 1, size / 2, stream);
    errno = err;
    return written;
  }
  return fwrite(data, 1, size, stream);
}

}  // namespace platform
