/*
 * Reads bytes from disk files and zip entries under one contract, and cuts them into lines. Read
 * gives a positive count, 0 at the end, or -1 with error_ set, and LineSplitter relies on just
 * that. The Open functions do what can fail before handing out a source, and return null when it
 * does. ZipEntrySource borrows an archive handle, which has one current entry at a time, so two
 * sources on one handle must not overlap; OwnedZipEntrySource opens an archive of its own.
 */
#include "byte_source.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace logview {

DiskSource::~DiskSource() { close(fd_); }

std::unique_ptr<DiskSource> DiskSource::Open(const std::string& path, uint64_t offset,
                                             std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot open: ") + std::strerror(errno);
    return nullptr;
  }
  // Offset 0 needs no seek, so a file that cannot seek, such as a pipe, can still be opened from
  // its start.
  if (offset > 0 && lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    *error = std::string("cannot seek: ") + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<DiskSource>(new DiskSource(fd));
}

// Asks the open descriptor, not the path, so it still tells which file is being read after the
// path was renamed or replaced.
bool DiskSource::Is(dev_t dev, ino_t ino) const {
  struct stat st;
  return fstat(fd_, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// 0 can mean an empty file or a failed fstat.
uint64_t DiskSource::Size() const {
  struct stat st;
  return fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string DiskSource::Head(size_t n) const {
  std::string head(n, '\0');
  size_t got = 0;
  while (got < n) {
    // pread leaves the file position alone, so a look at the head does not disturb the next Read.
    // The result is shorter than n when the file is, or after an error.
    const ssize_t r = pread(fd_, &head[got], n - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  head.resize(got);
  return head;
}

bool DiskSource::Seek(uint64_t offset) {
  return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

long DiskSource::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = read(fd_, buf, n);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    error_ = std::string("read failed: ") + std::strerror(errno);
    return -1;
  }
}

ZipArchive::~ZipArchive() { unzClose(zip_); }

std::unique_ptr<ZipArchive> ZipArchive::Open(const std::string& path) {
  unzFile zip = unzOpen64(path.c_str());
  if (zip == nullptr) return nullptr;
  return std::unique_ptr<ZipArchive>(new ZipArchive(zip));
}

ZipEntrySource::~ZipEntrySource() {
  // Closes the entry on the borrowed handle, so the archive must still be open at this point.
  if (open_) unzCloseCurrentFile(zip_);
}

std::unique_ptr<ZipEntrySource> ZipEntrySource::Open(unzFile zip, const unz64_file_pos& pos,
                                                     std::string* error) {
  unz64_file_pos p = pos;
  if (unzGoToFilePos64(zip, &p) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK) {
    *error = "damaged archive entry: cannot open it";
    return nullptr;
  }
  return std::unique_ptr<ZipEntrySource>(new ZipEntrySource(zip));
}

long ZipEntrySource::Read(char* buf, size_t n) {
  if (!open_) return 0;
  // minizip returns the count as an int, so a request is capped at 1 GiB to stay within its range.
  // n must not be 0, as a count of 0 is taken for the end below.
  unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
  int got = unzReadCurrentFile(zip_, buf, chunk);
  if (got > 0) return got;
  // Cleared before closing, so that neither the destructor nor a later Read touches the closed
  // entry. After an error, too, further calls return 0.
  open_ = false;
  // Closing after the whole entry was read is where a checksum mismatch shows.
  int closed = unzCloseCurrentFile(zip_);
  if (got < 0) {
    error_ = "damaged archive entry: inflate error " + std::to_string(got) +
             ", the rest of the entry is lost";
    return -1;
  }
  if (closed == UNZ_CRCERROR) {
    error_ = "damaged archive entry: checksum mismatch";
    return -1;
  }
  return 0;
}

std::unique_ptr<OwnedZipEntrySource> OwnedZipEntrySource::Open(const std::string& archive,
                                                               const unz64_file_pos& pos,
                                                               std::string* error) {
  std::unique_ptr<OwnedZipEntrySource> source(new OwnedZipEntrySource);
  source->archive_ = ZipArchive::Open(archive);
  if (!source->archive_) {
    *error = "not a readable zip archive";
    return nullptr;
  }
  source->entry_ = ZipEntrySource::Open(source->archive_->handle(), pos, error);
  if (!source->entry_) return nullptr;
  return source;
}

long OwnedZipEntrySource::Read(char* buf, size_t n) {
  long got = entry_->Read(buf, n);
  // Callers see only this object's error, so the inner one is copied out.
  if (got < 0) error_ = entry_->error();
  return got;
}

LineSplitter::LineSplitter(ByteSource* source, bool hold_partial)
    : source_(source), hold_partial_(hold_partial), buf_(new char[kBufferSize]) {}

// The line is a view into buf_ and holds only until the next call, which may move or overwrite the
// bytes. consumed_ counts newlines too: with "ab\ncd", it is 3 after "ab" and 5 after "cd"; with
// hold_partial_ set, "cd" is held back at the end and it stays 3.
bool LineSplitter::Next(std::string_view* line) {
  for (;;) {
    const char* start = buf_.get() + begin_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    if (nl != nullptr) {
      *line = std::string_view(start, static_cast<size_t>(nl - start));
      begin_ += line->size() + 1;
      consumed_ += line->size() + 1;
      return true;
    }
    size_t pending = end_ - begin_;
    if (eof_ || failed_) {
      // Bytes decoded before a read error are still good lines.
      if (pending == 0 || (hold_partial_ && !failed_)) return false;
      *line = std::string_view(start, pending);
      begin_ = end_;
      consumed_ += pending;
      return true;
    }
    // The rest of the long line follows in later calls. If its newline comes right after this
    // piece, the next line is empty.
    if (pending == kBufferSize) {
      // No newline in a whole buffer: hand it out as one piece.
      *line = std::string_view(start, pending);
      begin_ = end_ = 0;
      consumed_ += pending;
      return true;
    }
    // Moves the unfinished line to the front to make room behind it. Without this the Read below
    // could be asked for 0 bytes, and its 0 would pass for the end of the input.
    if (begin_ > 0) {
      std::memmove(buf_.get(), start, pending);
      begin_ = 0;
      end_ = pending;
    }
    long got = source_->Read(buf_.get() + end_, kBufferSize - end_);
    if (got < 0) {
      failed_ = true;
    } else if (got == 0) {
      eof_ = true;
    } else {
      end_ += static_cast<size_t>(got);
    }
  }
}

}  // namespace logview
