// Counts heap allocations per thread by replacing the allocation functions
// of the program that includes this (once, in one file) with counting
// wrappers around glibc's own. tAllocations is the calling thread's count.
#ifndef LIBLOG_BENCH_ALLOC_COUNTER_H
#define LIBLOG_BENCH_ALLOC_COUNTER_H

#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* ptr, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

// Initial-exec TLS of the executable: reading it allocates nothing.
static thread_local unsigned long long tAllocations = 0;

void* malloc(size_t size) {
  ++tAllocations;
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  ++tAllocations;
  return __libc_calloc(count, size);
}
void* realloc(void* ptr, size_t size) {
  ++tAllocations;
  return __libc_realloc(ptr, size);
}
void* memalign(size_t alignment, size_t size) {
  ++tAllocations;
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  ++tAllocations;
  *out = __libc_memalign(alignment, size);
  return *out != nullptr ? 0 : 12;  // ENOMEM
}
void* aligned_alloc(size_t alignment, size_t size) {
  ++tAllocations;
  return __libc_memalign(alignment, size);
}
}

#endif  // LIBLOG_BENCH_ALLOC_COUNTER_H
