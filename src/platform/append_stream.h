// The byte buffer of a log file: a descriptor opened for appending and a
// buffer of one file-system block in front of it, filled and written the
// way a stdio stream in append mode would (same moments of write(2), same
// bytes), without going through stdio. Owning the buffer lets the writer
// flush from a signal handler (a write loop, no stdio lock) and lets a
// line take no stdio call on its way.
#ifndef LIBLOG_PLATFORM_APPEND_STREAM_H
#define LIBLOG_PLATFORM_APPEND_STREAM_H

#include <cstddef>
#include <cstring>

#include "platform/file_ops.h"

namespace platform {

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
    if (fd_ >= 0 && size <= capacity_ - used_) {
      memcpy(buffer_ + used_, data, size);
      used_ += size;
      return size;
    }
    return AppendSlow(data, size);
  }

  // Writes what is buffered. A failed write(2) leaves errno set, and the
  // bytes it did not take are dropped, as a stream drops them: the next
  // flush does not retry them. Nothing buffered: no system call.
  bool Flush();

  // Flushes, then closes the descriptor and frees the buffer.
  void Close();

  size_t buffered() const { return used_; }

 private:
  size_t AppendSlow(const void* data, size_t size);
  bool WriteAll(const char* data, size_t size);

  int fd_ = -1;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
};

// Append through the fault injection of file_ops.h: an injected write
// failure takes only the first half of the bytes, as a write the disk cut
// short, and reports that count.
size_t WriteStreamFaulted(const void* data, size_t size, AppendStream* stream);
inline size_t WriteStream(const void* data, size_t size, AppendStream* stream) {
  if (FaultInjected(FileOp::kWrite)) return WriteStreamFaulted(data, size, stream);
  return stream->Append(data, size);
}

}  // namespace platform

#endif  // LIBLOG_PLATFORM_APPEND_STREAM_H
