// File-system calls of the log file, the cleaner, the re-arrangement and
// the archive code, behind thin wrappers, so that tests can make the Nth
// call of a kind fail and check what the library leaves on disk. With no
// failure armed a wrapper is the plain call plus one relaxed atomic load.
#ifndef LIBLOG_PLATFORM_FILE_OPS_H
#define LIBLOG_PLATFORM_FILE_OPS_H

#include <stdio.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>

namespace platform {

enum class FileOp { kWrite, kRename, kFsync, kMkdir, kUnlink, kZipStep, kCount };

namespace internal {
extern std::atomic<int> gArmedFaults;
bool TakeFault(FileOp op);
}  // namespace internal

// Whether this call of op is to fail; when it is, errno holds the error.
inline bool FaultInjected(FileOp op) {
  if (internal::gArmedFaults.load(std::memory_order_relaxed) == 0) return false;
  return internal::TakeFault(op);
}

// Test-only: the nth call (1 for the next one) of op from now on fails once
// with error err. Arming op again replaces its count.
void InjectFault(FileOp op, int nth, int err);
// Test-only: disarms everything and resets the count of failures made.
void ClearInjectedFaults();
// Test-only: how many armed failures have happened since the last clear.
int InjectedFaultsTaken();

int Rename(const char* from, const char* to);
int Mkdir(const char* path, mode_t mode);
// Unlink, Remove and Rmdir all count as kUnlink.
int Unlink(const char* path);
int Remove(const char* path);
int Rmdir(const char* path);
int Fsync(int fd);

// fwrite of a log file's bytes. An injected failure writes only the first
// half of them, as a write that the disk cut short, and returns that count.
size_t WriteStream(const void* data, size_t size, FILE* stream);

}  // namespace platform

#endif  // LIBLOG_PLATFORM_FILE_OPS_H
