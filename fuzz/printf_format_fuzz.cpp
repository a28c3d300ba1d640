// FormatPrintf against vsnprintf on a format and arguments derived from the
// input: its bytes drive the same generator as the differential test, so
// every choice of flag, width, precision, length, conversion, literal text,
// argument value and buffer size is the fuzzer's. A difference aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/printf_cases.h"

namespace {

class ByteSource {
 public:
  ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Exhausted input reads as zeros, which picks the first choice.
  unsigned Next(unsigned bound) {
    unsigned value = Byte();
    if (bound > 256) {
      value |= Byte() << 8;
      value |= Byte() << 16;
    }
    return value % bound;
  }

  unsigned long long Bits() {
    unsigned long long value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | Byte();
    return value;
  }

 private:
  unsigned Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

// The address sanitizer's own printf format checker gives up (and aborts)
// on some of the odd formats vsnprintf is given here on purpose.
extern "C" const char* __asan_default_options() { return "check_printf=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteSource source(data, size);
  printfcases::Generator<ByteSource> generator(source);
  const printfcases::Case c = generator.Make();
  const printfcases::Outcome outcome = printfcases::Run(c);
  if (!outcome.same) {
    std::fprintf(stderr, "%s\n", outcome.detail.c_str());
    std::abort();
  }
  return 0;
}
