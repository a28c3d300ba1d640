// Decoding of the records that logstand receives: logd and loggerd
// datagrams and the byte stream of the devices and the console, each turned
// into one printable line (host bytes escaped). Kept apart from the program
// so that a fuzz target can feed it arbitrary bytes.
#ifndef LIBLOG_TOOLS_LOGSTAND_RECORD_DECODER_H
#define LIBLOG_TOOLS_LOGSTAND_RECORD_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace logstand {

// One logd datagram: id, tid, time, priority, then tag and message.
std::string DecodeLogd(const std::string& datagram);

// One loggerd datagram: id, tid, time, priority, then a line, a tracking
// record or a typed event by its id.
std::string DecodeLoggerd(const std::string& datagram);

// The most bytes of one record that are kept: a longer datagram is cut to
// this, and so is a longer record of a stream.
constexpr size_t kMaxRecordBytes = 1 << 17;

// The records of a device or console stream: a priority byte and two
// NUL-terminated strings (the tag, or on the console the time and the
// tag), arriving in pieces of any size. Memory stays bounded whatever is
// sent: a record longer than kMaxRecordBytes keeps its first
// kMaxRecordBytes, the rest is counted and dropped until the record ends.
class StreamDecoder {
 public:
  // At most kMaxRecordBytes at a time, so that pending bytes stay below
  // twice that.
  void Append(const char* data, size_t size);
  // Describes the next whole record in line ("N bytes prio=... LABEL=...
  // msg=...", with " (cut)" after the count of a cut one) and takes it;
  // false until one is whole.
  bool Take(const char* label, std::string* line);
  size_t pending() const { return pending_.size(); }

 private:
  std::string pending_;
  // A record being skipped past its kept part: its description so far,
  // its size so far, and the NULs still to come before it ends.
  bool skipping_ = false;
  bool cut_done_ = false;  // ended, its line not yet taken
  std::string kept_;
  uint64_t size_ = 0;
  int nuls_left_ = 0;
};

}  // namespace logstand

#endif  // LIBLOG_TOOLS_LOGSTAND_RECORD_DECODER_H
