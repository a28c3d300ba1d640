// Symbol names of code addresses, for stack dumps and crash files.
#ifndef LOGCORE_SYMBOLIZE_H
#define LOGCORE_SYMBOLIZE_H

#include <cstddef>
#include <cstdint>

#include "logcore/export.h"

namespace logcore {

// Writes the (demangled when possible) name of the dynamic symbol that
// contains pc into out, NUL-terminated. Returns false when no symbol
// contains pc or its name does not fit out_size. A negative out_size
// aborts. Demangling may allocate: a signal handler that must not should
// not call it.
LOGCORE_EXPORT bool Symbolize(void* pc, char* out, int out_size);

// Hooks for hosts that resolve symbols themselves. Accepted and ignored:
// the lookup above needs no help from the host.
typedef int (*SymbolizeCallback)(int fd, void* pc, char* out, size_t out_size,
                                 uint64_t relocation);
LOGCORE_EXPORT void InstallSymbolizeCallback(SymbolizeCallback callback);

typedef int (*SymbolizeOpenObjectFileCallback)(uint64_t pc, uint64_t& start_address,
                                               uint64_t& base_address, char* out_file_name,
                                               int out_file_name_size);
LOGCORE_EXPORT void InstallSymbolizeOpenObjectFileCallback(
    SymbolizeOpenObjectFileCallback callback);

}  // namespace logcore

#endif  // LOGCORE_SYMBOLIZE_H
