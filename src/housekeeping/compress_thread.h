// The compression pass: every two hours the housekeeping thread packs the
// date directories of a log directory that lie before today into zip
// archives beside them.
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

// Has the process's housekeeping thread run a pass over log_dir at once and
// then every two hours. A null or empty log_dir, a directory already
// archived in this process, or no thread to be had starts nothing; the
// result says whether passes were started.
bool StartCompressionThread(const char* log_dir);

}  // namespace archive

#endif  // LIBLOG_HOUSEKEEPING_COMPRESS_THREAD_H
