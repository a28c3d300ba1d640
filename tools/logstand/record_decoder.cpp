/*
 * Turns raw log records into single lines of text. The datagram decoders check the length of a
 * fixed header, read its fields by offset and hand the remaining bytes to a body decoder; a body
 * that has none of the expected shapes is shown as hex instead of being dropped. For streams,
 * Append collects bytes in pending_ and Take removes one record per call, so a caller repeats Take
 * until it returns false before appending more.
 */
#include "record_decoder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace logstand {
namespace {

// The string has ten characters, one for each priority from 0 to 9, so 6 gives W. The bound has to
// change together with the string.
char PriorityLetter(unsigned prio) { return prio <= 9 ? "??VDMIWEFS"[prio] : '?'; }

// Host bytes are shown escaped, so nothing a host sends can drive the terminal.
std::string Quote(const char* data, size_t length) {
  std::string out = "\"";
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    // Escaping the backslash too keeps a literal \x1b in the text distinct from an escaped 0x1b
    // byte, which is shown with a single backslash.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      out += escaped;
    }
  }
  return out + "\"";
}

std::string Quote(const std::string& text) { return Quote(text.data(), text.size()); }

std::string Hex(const std::string& bytes) {
  std::string out;
  char digits[4];
  for (unsigned char c : bytes) {
    snprintf(digits, sizeof(digits), "%02x", c);
    out += digits;
  }
  return out.empty() ? "-" : out;
}

// Copies the value out because the offset may be unaligned for T, and takes it in the host's byte
// order. Nothing is checked here: callers must make sure that offset + sizeof(T) lies within
// bytes.
template <typename T>
T Read(const std::string& bytes, size_t offset) {
  T value;
  memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

// Splits "first\0second\0" exactly; false for any other shape.
bool SplitTwoStrings(const std::string& bytes, std::string* first, std::string* second) {
  size_t end = bytes.find('\0');
  // A single string such as "a\0" passes this test, but the search for a second NUL then finds
  // none and the next check refuses it. With "a\0b\0" the NULs are at 1 and 3, and 3 is the last
  // index. A third NUL makes the second come too early. The outputs are untouched on failure.
  if (end == std::string::npos || bytes.empty() || bytes.back() != '\0') return false;
  size_t secondEnd = bytes.find('\0', end + 1);
  if (secondEnd != bytes.size() - 1) return false;
  *first = bytes.substr(0, end);
  *second = bytes.substr(end + 1, secondEnd - end - 1);
  return true;
}

std::string DecodeLine(const std::string& payload) {
  std::string tag, msg;
  if (!SplitTwoStrings(payload, &tag, &msg)) return "raw=" + Hex(payload);
  return "tag=" + Quote(tag) + " msg=" + Quote(msg);
}

bool Printable(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// A tracking record is key\0value\0, or a 32-bit id followed by text\0.
std::string DecodeTracking(const std::string& payload) {
  std::string key, value;
  // The key must be printable because an id can split the same way: the bytes 05 01 02 00 'h' 'i'
  // 00 form two strings, but the key would be three control bytes, so they are read as an id and
  // "hi".
  if (SplitTwoStrings(payload, &key, &value) && Printable(key)) {
    return "track key=" + Quote(key) + " value=" + Quote(value);
  }
  // The search starts behind the id, whose own bytes may be zero; the first NUL of the text must
  // be the last byte. Five bytes are an id with empty text.
  if (payload.size() >= 5 && payload.back() == '\0' &&
      payload.find('\0', 4) == payload.size() - 1) {
    return "trace id=" + std::to_string(Read<int32_t>(payload, 0)) +
           " text=" + Quote(payload.substr(4, payload.size() - 5));
  }
  return "raw=" + Hex(payload);
}

// A typed event is a 32-bit tag, then a type byte and its value, or raw bytes.
std::string DecodeEvent(const std::string& payload) {
  if (payload.size() < 4) return "raw=" + Hex(payload);
  std::string out = "event tag=" + std::to_string(Read<int32_t>(payload, 0));
  std::string rest = payload.substr(4);
  if (rest.size() == 5 && rest[0] == 0) return out + " int=" + std::to_string(Read<int32_t>(rest, 1));
  if (rest.size() == 9 && rest[0] == 1) {
    return out + " long=" + std::to_string(Read<int64_t>(rest, 1));
  }
  // The size test comes first, so that the length can be read and the subtraction cannot wrap. The
  // stored length must match exactly: 3 needs a rest of 8 bytes.
  if (rest.size() >= 5 && rest[0] == 2 && Read<uint32_t>(rest, 1) == rest.size() - 5) {
    return out + " str=" + Quote(rest.substr(5));
  }
  return out + " payload=" + Hex(rest);
}

std::string Stamp(uint32_t seconds, uint32_t nanoseconds) {
  char text[32];
  // The padding to nine digits keeps the fraction right: 5 seconds and 42 nanoseconds give
  // 5.000000042, not 5.42.
  snprintf(text, sizeof(text), "%u.%09u", seconds, nanoseconds);
  return text;
}

std::string Priority(unsigned prio) {
  return "prio=" + std::to_string(prio) + "/" + std::string(1, PriorityLetter(prio));
}

}  // namespace

std::string DecodeLogd(const std::string& datagram) {
  // Header layout: id at 0, 16-bit tid at 1, seconds at 3, nanoseconds at 7, priority at 11,
  // payload from 12.
  if (datagram.size() < 12) return "short raw=" + Hex(datagram);
  return "id=" + std::to_string(static_cast<uint8_t>(datagram[0])) +
         " tid=" + std::to_string(Read<uint16_t>(datagram, 1)) +
         " time=" + Stamp(Read<uint32_t>(datagram, 3), Read<uint32_t>(datagram, 7)) + " " +
         Priority(static_cast<uint8_t>(datagram[11])) + " " + DecodeLine(datagram.substr(12));
}

std::string DecodeLoggerd(const std::string& datagram) {
  // The tid has 32 bits here, which moves every later field two bytes on compared with DecodeLogd:
  // seconds at 5, nanoseconds at 9, priority at 13, payload from 14.
  if (datagram.size() < 14) return "short raw=" + Hex(datagram);
  unsigned logId = static_cast<uint8_t>(datagram[0]);
  std::string payload = datagram.substr(14);
  std::string body;
  if (logId == 253 || logId == 254 || logId == 255) {
    body = DecodeTracking(payload);
  } else if (logId == 2) {
    body = DecodeEvent(payload);
  } else {
    body = DecodeLine(payload);
  }
  return "id=" + std::to_string(logId) + " tid=" + std::to_string(Read<uint32_t>(datagram, 1)) +
         " time=" + Stamp(Read<uint32_t>(datagram, 5), Read<uint32_t>(datagram, 9)) + " " +
         Priority(static_cast<uint8_t>(datagram[13])) + " " + body;
}

namespace {

// "N bytes[ (cut)] prio=P/L label="head" msg="msg"" of a record whose kept
// bytes are record (priority byte first) and whose size was size.
std::string DescribeStreamRecord(const std::string& record, uint64_t size, bool cut,
                                 const char* label) {
  unsigned prio = static_cast<uint8_t>(record[0]);
  // Starts at 1 so that a priority byte of zero is not taken for a terminator. For 04 'a' 'b' 00
  // 'c' 'd' 00, first is 3 and second is 6. A cut record may lack either NUL: head or msg then
  // runs to the end of the kept bytes.
  size_t first = record.find('\0', 1);
  size_t second = first == std::string::npos ? first : record.find('\0', first + 1);
  std::string head = record.substr(1, first == std::string::npos ? first : first - 1);
  std::string msg = first == std::string::npos
                        ? std::string()
                        : record.substr(first + 1, second == std::string::npos ? second
                                                                             : second - first - 1);
  return std::to_string(size) + " bytes" + (cut ? " (cut)" : "") + " " + Priority(prio) + " " +
         label + "=" + Quote(head) + " msg=" + Quote(msg);
}

}  // namespace

void StreamDecoder::Append(const char* data, size_t size) {
  // Past a cut record's kept part only the NULs that end it matter.
  while (skipping_ && size > 0) {
    const void* nul = std::memchr(data, '\0', size);
    size_t used = nul == nullptr ? size : static_cast<size_t>(static_cast<const char*>(nul) - data) + 1;
    size_ += used;
    data += used;
    size -= used;
    // At the last NUL the loop stops, and the bytes behind it go to pending_ as the start of the
    // next record.
    if (nul != nullptr && --nuls_left_ == 0) {
      skipping_ = false;
      cut_done_ = true;
    }
  }
  pending_.append(data, size);
}

bool StreamDecoder::Take(const char* label, std::string* line) {
  // A finished cut record came before whatever is in pending_, so it goes out first to keep the
  // order.
  if (cut_done_) {
    // Its line is made once it ended, so that it gives the record's size.
    *line = DescribeStreamRecord(kept_, size_, true, label);
    kept_.clear();
    cut_done_ = false;
    return true;
  }
  if (skipping_ || pending_.empty()) return false;
  size_t first = pending_.find('\0', 1);
  size_t second = first == std::string::npos ? first : pending_.find('\0', first + 1);
  // second is an index, so a record of exactly kMaxRecordBytes, its final NUL included, still
  // counts as whole.
  if (second != std::string::npos && second < kMaxRecordBytes) {
    *line = DescribeStreamRecord(pending_.substr(0, second + 1), second + 1, false, label);
    pending_.erase(0, second + 1);
    return true;
  }
  if (pending_.size() < kMaxRecordBytes) return false;
  // Too long: keep its start, drop the rest as it comes.
  kept_ = pending_.substr(0, kMaxRecordBytes);
  // If the first NUL lies within the kept part, only the one that ends the message is still to
  // come; otherwise both are.
  nuls_left_ = first == std::string::npos || first >= kMaxRecordBytes ? 2 : 1;
  size_ = kMaxRecordBytes;
  // The tail goes through Append again with skipping_ set, so its NULs and bytes are counted like
  // later input. pending_ has to be emptied before that, as Append may put the next record there.
  // The repeated Take then either finds the cut record finished or returns false, so it goes no
  // deeper.
  std::string rest = pending_.substr(kMaxRecordBytes);
  pending_.clear();
  skipping_ = true;
  Append(rest.data(), rest.size());
  return Take(label, line);
}

}  // namespace logstand
