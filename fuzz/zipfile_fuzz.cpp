// isZipFile on files of arbitrary content: true exactly for files of at
// least 22 bytes that start with a zip signature.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "vostel/archive.h"

namespace {

std::string gPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/liblog-zipfuzz-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) abort();
  gPath = pattern + "/candidate";
  atexit([] {
    unlink(gPath.c_str());
    rmdir(gPath.substr(0, gPath.rfind('/')).c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = fopen(gPath.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, file) != size) abort();
  fclose(file);

  uint32_t magic = 0;
  if (size >= 4) memcpy(&magic, data, 4);
  const bool expected = size >= 22 && (magic == 0x06054b50u || magic == 0x04034b50u);
  if (isZipFile(gPath) != expected) abort();
  return 0;
}
