// Keeps a process that forks while other threads log from handing its
// child locks that stay held for ever.
#ifndef LIBLOG_CORE_MESSAGE_FORK_GUARD_H
#define LIBLOG_CORE_MESSAGE_FORK_GUARD_H

namespace logcore {

// Registers the core's fork handlers once (also done at load). A layer
// above that has locks of its own calls this before registering its
// handlers, so that its locks, the outer ones, are taken first at a fork.
void InstallForkGuard();

}  // namespace logcore

#endif  // LIBLOG_CORE_MESSAGE_FORK_GUARD_H
