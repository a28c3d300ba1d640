// isZipFile on files of arbitrary content: true exactly for files of at
// least 22 bytes that start with a zip signature.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "scratch_file.h"
#include "vostel/archive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzscratch::Make("zipfuzz", "candidate");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzscratch::Write(data, size);

  uint32_t magic = 0;
  if (size >= 4) memcpy(&magic, data, 4);
  const bool expected = size >= 22 && (magic == 0x06054b50u || magic == 0x04034b50u);
  if (isZipFile(fuzzscratch::Path()) != expected) abort();
  return 0;
}
