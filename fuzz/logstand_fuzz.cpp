// The stand-in daemon's record decoder on arbitrary datagrams and streams:
// every line it makes is printable, whatever the host sent, and a stream
// never holds more than a bounded number of bytes however it arrives.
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

  // The same bytes as a device stream arriving in pieces: the first byte
  // sets the size of the pieces, and a record longer than the bound is cut
  // to it (the input is repeated, so that such records occur).
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] * 97u;
  const int repeats = 1 + static_cast<int>(logstand::kMaxRecordBytes * 3 / (size + 1) > 64
                                               ? 64
                                               : logstand::kMaxRecordBytes * 3 / (size + 1));
  logstand::StreamDecoder stream;
  std::string line;
  uint64_t fed = 0, described = 0;
  for (int r = 0; r < repeats; ++r) {
    for (size_t at = 0; at < size; at += piece) {
      size_t n = size - at < piece ? size - at : piece;
      stream.Append(bytes.data() + at, n);
      fed += n;
      while (stream.Take("tag", &line)) {
        CheckPrintable(line);
        described += std::strtoull(line.c_str(), nullptr, 10);
        // A cut record keeps no more than the bound: four bytes of escape
        // per byte at most, and the fields' names.
        if (line.size() > logstand::kMaxRecordBytes * 4 + 64) abort();
      }
      if (stream.pending() > 2 * logstand::kMaxRecordBytes) abort();
    }
  }
  // Every byte is in a described record, the record still open, or dropped
  // from a cut record not yet ended; never counted twice.
  if (described > fed) abort();
  return 0;
}
