// Verbose logging levels per source module.
#ifndef LOGCORE_VLOG_H
#define LOGCORE_VLOG_H

#include <cstddef>

#include "logcore/export.h"
#include "logcore/flags.h"

namespace logcore {

// Glob match of str against pattern ('*' any run, '?' one character) over
// counted strings.
LOGCORE_EXPORT bool SafeFNMatch_(const char* pattern, size_t pattern_len, const char* str,
                                 size_t str_len);

// Sets the verbose level of every module matching module_pattern exactly,
// adding the pattern when none does. Returns the level that applied to the
// pattern before the call.
LOGCORE_EXPORT int SetVLOGLevel(const char* module_pattern, int log_level);

// First run of a verbose site in fname: resolves the level variable of its
// module (site_default unless FLAGS_vmodule names the module), caches it in
// *site_flag and says whether verbose_level is on.
LOGCORE_EXPORT bool InitVLOG3__(int32_t** site_flag, int32_t* site_default, const char* fname,
                                int32_t verbose_level);

}  // namespace logcore

// True when verbose logging at verboselevel is on for the calling source
// file. Each site caches a pointer to its level after its first run.
#define VLOG_IS_ON(verboselevel)                                                  \
  __extension__({                                                                 \
    static int32_t* vlocal__ = nullptr;                                           \
    int32_t verbose_level__ = (verboselevel);                                     \
    (vlocal__ == nullptr                                                          \
         ? ::logcore::InitVLOG3__(&vlocal__, &fLI::FLAGS_v, __FILE__, verbose_level__) \
         : *vlocal__ >= verbose_level__);                                         \
  })

#endif  // LOGCORE_VLOG_H
