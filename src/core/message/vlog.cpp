// Verbose levels per source module: the FLAGS_vmodule list, the glob
// matcher and the first-run resolution of a verbose site.
#include "logcore/vlog.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/config/core_state.h"
#include "core/config/flags_internal.h"
#include "core/message/vlog_internal.h"
#include "logcore/mutex.h"
#include "logcore/raw_logging.h"

namespace logcore {
namespace {

// Entries are never removed, so sites may keep pointers to their levels.
struct VModuleInfo {
  std::string module_pattern;
  // Resolved sites point at this field, so a change made by SetVLOGLevel reaches them without
  // another lookup.
  int32_t vlog_level;
  VModuleInfo* next;
};

// Guards the list, the levels as they are set or matched, and inited_vmodule.
Mutex vmodule_lock;
VModuleInfo* vmodule_list = nullptr;
bool inited_vmodule = false;

struct VerboseFlagsAtLoad {
  VerboseFlagsAtLoad() {
    FLAGS_v = flags_internal::Int32FromEnv("LOGCORE_v", 0);
    FLAGS_vmodule = flags_internal::StringFromEnv("LOGCORE_vmodule", "");
  }
};
VerboseFlagsAtLoad verbose_flags_at_load LOGCORE_LOAD_STAGE(LOGCORE_STAGE_VLOG);

// Parses "pattern=level,pattern=level" into the front of the list. Caller
// holds vmodule_lock.
void VLOG2Initializer() {
  const char* vmodule = FLAGS_vmodule.c_str();
  const char* sep;
  // New entries are chained apart so that they keep the flag's order, then go ahead of what the
  // list already holds: "a=1,b=2" parsed onto a list of c gives a, b, c. Order matters because
  // lookups stop at the first match.
  VModuleInfo* head = nullptr;
  VModuleInfo* tail = nullptr;
  while ((sep = strchr(vmodule, '=')) != nullptr) {
    std::string pattern(vmodule, static_cast<size_t>(sep - vmodule));
    int module_level;
    // An entry whose level is no number is skipped and parsing goes on after the next comma:
    // "a=x,b=2" adds only b.
    if (sscanf(sep, "=%d", &module_level) == 1) {
      VModuleInfo* info = new VModuleInfo{pattern, module_level, nullptr};
      if (head != nullptr) {
        tail->next = info;
      } else {
        head = info;
      }
      tail = info;
    }
    vmodule = strchr(sep, ',');
    if (vmodule == nullptr) break;
    vmodule++;
  }
  if (head != nullptr) {
    tail->next = vmodule_list;
    vmodule_list = head;
  }
  inited_vmodule = true;
}

}  // namespace

void ResetVModuleForTesting() {
  MutexLock l(&vmodule_lock);
  while (vmodule_list != nullptr) {
    VModuleInfo* next = vmodule_list->next;
    delete vmodule_list;
    vmodule_list = next;
  }
  inited_vmodule = false;
}

// Matches the whole of str, not a part of it: '?' stands for one character, '*' for any run, even
// an empty one. Lengths are passed in, so str may be a piece of a longer path, as InitVLOG3__
// needs.
bool SafeFNMatch_(const char* pattern, size_t patt_len, const char* str, size_t str_len) {
  size_t p = 0;
  size_t s = 0;
  while (true) {
    if (p == patt_len && s == str_len) return true;
    if (p == patt_len) return false;
    // With str used up, only a single closing '*' can still match, so "ab*" accepts "ab".
    if (s == str_len) return p + 1 == patt_len && pattern[p] == '*';
    if (pattern[p] == str[s] || pattern[p] == '?') {
      p++;
      s++;
      continue;
    }
    if (pattern[p] == '*') {
      if (p + 1 == patt_len) return true;
      // Tries the pattern after the star at each remaining position. For "ab*c" on "abxxc", "c" is
      // tried against "xxc", "xc" and then "c", which matches.
      do {
        if (SafeFNMatch_(pattern + (p + 1), patt_len - (p + 1), str + s, str_len - s)) {
          return true;
        }
        s++;
      } while (s != str_len);
      return false;
    }
    return false;
  }
}

// Returns the level in force before the call: that of the first entry equal to or matching
// module_pattern, or FLAGS_v when there is none.
int SetVLOGLevel(const char* module_pattern, int log_level) {
  int result = FLAGS_v;
  size_t const pattern_len = strlen(module_pattern);
  bool found = false;
  {
    MutexLock l(&vmodule_lock);
    for (VModuleInfo* info = vmodule_list; info != nullptr; info = info->next) {
      if (info->module_pattern == module_pattern) {
        if (!found) {
          result = info->vlog_level;
          found = true;
        }
        info->vlog_level = log_level;
      } else if (!found && SafeFNMatch_(info->module_pattern.c_str(),
                                        info->module_pattern.size(), module_pattern,
                                        pattern_len)) {
        result = info->vlog_level;
        found = true;
      }
    }
    if (!found) {
      // Put at the front, so a newer pattern wins over older ones for sites resolved later.
      vmodule_list = new VModuleInfo{module_pattern, log_level, vmodule_list};
    }
  }
  // Must stay outside the lock's scope: a verbose site resolved for the first time takes
  // vmodule_lock in InitVLOG3__.
  if (VLOG_IS_ON(1)) {
    RawLog__(INFO, __FILE__, __LINE__, "Set VLOG level for \"%s\" to %d", module_pattern,
             log_level);
  }
  return result;
}

bool InitVLOG3__(int32_t** site_flag, int32_t* site_default, const char* fname,
                 int32_t verbose_level) {
  MutexLock l(&vmodule_lock);
  // Taken before the parse, so the call that parses the flag answers its site without caching; the
  // site's next call caches.
  bool read_vmodule_flag = inited_vmodule;
  if (!read_vmodule_flag) VLOG2Initializer();

  int old_errno = errno;

  // The module name is the file name up to its first dot, less "-inl": "net/http-inl.h" gives
  // "http-inl", then "http".
  const char* base = strrchr(fname, '/');
  base = base != nullptr ? base + 1 : fname;
  const char* base_end = strchr(base, '.');
  size_t base_length = base_end != nullptr ? static_cast<size_t>(base_end - base) : strlen(base);
  // Inline headers share their module's level.
  if (base_length >= 4 && memcmp(base + base_length - 4, "-inl", 4) == 0) base_length -= 4;

  // With no matching pattern the site follows its default; otherwise the first match in list order
  // decides.
  int32_t* site_flag_value = site_default;
  for (VModuleInfo* info = vmodule_list; info != nullptr; info = info->next) {
    if (SafeFNMatch_(info->module_pattern.c_str(), info->module_pattern.size(), base,
                     base_length)) {
      site_flag_value = &info->vlog_level;
      break;
    }
  }
  // Caching before the first parse would pin the site to a level the
  // parse might still change.
  if (read_vmodule_flag) *site_flag = site_flag_value;

  errno = old_errno;
  return *site_flag_value >= verbose_level;
}

}  // namespace logcore
