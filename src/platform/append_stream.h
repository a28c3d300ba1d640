// The byte buffer of a log file: a descriptor opened for appending and a
// buffer of one file-system block in front of it, filled and written the
// way a stdio stream in append mode would (same moments of write(2), same
// bytes), without going through stdio. Owning the buffer lets the writer
// flush from a signal handler (a write loop, no stdio lock) and lets a
// line take no stdio call on its way.
#ifndef LIBLOG_PLATFORM_APPEND_STREAM_H
#define LIBLOG_PLATFORM_APPEND_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/file_ops.h"

namespace platform {

// WriteSystemCall where no instruction for it is written out below.
long WriteSystemCallPortable(int fd, const void* data, size_t size);

#if (defined(__x86_64__) && !defined(__ILP32__) || defined(__aarch64__)) && defined(__linux__)
#define LIBLOG_DIRECT_SYSTEM_CALLS 1
namespace internal {
#if defined(__x86_64__)
constexpr long kWriteCall = 1;    // __NR_write
constexpr long kPwriteCall = 18;  // __NR_pwrite64
#else
constexpr long kWriteCall = 64;
constexpr long kPwriteCall = 68;
#endif

// A system call of up to four arguments, made with the instruction
// itself. Returns what the kernel returns.
inline __attribute__((always_inline)) long SystemCall(long number, long a, const void* b, size_t c,
                                                      uint64_t d) {
#if defined(__x86_64__)
  long result;
  register uint64_t r10 __asm__("r10") = d;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "0"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                   : "rcx", "r11", "memory");
  return result;
#else
  register long x8 __asm__("x8") = number;
  register long x0 __asm__("x0") = a;
  register const void* x1 __asm__("x1") = b;
  register size_t x2 __asm__("x2") = c;
  register uint64_t x3 __asm__("x3") = d;
  __asm__ volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
#endif
}
}  // namespace internal
#endif

// write(2) itself, not libc's wrapper: the wrapper is a cancellation
// point, and a thread cancelled there would unwind with the core's locks
// held (every other writer would then wait forever). Returns what the
// kernel returns: the count written, or the error negated; errno is not
// touched.
inline __attribute__((always_inline)) long WriteSystemCall(int fd, const void* data, size_t size) {
#ifdef LIBLOG_DIRECT_SYSTEM_CALLS
  return internal::SystemCall(internal::kWriteCall, fd, data, size, 0);
#else
  return WriteSystemCallPortable(fd, data, size);
#endif
}

// One append of size bytes to fd, a regular file opened with O_APPEND
// (AppendsWhateverTheOffset): on Linux a pwrite(2), which on such a
// descriptor appends at the file's end whatever the offset, as whole and
// as atomically as write(2), but without taking the open file's position
// lock, a second lock in the kernel for every append and one more queue
// for threads that append to the same descriptor. The file position is
// not moved (nothing here reads it). offset is where the bytes would go
// were the descriptor's O_APPEND ever cleared. Elsewhere, where pwrite(2)
// may honour the offset, write(2). Returns as WriteSystemCall does; a
// process whose filter of system calls refuses pwrite(2) gets its error.
inline __attribute__((always_inline)) long AppendSystemCall(int fd, const void* data, size_t size,
                                                            uint64_t offset) {
#ifdef LIBLOG_DIRECT_SYSTEM_CALLS
  return internal::SystemCall(internal::kPwriteCall, fd, data, size, offset);
#else
  (void)offset;
  return WriteSystemCall(fd, data, size);
#endif
}

// Whether AppendSystemCall appends to fd: a regular file whose descriptor
// has O_APPEND now. (A pipe, a FIFO or a terminal refuses pwrite(2).)
bool AppendsWhateverTheOffset(int fd);

// The rest of a write(2) of size bytes at data whose first call returned
// first (a count, or the error negated), as a stream's flush finishes it:
// a short count writes the rest, an interruption before any byte retries
// the whole. False when it failed, with errno set; *done: the bytes the
// file took, also then.
bool FinishWrite(int fd, const char* data, size_t size, long first, size_t* done);

class AppendStream {
 public:
  AppendStream() = default;
  ~AppendStream() { Close(); }
  AppendStream(const AppendStream&) = delete;
  AppendStream& operator=(const AppendStream&) = delete;

  // Takes fd (opened with O_APPEND) over; the buffer is sized to the
  // file's block size. False, with fd closed and errno set, when no buffer
  // could be had.
  bool Attach(int fd);
  bool is_open() const { return fd_ >= 0; }

  // Takes size bytes: into the buffer while they fit; otherwise the full
  // buffer is written, whole blocks of the rest go straight to the file and
  // the remainder is buffered. Returns how many bytes were taken; fewer
  // than size only when a write(2) failed (errno tells why).
  size_t Append(const void* data, size_t size) {
    // A line that fits, inline: every line takes this way.
    if (fd_ >= 0 && pending_ == nullptr && size <= capacity_ - used_) {
      memcpy(buffer_ + used_, data, size);
      used_ += size;
      return size;
    }
    return AppendSlow(data, size);
  }

  // Append for bytes that the caller keeps, unchanged, until the next
  // Flush: when nothing is buffered and they fit, they are not copied, and
  // that flush writes them from where they are. The same write(2) at the
  // same moment as after Append; a line on its way to the file then
  // leaves it from the writer's own memory, not from a buffer that every
  // writing thread touches.
  // owner: the id of the calling thread, for FlushInFailure.
  __attribute__((always_inline)) size_t AppendKept(const void* data, size_t size, int owner) {
    if (fd_ >= 0 && used_ == 0 && pending_ == nullptr && size <= capacity_) {
      pending_ = static_cast<const char*>(data);
      pending_owner_ = owner;
      used_ = size;
      return size;
    }
    return Append(data, size);
  }

  // Writes what is buffered. A failed write(2) leaves errno set, and the
  // bytes it did not take are dropped, as a stream drops them: the next
  // flush does not retry them. Nothing buffered: no system call.
  // Inline, with the system call made in place: every return still to be
  // taken after a system call is one the CPU mispredicts, and a line
  // flushed here returns through a few frames after its write.
  __attribute__((always_inline)) bool Flush() {
    if (used_ == 0) return true;
    const char* data = pending_ != nullptr ? pending_ : buffer_;
    const long written = WriteSystemCall(fd_, data, used_);
    if (__builtin_expect(written != static_cast<long>(used_), 0)) return FlushRest(data, written);
    used_ = 0;
    pending_ = nullptr;
    return true;
  }

  // Flush for a dying process, without the writer's lock (a signal
  // handler that may have interrupted it): kept bytes are written only on
  // the thread that kept them (thread is the calling thread's id). Another
  // thread's kept bytes belong to a line it is still writing, and its
  // stack may already hold something else; nothing buffered is lost
  // otherwise.
  bool FlushInFailure(int thread);

  // Flushes, then closes the descriptor and frees the buffer.
  void Close();
  // Flushes and frees the buffer like Close, but hands the descriptor to
  // the caller instead of closing it (-1 when none was open).
  int Detach();

  size_t buffered() const { return used_; }
  // Whether the last flush that failed wrote part of what it held: the
  // file then ends inside a line.
  bool last_flush_tore() const { return torn_; }
  // The buffer's size: the file system's block, within bounds.
  size_t capacity() const { return capacity_; }

 private:
  size_t AppendSlow(const void* data, size_t size);
  // *done: how many bytes it wrote, also when it fails.
  bool WriteAll(const char* data, size_t size, size_t* done = nullptr);
  // Flush after a first write(2) of data that took fewer bytes than were
  // buffered (or failed: written is then the negated error).
  bool FlushRest(const char* data, long written);
  // Copies kept bytes into the buffer, for an append after them.
  void TakeKept();

  int fd_ = -1;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  // Bytes waiting for the next flush: in buffer_, or, when pending_ is
  // set, the used_ bytes kept by the caller at pending_.
  size_t used_ = 0;
  const char* pending_ = nullptr;
  int pending_owner_ = 0;
  bool torn_ = false;
};

// AppendKept through the fault injection, as WriteStream below: an
// injected failure takes the faulted way, which copies.
size_t WriteStreamFaulted(const void* data, size_t size, AppendStream* stream);
inline __attribute__((always_inline)) size_t WriteStreamKept(const void* data, size_t size,
                                                            int owner, AppendStream* stream) {
  if (FaultInjected(FileOp::kWrite)) return WriteStreamFaulted(data, size, stream);
  return stream->AppendKept(data, size, owner);
}

// Append through the fault injection of file_ops.h: an injected write
// failure takes only the first half of the bytes, as a write the disk cut
// short, and reports that count.
inline size_t WriteStream(const void* data, size_t size, AppendStream* stream) {
  if (FaultInjected(FileOp::kWrite)) return WriteStreamFaulted(data, size, stream);
  return stream->Append(data, size);
}

}  // namespace platform

#endif  // LIBLOG_PLATFORM_APPEND_STREAM_H
