// Descriptor and path calls of the message layer (truncating a runaway
// output file in place, looking for temporary directories) behind thin
// wrappers named after the system calls they make, with the same results
// and errno. Safe to call from any thread.
#ifndef LIBLOG_PLATFORM_FILE_ACCESS_H
#define LIBLOG_PLATFORM_FILE_ACCESS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace platform {

// open(path, flags); flags as open(2) takes them (no file is created).
int Open(const char* path, int flags);
int Close(int fd);
int Fstat(int fd, struct stat* st);
// stat(2): follows links.
int Stat(const char* path, struct stat* st);
// access(2) with mode (F_OK, R_OK, ...).
int Access(const char* path, int mode);
ssize_t Pread(int fd, void* data, size_t size, off_t offset);
ssize_t Pwrite(int fd, const void* data, size_t size, off_t offset);
int Ftruncate(int fd, off_t length);
int Truncate(const char* path, off_t length);

}  // namespace platform

#endif  // LIBLOG_PLATFORM_FILE_ACCESS_H
