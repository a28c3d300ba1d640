// The Linux side of crash_support.h: alternate signal stacks, the
// interrupted program counter, the table of loaded modules, and the
// signal and loader calls of the failure paths.
#include "platform/crash_support.h"

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

// Room for the handler's buffers (a few kilobytes), the unwinder and the
// symbol lookup, with a wide margin: an overflow here has no second chance.
constexpr size_t kAltStackSize = 64 * 1024;

struct AltStack {
  void* mapping;
  size_t mapping_size;
};

thread_local bool tAltStackChecked = false;

// Runs at the exit of a thread that got a stack from us: switch it off
// before unmapping, so a signal in the thread's last moments never lands on
// freed memory. (The main thread's stack stays until the process ends.)
void FreeAltStack(void* arg) {
  AltStack* stack = static_cast<AltStack*>(arg);
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 &&
      current.ss_sp == static_cast<char*>(stack->mapping) + (stack->mapping_size - kAltStackSize)) {
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  munmap(stack->mapping, stack->mapping_size);
  delete stack;
}

pthread_key_t AltStackKey() {
  static pthread_key_t key;
  static const bool created = pthread_key_create(&key, &FreeAltStack) == 0;
  (void)created;
  return key;
}

}  // namespace

bool EnsureAltSignalStack() {
  if (tAltStackChecked) return true;
  stack_t current;
  if (sigaltstack(nullptr, &current) != 0) return false;
  if ((current.ss_flags & SS_DISABLE) == 0) {
    tAltStackChecked = true;
    return true;
  }
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t mapping_size = page + kAltStackSize;
  void* mapping = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return false;
  // Stacks grow down: the guard page at the bottom turns an overflow of the
  // handler itself into a fault rather than a silent write into whatever
  // mapping lies below.
  if (mprotect(mapping, page, PROT_NONE) != 0) {
    munmap(mapping, mapping_size);
    return false;
  }
  stack_t stack = {};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = kAltStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(mapping, mapping_size);
    return false;
  }
  AltStack* owned = new AltStack{mapping, mapping_size};
  if (pthread_setspecific(AltStackKey(), owned) != 0) {
    // Without the key the stack would never be freed; a leak of one mapping
    // per thread is worse than no overflow report, so give it back.
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(mapping, mapping_size);
    delete owned;
    return false;
  }
  tAltStackChecked = true;
  return true;
}

uintptr_t InterruptedProgramCounter(const void* ucontext) {
  if (ucontext == nullptr) return 0;
  const ucontext_t* context = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(context->uc_mcontext.pc);
#elif defined(__arm__)
  return static_cast<uintptr_t>(context->uc_mcontext.arm_pc);
#elif defined(__riscv)
  return static_cast<uintptr_t>(context->uc_mcontext.__gregs[REG_PC]);
#else
  (void)context;
  return 0;
#endif
}

namespace {

constexpr size_t kMaxModules = 512;
constexpr size_t kPathPoolSize = 128 * 1024;

struct ModuleTable {
  LoadedModule modules[kMaxModules];
  size_t count;
  char paths[kPathPoolSize];
  size_t paths_used;
};

// Two tables: a refresh fills the one the handler is not reading and then
// publishes it, so the handler never sees a half-written list.
ModuleTable gTables[2];
std::atomic<int> gPublished{-1};
std::mutex gRefreshMutex;
unsigned long long gSeenAdds = 0;
unsigned long long gSeenSubs = 0;

const char* StorePath(ModuleTable* table, const char* path) {
  const size_t length = strlen(path);
  if (table->paths_used + length + 1 > kPathPoolSize) return "";
  char* stored = table->paths + table->paths_used;
  memcpy(stored, path, length + 1);
  table->paths_used += length + 1;
  return stored;
}

void BuildIdOf(const dl_phdr_info* info, char out[65]) {
  out[0] = '\0';
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const char* p = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
    const char* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      const ElfW(Nhdr)* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
      const char* name = p + sizeof(ElfW(Nhdr));
      const char* desc = name + ((note->n_namesz + 3) & ~3u);
      const char* next = desc + ((note->n_descsz + 3) & ~3u);
      if (next > end) break;
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && memcmp(name, "GNU", 4) == 0) {
        const size_t n = note->n_descsz < 32 ? note->n_descsz : 32;
        for (size_t b = 0; b < n; ++b) {
          const unsigned char byte = static_cast<unsigned char>(desc[b]);
          out[2 * b] = "0123456789abcdef"[byte >> 4];
          out[2 * b + 1] = "0123456789abcdef"[byte & 15];
        }
        out[2 * n] = '\0';
        return;
      }
      p = next;
    }
  }
}

struct Counters {
  unsigned long long adds, subs;
};

int ReadCounters(dl_phdr_info* info, size_t size, void* data) {
  Counters* counters = static_cast<Counters*>(data);
  if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
    counters->adds = info->dlpi_adds;
    counters->subs = info->dlpi_subs;
  }
  return 1;  // the counters are the same in every entry: one is enough
}

int AddModule(dl_phdr_info* info, size_t, void* data) {
  ModuleTable* table = static_cast<ModuleTable*>(data);
  if (table->count == kMaxModules) return 1;
  uintptr_t start = UINTPTR_MAX, end = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
    const uintptr_t s = info->dlpi_addr + ph.p_vaddr;
    if (s < start) start = s;
    if (s + ph.p_memsz > end) end = s + ph.p_memsz;
  }
  if (end == 0) return 0;  // nothing executable: no frame can be in it
  LoadedModule& module = table->modules[table->count++];
  module.load_bias = info->dlpi_addr;
  module.exec_start = start;
  module.exec_end = end;
  BuildIdOf(info, module.build_id);
  const char* name = info->dlpi_name;
  char exe[4096];
  if (name == nullptr || name[0] == '\0') {
    // The main program has no name in the loader's list.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    exe[n > 0 ? n : 0] = '\0';
    name = exe;
  }
  module.path = StorePath(table, name);
  return 0;
}

}  // namespace

void RefreshLoadedModules() {
  // A refresh under way elsewhere does the work; waiting for it could also
  // hang for ever in a child forked while another thread held the lock.
  std::unique_lock<std::mutex> lock(gRefreshMutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  Counters counters = {0, 0};
  dl_iterate_phdr(&ReadCounters, &counters);
  const int published = gPublished.load(std::memory_order_acquire);
  if (published >= 0 && counters.adds == gSeenAdds && counters.subs == gSeenSubs) return;
  ModuleTable* table = &gTables[published == 0 ? 1 : 0];
  table->count = 0;
  table->paths_used = 0;
  dl_iterate_phdr(&AddModule, table);
  gSeenAdds = counters.adds;
  gSeenSubs = counters.subs;
  gPublished.store(published == 0 ? 1 : 0, std::memory_order_release);
}

size_t LoadedModules(const LoadedModule** modules) {
  const int published = gPublished.load(std::memory_order_acquire);
  if (published < 0) {
    *modules = nullptr;
    return 0;
  }
  *modules = gTables[published].modules;
  return gTables[published].count;
}

int SetSignalAction(int signal_number, const struct sigaction* action, struct sigaction* previous) {
  return sigaction(signal_number, action, previous);
}

int SignalThisProcess(int signal_number) { return kill(getpid(), signal_number); }

int SystemProcessId() { return getpid(); }

int CallStack(void** frames, int max_depth) { return backtrace(frames, max_depth); }

int FindSymbol(const void* address, Dl_info* info) { return dladdr(address, info); }

}  // namespace platform
