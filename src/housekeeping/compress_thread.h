// The compression thread: every two hours it packs the date directories of a
// log directory that lie before today into zip archives beside them.
#ifndef LIBLOG_HOUSEKEEPING_COMPRESS_THREAD_H
#define LIBLOG_HOUSEKEEPING_COMPRESS_THREAD_H

#include <ctime>
#include <string>

namespace archive {

// Where a pass reads the current time; tests hand in a fixed clock.
using Clock = time_t (*)();

// One pass over log_dir. Returns false, having done nothing, when the
// directory cannot be opened or another pass (of this or another process)
// is working on it.
bool RunCompressionPass(std::string log_dir, Clock now = nullptr);

// Starts the detached thread that runs a pass at once and then every two
// hours on its own copy of log_dir. A null or empty log_dir, a directory that
// already has a thread in this process, or a thread that cannot be created
// starts nothing; the result says whether a thread was started.
bool StartCompressionThread(const char* log_dir);

}  // namespace archive

#endif  // LIBLOG_HOUSEKEEPING_COMPRESS_THREAD_H
