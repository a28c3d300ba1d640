// The append buffer of append_stream.h: filling, flushing and the write loop.
#include "platform/append_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/file_ops.h"

namespace platform {
namespace {

// What a stream would choose without a block size from the file system.
constexpr size_t kDefaultBufferSize = 8192;
// Block sizes beyond this are not worth a buffer of that size per file.
constexpr size_t kMaxBufferSize = 1 << 20;

}  // namespace

bool AppendStream::Attach(int fd) {
  Close();
  size_t capacity = kDefaultBufferSize;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_blksize > 0) {
    capacity = static_cast<size_t>(st.st_blksize);
    if (capacity > kMaxBufferSize) capacity = kMaxBufferSize;
  }
  char* buffer = static_cast<char*>(malloc(capacity));
  if (buffer == nullptr) {
    close(fd);
    errno = ENOMEM;
    return false;
  }
  fd_ = fd;
  buffer_ = buffer;
  capacity_ = capacity;
  used_ = 0;
  return true;
}

bool AppendsWhateverTheOffset(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_APPEND) != 0;
}

long WriteSystemCallPortable(int fd, const void* data, size_t size) {
#ifdef SYS_write
  const long result = syscall(SYS_write, fd, data, size);
#else
  const long result = write(fd, data, size);
#endif
  return result < 0 ? -static_cast<long>(errno) : result;
}

static bool WriteAllTo(int fd, const char* data, size_t size, size_t* done) {
  size_t wrote = 0;
  while (size > 0) {
    const long n = WriteSystemCall(fd, data, size);
    if (n < 0) {
      // errno says so, as after libc's call: a retried write leaves EINTR.
      errno = static_cast<int>(-n);
      if (n == -EINTR) continue;
      if (done != nullptr) *done = wrote;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    wrote += static_cast<size_t>(n);
  }
  if (done != nullptr) *done = wrote;
  return true;
}

bool AppendStream::WriteAll(const char* data, size_t size, size_t* done) {
  return WriteAllTo(fd_, data, size, done);
}

bool FinishWrite(int fd, const char* data, size_t size, long first, size_t* done) {
  *done = 0;
  if (first >= 0) {
    WriteAllTo(fd, data + first, size - static_cast<size_t>(first), done);
    *done += static_cast<size_t>(first);
    return *done == size;
  }
  // Failed, or interrupted before it wrote anything: then again, whole.
  errno = static_cast<int>(-first);
  return first == -EINTR && WriteAllTo(fd, data, size, done);
}

bool AppendStream::FlushRest(const char* data, long written) {
  size_t done = 0;
  const bool ok = FinishWrite(fd_, data, used_, written, &done);
  torn_ = !ok && done > 0;
  used_ = 0;
  pending_ = nullptr;
  return ok;
}

bool AppendStream::FlushInFailure(int thread) {
  if (pending_ != nullptr && pending_owner_ != thread) return true;
  return Flush();
}

void AppendStream::TakeKept() {
  memcpy(buffer_, pending_, used_);
  pending_ = nullptr;
}

size_t AppendStream::AppendSlow(const void* data, size_t size) {
  if (fd_ < 0) return 0;
  if (pending_ != nullptr) TakeKept();
  const char* bytes = static_cast<const char*>(data);
  size_t room = capacity_ - used_;
  if (size <= room) {
    memcpy(buffer_ + used_, bytes, size);
    used_ += size;
    return size;
  }
  // Fill the buffer, write it, write whole blocks of the rest directly and
  // keep the remainder: block-aligned writes, as a stream makes them.
  memcpy(buffer_ + used_, bytes, room);
  used_ = capacity_;
  size_t taken = room;
  if (!Flush()) return taken;
  const size_t rest = size - taken;
  const size_t direct = rest - rest % capacity_;
  if (direct > 0) {
    if (!WriteAll(bytes + taken, direct)) return taken;
    taken += direct;
  }
  memcpy(buffer_, bytes + taken, size - taken);
  used_ = size - taken;
  return size;
}

void AppendStream::Close() {
  const int fd = Detach();
  if (fd >= 0) close(fd);
}

int AppendStream::Detach() {
  if (fd_ < 0) return -1;
  Flush();
  const int fd = fd_;
  fd_ = -1;
  free(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
  used_ = 0;
  pending_ = nullptr;
  return fd;
}

size_t WriteStreamFaulted(const void* data, size_t size, AppendStream* stream) {
  // The fault is taken already: errno holds its error, which the
  // shortened append must not change.
  const int err = errno;
  const size_t written = stream->Append(data, size / 2);
  errno = err;
  return written;
}

}  // namespace platform
