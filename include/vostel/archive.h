// liblog: log archive functions.
#ifndef VOSTEL_ARCHIVE_H
#define VOSTEL_ARCHIVE_H

#include "vostel/log.h"

#ifdef __cplusplus
#include <string>

// Pack every file below dir into dir + ".zip" (entries named relative to
// dir's parent) and remove dir. dir loses a trailing "/" in place.
// Returns 0 on success, -1 on failure (dir is then kept).
VOSTEL_LOG_API int compressDir(std::string& dir);

extern "C" {
// Whether the file at path starts with a zip signature (and is at least as
// long as an empty archive).
VOSTEL_LOG_API bool isZipFile(const std::string& path);
}
#endif

#endif  // VOSTEL_ARCHIVE_H
