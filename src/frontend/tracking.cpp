// Tracking records and typed events, handed to the writeVec slot.
#include <sys/uio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/backend_table.h"
#include "platform/diagnostic_output.h"
#include "vostel/log.h"

namespace {

constexpr int kTrackPriority = VOSTEL_LOG_MARK;
constexpr int kEventsLogId = VOSTEL_LOG_ID_EVENTS;
constexpr size_t kValueBufferSize = 2048;
// A kind 2 event is sampled: only every 600th frame is sent.
constexpr uint32_t kFrameSampling = 600;

// The callers that send load the slot once and keep the pointer in a local, so the null test and
// the call see the same function even if the slot changes in between.
frontend::WriteVecFn WriteVecSlot() {
  return frontend::Backends().writeVec.load(std::memory_order_acquire);
}

// Copies value into a zeroed stack buffer and sends piece 0 with it.
// empty_result is what an empty (or null) value returns.
int SendTrackingRecord(frontend::WriteVecFn write_vec, int log_id, const void* head,
                       size_t head_length, const char* value, int empty_result) {
  char buffer[kValueBufferSize];
  memset(buffer, 0, sizeof(buffer));
  // snprintf returns the length the whole value would need, not what fitted. A null or empty value
  // gives 0, so it takes the branch below and nothing is sent.
  int length = snprintf(buffer, sizeof(buffer), "%s", value != nullptr ? value : "");
  if (length <= 0) {
    platform::PrintNotice("snprintf failed\n");
    return empty_result;
  }
  // A value of 5000 bytes is cut to 2047 and sent as 2048 with its NUL; "abc" goes out as 4 bytes.
  size_t kept = static_cast<size_t>(length) < sizeof(buffer) ? static_cast<size_t>(length)
                                                             : sizeof(buffer) - 1;
  struct iovec vec[2];
  vec[0].iov_base = const_cast<void*>(head);
  vec[0].iov_len = head_length;
  vec[1].iov_base = buffer;
  vec[1].iov_len = kept + 1;
  return write_vec(log_id, kTrackPriority, vec, 2);
}

// The slot is tested before the key, so without a backend even a null key returns 0. The key
// travels with its NUL, which separates it from the value.
int TrackKeyValue(int log_id, const char* key, const char* value) {
  frontend::WriteVecFn write_vec = WriteVecSlot();
  if (write_vec == nullptr) return 0;
  if (key == nullptr) return -1;
  return SendTrackingRecord(write_vec, log_id, key, strlen(key) + 1, value, -1);
}

// Parses like strtoul (blanks, sign, stop at the first non-digit; no number
// is 0) and keeps the low 32 bits. Out-of-range text saturates instead of
// failing.
bool FramePassesSampling(const std::string& frame) {
  // "1200" passes and "601" does not. An empty frame parses as 0 and passes, so an event that
  // names no frame is sent.
  unsigned long parsed = strtoul(frame.c_str(), nullptr, 10);
  return static_cast<uint32_t>(parsed) % kFrameSampling == 0;
}

// The caller says which piece is first, since an empty joined string cannot tell: the pieces ""
// and "a" must give "|a".
void Append(std::string* joined, const char* piece, bool first) {
  if (!first) joined->push_back('|');
  joined->append(piece);
}

int SendTypedEvent(struct iovec* vec, size_t count) {
  frontend::WriteVecFn write_vec = WriteVecSlot();
  if (write_vec == nullptr) return 0;
  return write_vec(kEventsLogId, kTrackPriority, vec, count);
}

// A typed event of a fixed-size value: the tag, the type byte, the value.
int SendTypedValue(int tag, uint8_t type, const void* value, size_t size) {
  // Separate pieces leave no padding between the fields: an int event is 4 + 1 + 4 bytes, in the
  // host's byte order.
  struct iovec vec[3];
  vec[0].iov_base = &tag;
  vec[0].iov_len = sizeof(tag);
  vec[1].iov_base = &type;
  vec[1].iov_len = 1;
  vec[2].iov_base = const_cast<void*>(value);
  vec[2].iov_len = size;
  return SendTypedEvent(vec, 3);
}

}  // namespace

extern "C" {

int vostelTrackEvent(const char* key, const char* value) {
  return TrackKeyValue(VOSTEL_LOG_ID_TRACK, key, value);
}

int vostelQuorrelTrackEvent(const char* key, const char* value) {
  return TrackKeyValue(VOSTEL_LOG_ID_QUORREL_TRACK, key, value);
}

// The head is the raw bytes of id instead of a NUL-terminated key, and an empty or null text
// returns 0 where the keyed calls return -1.
int vostelTraceEvent(int id, const char* text) {
  frontend::WriteVecFn write_vec = WriteVecSlot();
  if (write_vec == nullptr) return 0;
  return SendTrackingRecord(write_vec, VOSTEL_LOG_ID_TRACK, &id, sizeof(id), text, 0);
}

int vostelTrackEventLong(int kind, int count, const char* key, ...) {
  if (key == nullptr || key[0] == '\0') {
    platform::PrintNotice("Error, track key is invalid.\n");
    return -1;
  }
  std::string value;
  std::string frame;
  bool frame_marked = false;
  va_list args;
  va_start(args, key);
  for (int i = 0; i < count; ++i) {
    const char* piece = va_arg(args, const char*);
    // count is only an upper bound: a null ends the list early, and the pieces before it are kept.
    if (piece == nullptr) break;
    Append(&value, piece, i == 0);
    if (kind != 2) continue;
    // The piece after "frameId" is the frame number, and both also stay in the value: "a",
    // "frameId", "1200" gives "a|frameId|1200" and frame "1200". A later pair replaces an earlier
    // one.
    if (strcmp(piece, "frameId") == 0) {
      frame_marked = true;
    } else if (frame_marked) {
      frame = piece;
      frame_marked = false;
    }
  }
  va_end(args);

  switch (kind) {
    case 0: return vostelTrackEvent(key, value.c_str());
    case 1: return vostelQuorrelTrackEvent(key, value.c_str());
    // A frame that is sampled out returns -1, the same result as an unknown kind.
    case 2: return FramePassesSampling(frame) ? vostelTrackEvent(key, value.c_str()) : -1;
    default: return -1;
  }
}

int vostelTrackEventLongVector(const char* key, const char** values, int count) {
  std::string value;
  for (int i = 0; values != nullptr && i < count; ++i) {
    if (values[i] == nullptr) break;
    Append(&value, values[i], i == 0);
  }
  // Tested here without a notice, and ahead of the slot, so a bad key returns -1 even when no
  // backend is set.
  if (key == nullptr || key[0] == '\0') return -1;
  return vostelTrackEvent(key, value.c_str());
}

int tirraTrackEventLongVector(const char* key, const char** values, int count) {
  return vostelTrackEventLongVector(key, values, count);
}

int vostelEventWrite(int tag, const void* payload, size_t len) {
  // A null payload of length 0 is valid and sends the tag alone.
  if (payload == nullptr && len != 0) return WriteVecSlot() == nullptr ? 0 : -1;
  struct iovec vec[2];
  vec[0].iov_base = &tag;
  vec[0].iov_len = sizeof(tag);
  vec[1].iov_base = const_cast<void*>(payload);
  vec[1].iov_len = len;
  return SendTypedEvent(vec, 2);
}

int vostelEventWriteInt(int tag, int value) {
  int32_t v = value;
  return SendTypedValue(tag, 0, &v, sizeof(v));
}

int vostelEventWriteLong(int tag, long long value) {
  int64_t v = value;
  return SendTypedValue(tag, 1, &v, sizeof(v));
}

int vostelEventWriteStr(int tag, const char* text) {
  if (text == nullptr) return WriteVecSlot() == nullptr ? 0 : -1;
  uint8_t type = 2;
  // The text follows its 4-byte length without a NUL: "abc" makes 4 + 1 + 4 + 3 bytes. Unlike a
  // tracking value, it is not cut to the buffer size, and an empty text is still sent.
  uint32_t length = static_cast<uint32_t>(strlen(text));
  struct iovec vec[4];
  vec[0].iov_base = &tag;
  vec[0].iov_len = sizeof(tag);
  vec[1].iov_base = &type;
  vec[1].iov_len = 1;
  vec[2].iov_base = &length;
  vec[2].iov_len = sizeof(length);
  vec[3].iov_base = const_cast<char*>(text);
  vec[3].iov_len = strlen(text);
  return SendTypedEvent(vec, 4);
}

}  // extern "C"
