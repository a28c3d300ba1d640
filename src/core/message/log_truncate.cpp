// Truncation of runaway output files in place: keeps the tail of a file
// that grew past its limit, for files that other processes hold open.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "logcore/logging.h"
#include "platform/file_ops.h"

namespace logcore {

void TruncateLogFile(const char* path, int64_t limit, int64_t keep) {
  struct stat file_status;
  const int kCopyBlockSize = 8 << 10;
  char copy_buffer[kCopyBlockSize];
  int64_t read_offset, write_offset;
  int fd = platform::Open(path, O_RDWR | O_CLOEXEC);
  if (fd == -1) {
    if (errno == EFBIG) {
      // The file is too large for a 32-bit open; all we can do is empty it.
      if (platform::Truncate(path, 0) == -1) {
        PLOG(ERROR) << "Unable to truncate " << path;
      } else {
        LOG(ERROR) << "Truncated " << path << " due to EFBIG error";
      }
    } else {
      PLOG(ERROR) << "Unable to open " << path;
    }
    return;
  }

  if (platform::Fstat(fd, &file_status) == -1) {
    PLOG(ERROR) << "Unable to fstat()";
    platform::Close(fd);
    return;
  }

  // Only regular files that are over both limits are worth the copy.
  if (!S_ISREG(file_status.st_mode) || file_status.st_size <= limit ||
      file_status.st_size <= keep) {
    platform::Close(fd);
    return;
  }

  LOG(INFO) << "Truncating " << path << " to " << keep << " bytes";

  // Copy the last keep bytes to the front, block by block.
  read_offset = file_status.st_size - keep;
  write_offset = 0;
  ssize_t bytes_read, bytes_written;
  while ((bytes_read = platform::Pread(fd, copy_buffer, sizeof(copy_buffer), read_offset)) > 0) {
    bytes_written =
        platform::Pwrite(fd, copy_buffer, static_cast<size_t>(bytes_read), write_offset);
    if (bytes_written == -1) {
      PLOG(ERROR) << "Unable to write to " << path;
      break;
    } else if (bytes_written != bytes_read) {
      LOG(ERROR) << "Expected to write " << bytes_read << ", wrote " << bytes_written;
    }
    read_offset += bytes_read;
    write_offset += bytes_written;
  }
  if (bytes_read == -1) PLOG(ERROR) << "Unable to read from " << path;

  // Anything appended meanwhile by another writer is lost with the rest.
  if (platform::Ftruncate(fd, write_offset) == -1) PLOG(ERROR) << "Unable to truncate " << path;
  platform::Close(fd);
}

void TruncateStdoutStderr() {
  const int64_t limit = static_cast<int64_t>(std::max(FLAGS_max_log_size, 1)) << 20;
  const int64_t keep = 1 << 20;
  TruncateLogFile("/proc/self/fd/1", limit, keep);
  TruncateLogFile("/proc/self/fd/2", limit, keep);
}

}  // namespace logcore
