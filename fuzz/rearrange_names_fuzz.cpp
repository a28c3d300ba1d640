// Feeds arbitrary file names to the re-arrangement's name parsers, with the
// type prefixes empty, set as a running program sets them, or taken from
// the input, and checks what each parser may return.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/config/core_state.h"
#include "logcore/log_rearrange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string name = input;
  switch (data[0] % 3) {
    case 0:  // before any base name was set
      logcore::gCommonFilePrefix.clear();
      logcore::gTraceFilePrefix.clear();
      break;
    case 1:
      logcore::gCommonFilePrefix = "common-fuzz-";
      logcore::gTraceFilePrefix = "trace-fuzz-";
      break;
    default: {  // prefixes of any content: "<common>\0<trace>\0<name>"
      const size_t a = input.find('\0');
      const size_t b = a == std::string::npos ? a : input.find('\0', a + 1);
      if (b == std::string::npos) return 0;
      logcore::gCommonFilePrefix = input.substr(0, a);
      logcore::gTraceFilePrefix = input.substr(a + 1, b - a - 1);
      name = input.substr(b + 1);
    }
  }
  const std::string date = logcore::get_date_dir_by_filename(name);
  if (date.size() > 8 || date.size() > name.size()) abort();
  const int type = logcore::get_logtype_by_filename(name);
  if (type != 0 && type != 1) abort();
  (void)logcore::get_pid_by_filename(name);
  return 0;
}
