// Symbol names of code addresses through the dynamic loader's symbol
// tables and the C++ ABI demangler.
#include "logcore/symbolize.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "platform/crash_support.h"

namespace logcore {

// On false, out is left untouched; on true it holds a terminated name, demangled where possible.
bool Symbolize(void* pc, char* out, int out_size) {
  // Cast to size_t below, a negative size would turn huge and pass both length checks.
  if (out_size < 0) abort();
  Dl_info info;
  if (platform::FindSymbol(pc, &info) == 0 || info.dli_sname == nullptr) return false;
  size_t size = static_cast<size_t>(out_size);
  size_t name_len = strlen(info.dli_sname);
  if (name_len + 1 > size) return false;
  memcpy(out, info.dli_sname, name_len + 1);

  int status = 0;
  char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
  if (status == 0 && demangled != nullptr) {
    size_t demangled_len = strlen(demangled);
    // Otherwise the raw name copied above stays; a 40-character result needs out_size of at least
    // 41.
    if (demangled_len <= 255 && demangled_len + 1 <= size) {
      memcpy(out, demangled, demangled_len + 1);
    }
  }
  // The demangler's result is malloc'ed; null is harmless here.
  free(demangled);
  return true;
}

// The callback is dropped, so Symbolize never consults it.
void InstallSymbolizeCallback(SymbolizeCallback) {}

void InstallSymbolizeOpenObjectFileCallback(SymbolizeOpenObjectFileCallback) {}

}  // namespace logcore
