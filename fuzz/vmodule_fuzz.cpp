// The FLAGS_vmodule list ("pattern=level,..."), parsed afresh for every
// input, then looked up through a verbose site and changed through
// SetVLOGLevel. Input: "<vmodule>\0<file name>\0<pattern>".
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/message/vlog_internal.h"
#include "logcore/flags.h"
#include "logcore/vlog.h"

namespace {

std::string Piece(const std::string& input, size_t* pos) {
  if (*pos > input.size()) return "";
  size_t end = input.find('\0', *pos);
  if (end == std::string::npos) end = input.size();
  std::string piece = input.substr(*pos, end - *pos);
  *pos = end + 1;
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // SetVLOGLevel's own verbose site caches its level on its second run;
  // with a pattern that never names its module it caches FLAGS_v, not an
  // entry that a later reset would free.
  logcore::SetVLOGLevel("zz-fuzz-none", 0);
  logcore::SetVLOGLevel("zz-fuzz-none", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bounded as in fnmatch_fuzz: the matcher backtracks at every star.
  if (size > 256) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (std::count(input.begin(), input.end(), '*') > 3) return 0;
  size_t pos = 0;
  const std::string vmodule = Piece(input, &pos);
  const std::string file = Piece(input, &pos);
  const std::string pattern = Piece(input, &pos);

  logcore::ResetVModuleForTesting();
  FLAGS_vmodule = vmodule;
  FLAGS_v = 0;
  int32_t* site = nullptr;
  int32_t site_default = 0;
  logcore::InitVLOG3__(&site, &site_default, file.c_str(), 1);  // parses
  logcore::InitVLOG3__(&site, &site_default, file.c_str(), 1);  // caches
  if (site == nullptr) abort();
  if (!pattern.empty()) {
    logcore::SetVLOGLevel(pattern.c_str(), 3);
    logcore::SetVLOGLevel(pattern.c_str(), 4);
    // A site of a module named by the pattern resolves through the list.
    int32_t* pattern_site = nullptr;
    logcore::InitVLOG3__(&pattern_site, &site_default, (pattern + ".cc").c_str(), 1);
    if (pattern_site == nullptr) abort();
  }
  FLAGS_vmodule.clear();
  return 0;
}
