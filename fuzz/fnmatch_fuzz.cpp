// Glob matching over counted strings: "<pattern>\0<text>", each copied into
// a buffer of exactly its size so any read past either end is caught.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "logcore/vlog.h"

namespace {

bool Match(const std::string& pattern, const std::string& text) {
  std::unique_ptr<char[]> p(new char[pattern.size() + 1]);
  std::unique_ptr<char[]> t(new char[text.size() + 1]);
  memcpy(p.get(), pattern.data(), pattern.size());
  memcpy(t.get(), text.data(), text.size());
  // No terminating NUL: the matcher must keep to the counts.
  return logcore::SafeFNMatch_(p.get(), pattern.size(), t.get(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The matcher backtracks: its time grows with the text length to the
  // power of the number of stars. Bounded inputs keep every run short.
  if (size > 128) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (std::count(input.begin(), input.end(), '*') > 3) return 0;
  const size_t split = input.find('\0');
  const std::string pattern = input.substr(0, split);
  const std::string text = split == std::string::npos ? pattern : input.substr(split + 1);

  const bool matched = Match(pattern, text);
  const bool has_wildcard = pattern.find_first_of("*?") != std::string::npos;
  if (!has_wildcard && matched != (pattern == text)) abort();
  if (!Match(text, text)) abort();
  // A star in the text is taken literally by a star in the pattern before
  // it is tried as a wildcard, so the star rules hold for texts without one.
  if (text.find('*') == std::string::npos) {
    if (!Match("*", text)) abort();
    // A trailing star may match nothing (but "a**" does not match "a").
    if (matched && (pattern.empty() || pattern.back() != '*') && !Match(pattern + "*", text)) {
      abort();
    }
  }
  return 0;
}
