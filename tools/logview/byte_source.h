// Streams of bytes the viewer reads logs from: a file on disk, or one entry
// of a zip archive inflated as it is read (never unpacked to disk).
#ifndef LOGVIEW_BYTE_SOURCE_H
#define LOGVIEW_BYTE_SOURCE_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include <unzip.h>

namespace logview {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to n bytes: the count read, 0 at the end, -1 on an error whose
  // text error() then gives.
  virtual long Read(char* buf, size_t n) = 0;
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

class DiskSource : public ByteSource {
 public:
  ~DiskSource() override;
  // Opens path and positions it at offset; nullptr with *error set when the
  // file cannot be opened.
  static std::unique_ptr<DiskSource> Open(const std::string& path, uint64_t offset,
                                          std::string* error);
  long Read(char* buf, size_t n) override;
  // Whether the open file is the one with this identity: a path can name
  // another file by the time it is opened.
  bool Is(dev_t dev, ino_t ino) const;
  uint64_t Size() const;  // 0 when it cannot be told
  // The file's first n bytes (fewer when it is shorter), wherever reading
  // has got to.
  std::string Head(size_t n) const;
  bool Seek(uint64_t offset);

 private:
  explicit DiskSource(int fd) : fd_(fd) {}
  int fd_;
};

// A zip archive opened for reading. Each stream of the viewer's merge uses a
// handle of its own, since an archive handle reads one entry at a time.
class ZipArchive {
 public:
  ~ZipArchive();
  static std::unique_ptr<ZipArchive> Open(const std::string& path);
  unzFile handle() const { return zip_; }

 private:
  explicit ZipArchive(unzFile zip) : zip_(zip) {}
  unzFile zip_;
};

// One entry of an archive, read through the archive's handle. The handle
// must outlive the source. A damaged entry reports an inflate or checksum
// error instead of handing out garbage.
class ZipEntrySource : public ByteSource {
 public:
  ~ZipEntrySource() override;
  static std::unique_ptr<ZipEntrySource> Open(unzFile zip, const unz64_file_pos& pos,
                                              std::string* error);
  long Read(char* buf, size_t n) override;

 private:
  explicit ZipEntrySource(unzFile zip) : zip_(zip) {}
  unzFile zip_;
  bool open_ = true;
};

// A zip entry that owns its archive handle.
class OwnedZipEntrySource : public ByteSource {
 public:
  static std::unique_ptr<OwnedZipEntrySource> Open(const std::string& archive,
                                                   const unz64_file_pos& pos,
                                                   std::string* error);
  long Read(char* buf, size_t n) override;

 private:
  std::unique_ptr<ZipArchive> archive_;
  std::unique_ptr<ZipEntrySource> entry_;
};

// Splits a byte stream into lines, without their newline. A line longer than
// the buffer is handed out in buffer-sized pieces, so memory stays bounded
// whatever a damaged file holds.
class LineSplitter {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;
  // hold_partial: at the end of the stream an unterminated last line is kept
  // back (it may still be being written) instead of handed out.
  LineSplitter(ByteSource* source, bool hold_partial = false);
  // false at the end of the stream or on a read error (failed() tells).
  bool Next(std::string_view* line);
  bool failed() const { return failed_; }
  // Bytes of the stream handed out so far, newlines included.
  uint64_t consumed() const { return consumed_; }

 private:
  ByteSource* source_;
  bool hold_partial_;
  std::unique_ptr<char[]> buf_;
  size_t begin_ = 0, end_ = 0;
  bool eof_ = false, failed_ = false;
  uint64_t consumed_ = 0;
};

}  // namespace logview

#endif  // LOGVIEW_BYTE_SOURCE_H
