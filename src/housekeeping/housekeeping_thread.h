// The housekeeping thread: one per process, it tidies log directories after
// their files rotate (the re-arrangement walk, then the cleaner pass) and,
// for the directories that asked for archiving, runs the compression pass
// every two hours. A rotation only closes and opens; whatever walks the
// disk happens here, with no lock of the core held.
#ifndef LIBLOG_HOUSEKEEPING_HOUSEKEEPING_THREAD_H
#define LIBLOG_HOUSEKEEPING_HOUSEKEEPING_THREAD_H

#include <string>

namespace logcore {
namespace housekeeping {

// Asks for the tidying a rotation of the file object named base_filename
// calls for: with a chosen name the re-arrangement walk of its directory,
// then, while the cleaner is enabled, one cleaner pass. Everything the
// passes read of the core's shared state is copied here, on the caller's
// thread (which holds the core's locks), so the thread never reads it.
//
// Requests for one file object coalesce while they wait; one made while
// its pass runs leads to one more pass. The thread is started at the first
// request; if none can be had the work runs on the caller's thread, as it
// must happen somewhere.
void RequestTidyAfterRotation(bool name_chosen, const std::string& base_filename);

// Has the thread run a compression pass over log_dir at once and then every
// two hours. False (nothing changes) for a directory already registered in
// this process or when no thread can be had.
bool AddArchivedDirectory(const std::string& log_dir);

// No tidy request waits and no pass of any kind runs.
bool Idle();

// Set at exit once it no longer waits for the thread: walks in progress
// stop at their next entry.
bool StopRequested();

// Set when exit begins: an archive pass ends between directories.
bool ExitBegun();

}  // namespace housekeeping
}  // namespace logcore

#endif  // LIBLOG_HOUSEKEEPING_HOUSEKEEPING_THREAD_H
