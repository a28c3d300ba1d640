// Feeds arbitrary strings and counts to the tracking and typed-event
// functions and checks every record a backend would receive.
#include <sys/uio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/backend_table.h"
#include "vostel/log.h"

namespace {

int CheckRecord(int logId, int prio, struct iovec* vec, size_t count) {
  if (prio != 4 || count == 0 || count > 4) abort();
  if (logId == 253 || logId == 255) {
    // Tracking record: piece 1 is the value, at most 2047 bytes plus a NUL.
    if (count != 2 || vec[1].iov_len == 0 || vec[1].iov_len > 2048) abort();
    if (static_cast<const char*>(vec[1].iov_base)[vec[1].iov_len - 1] != '\0') abort();
  } else if (logId != 2) {
    abort();
  }
  for (size_t i = 0; i < count; ++i) {
    volatile char sink = 0;
    const char* p = static_cast<const char*>(vec[i].iov_base);
    for (size_t j = 0; j < vec[i].iov_len; ++j) sink = sink ^ p[j];  // every byte readable
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  frontend::Backends().writeVec.store(&CheckRecord);
  if (size < 2) return 0;
  const int kind = data[0] % 4;
  const int count = static_cast<int8_t>(data[1]) % 9;  // -8..8, never more than we pass
  // The rest: NUL-separated strings; an empty piece stands for a null pointer.
  std::vector<std::string> pieces;
  std::string current;
  for (size_t i = 2; i < size; ++i) {
    if (data[i] == 0) {
      pieces.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  pieces.push_back(current);
  const char* s[9] = {nullptr};
  for (size_t i = 0; i < 9 && i < pieces.size(); ++i) s[i] = pieces[i].empty() ? nullptr : pieces[i].c_str();

  vostelTrackEventLong(kind, count, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]);
  vostelTrackEventLongVector(s[0], s + 1, count);
  vostelTrackEvent(s[0], s[1]);
  vostelQuorrelTrackEvent(s[1], s[0]);
  vostelTraceEvent(count, s[0]);
  vostelEventWriteStr(kind, s[0]);
  vostelEventWrite(kind, data, size);
  return 0;
}
