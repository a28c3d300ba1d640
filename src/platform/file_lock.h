// Locks on log files: the whole-file lock a writer takes, the lock that
// keeps two compression passes apart, and the one query that tells whether
// anyone still holds a file. Each counts as FileOp::kLock for the fault
// injection of file_ops.h.
#ifndef LIBLOG_PLATFORM_FILE_LOCK_H
#define LIBLOG_PLATFORM_FILE_LOCK_H

namespace platform {

// flock(fd, operation).
int Flock(int fd, int operation);

// Takes a write lock on all of fd's file without waiting (F_OFD_SETLK, held
// by the open file, so closing another descriptor of it keeps it): another
// process writing the same file would interleave lines with ours. Returns
// 0, or -1 with errno set (EAGAIN or EACCES when someone holds a lock).
int LockWholeFileForWriting(int fd);

// Whether anyone holds a record lock on fd's file. The query goes by open
// file description (F_OFD_GETLK), so it sees this process's own locks too.
// A query that fails answers false: as far as we can tell, nobody does.
bool WholeFileLocked(int fd);

}  // namespace platform

#endif  // LIBLOG_PLATFORM_FILE_LOCK_H
