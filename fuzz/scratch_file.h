// A file for a fuzz target to write each input into, when the code under
// test reads from a path: in a directory of its own under TMPDIR (or /tmp),
// removed when the fuzzer exits.
#ifndef LIBLOG_FUZZ_SCRATCH_FILE_H
#define LIBLOG_FUZZ_SCRATCH_FILE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace fuzzscratch {

inline std::string& Path() {
  static std::string path;
  return path;
}

// Makes the directory; name is the file's name inside it.
inline void Make(const char* tag, const char* name) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/liblog-" + tag + "-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) abort();
  Path() = pattern + "/" + name;
  atexit([] {
    unlink(Path().c_str());
    rmdir(Path().substr(0, Path().rfind('/')).c_str());
  });
}

// Replaces the file's content with the input.
inline void Write(const uint8_t* data, size_t size) {
  FILE* file = fopen(Path().c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, file) != size) abort();
  fclose(file);
}

}  // namespace fuzzscratch

#endif  // LIBLOG_FUZZ_SCRATCH_FILE_H
