// The stand-in daemon's record decoder on arbitrary datagrams and streams:
// every line it makes is printable, whatever the host sent.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tools/logstand/record_decoder.h"

namespace {

void CheckPrintable(const std::string& line) {
  for (unsigned char c : line) {
    if (c < 0x20 || c > 0x7e) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckPrintable(logstand::DecodeLogd(bytes));
  CheckPrintable(logstand::DecodeLoggerd(bytes));

  // The same bytes as a device stream arriving in two reads.
  std::string pending;
  std::string line;
  const size_t half = size / 2;
  pending.append(bytes, 0, half);
  size_t taken = 0;
  while (logstand::TakeStreamRecord(&pending, "tag", &line)) {
    CheckPrintable(line);
    taken++;
  }
  pending.append(bytes, half, std::string::npos);
  while (logstand::TakeStreamRecord(&pending, "tag", &line)) {
    CheckPrintable(line);
    taken++;
  }
  if (taken > size / 3 + 1) abort();  // a record has at least three bytes
  if (pending.size() > size) abort();
  return 0;
}
