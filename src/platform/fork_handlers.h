// Registration of fork handlers (pthread_atfork), behind a thin wrapper so
// that the layers above reach the system only through platform/.
#ifndef LIBLOG_PLATFORM_FORK_HANDLERS_H
#define LIBLOG_PLATFORM_FORK_HANDLERS_H

#include <pthread.h>

namespace platform {

// Runs prepare before every fork, parent in the parent and child in the
// child after it. 0, or an error number.
inline int RegisterForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) {
  return pthread_atfork(prepare, parent, child);
}

}  // namespace platform

#endif  // LIBLOG_PLATFORM_FORK_HANDLERS_H
