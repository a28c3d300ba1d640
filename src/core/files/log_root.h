// The log root: checked and fixed once, when logging is set up, and read
// from then on by everything that writes, cleans or archives under it. A
// path that is resolved again at each use would follow a host's chdir;
// one that is cut to fit a buffer would name a directory nobody chose.
#ifndef LIBLOG_CORE_FILES_LOG_ROOT_H
#define LIBLOG_CORE_FILES_LOG_ROOT_H

#include <cstddef>
#include <string>

namespace logcore {

// Longest fixed root held. It leaves room under PATH_MAX for a date
// directory and the longest file name the library makes beneath it.
constexpr size_t kMaxLogRootLength = 3584;

// Turns the root a host gave into the one the library uses: absolute (a
// relative root is taken against the working directory of this call),
// with repeated slashes, "." and ".." folded and no trailing slash.
// Refuses (false, *why says in words why) a null or empty root, one that
// names the file-system root, and one longer than kMaxLogRootLength.
bool FixLogRoot(const char* given, std::string* fixed, std::string* why);

// A file-name prefix goes into every file and link name; one holding '/'
// or ".." would move them, and the cleaner, out of the root.
bool CheckFileNamePrefix(const std::string& prefix, std::string* why);

// Makes the fixed root and any missing parent, each with mode 0700, and
// checks that it is a directory this process can write, reached as
// something else than the file-system root. False with *why set when not;
// the directories it made are then removed again.
bool MakeLogRoot(const std::string& root, std::string* why);

// Publishes the fixed root of the running set-up.
void SetLogRoot(const std::string& root);

// The fixed log root of the running set-up, "" before any. The text a
// call returns stays valid and unchanged for the life of the process
// (a new set-up publishes a new text), so it may be read on any thread and
// inside a signal handler.
const char* GetLogRoot();

}  // namespace logcore

#endif  // LIBLOG_CORE_FILES_LOG_ROOT_H
