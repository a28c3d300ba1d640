// The lock wrappers of file_lock.h.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cstring>

#include "platform/file_ops.h"

namespace platform {

int Flock(int fd, int operation) {
  if (FaultInjected(FileOp::kLock)) return -1;
  return flock(fd, operation);
}

int LockWholeFileForWriting(int fd) {
  if (FaultInjected(FileOp::kLock)) return -1;
  struct flock lock;
  memset(&lock, 0, sizeof(lock));
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  // A lock of the open file description, not of the process: the kernel
  // drops a process's record lock when the process closes any descriptor
  // of the file, and the lock query below (and housekeeping in this
  // process) opens and closes the day's files while lines may still be on
  // their way into one. Peers that query with either kind see it.
  return fcntl(fd, F_OFD_SETLK, &lock);
}

bool WholeFileLocked(int fd) {
  if (FaultInjected(FileOp::kLock)) return false;
  struct flock query;
  memset(&query, 0, sizeof(query));
  query.l_type = F_RDLCK;
  query.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
}

}  // namespace platform
