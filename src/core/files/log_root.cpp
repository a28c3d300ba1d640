// The log root: how a given directory is fixed up, checked, made and
// published for every later reader (the crash handler included).
#include "core/files/log_root.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/file_ops.h"

namespace logcore {
namespace {

// Constant-initialised, so it reads "" before any set-up whatever the
// order of load-time constructors. Texts are never freed: a signal
// handler may be reading the previous one while a new set-up publishes.
std::atomic<const char*> gLogRootText{""};

// Folds "//", "." and ".." of an absolute path lexically. The result is
// the path every later use names, so "a/../b" means "b" whatever links
// the host has: the same directory for the writer, the cleaner and the
// archiver.
std::string Normalise(const std::string& absolute) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= absolute.size()) {
    size_t slash = absolute.find('/', at);
    if (slash == std::string::npos) slash = absolute.size();
    std::string part = absolute.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}

}  // namespace

bool FixLogRoot(const char* given, std::string* fixed, std::string* why) {
  if (given == nullptr || given[0] == '\0') {
    *why = "an empty log root would be the working directory or the file-system root";
    return false;
  }
  std::string absolute = given;
  if (absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (platform::WorkingDirectory(cwd, sizeof(cwd)) == nullptr) {
      *why = std::string("the working directory cannot be read: ") + strerror(errno);
      return false;
    }
    absolute = std::string(cwd) + "/" + absolute;
  }
  std::string result = Normalise(absolute);
  if (result == "/") {
    *why = "the file-system root holds files liblog does not own";
    return false;
  }
  if (result.size() > kMaxLogRootLength) {
    *why = "longer than " + std::to_string(kMaxLogRootLength) + " bytes";
    return false;
  }
  *fixed = result;
  return true;
}

bool CheckFileNamePrefix(const std::string& prefix, std::string* why) {
  if (prefix.find('/') != std::string::npos) {
    *why = "it holds '/'";
    return false;
  }
  if (prefix.find("..") != std::string::npos) {
    *why = "it holds \"..\"";
    return false;
  }
  return true;
}

namespace {

// Why root, made or found, cannot be the log root; "" when it can.
std::string UnusableRoot(const std::string& root) {
  struct stat st;
  if (platform::Stat(root.c_str(), &st) != 0) return strerror(errno);
  if (!S_ISDIR(st.st_mode)) return strerror(ENOTDIR);
  if (platform::Access(root.c_str(), W_OK | X_OK) != 0) return strerror(errno);
  // A link (anywhere along the path) that leads to "/" would make the
  // file-system root the log root after all.
  char real[PATH_MAX];
  if (platform::RealPath(root.c_str(), real) != nullptr && strcmp(real, "/") == 0) {
    return "it leads to the file-system root";
  }
  return "";
}

}  // namespace

bool MakeLogRoot(const std::string& root, std::string* why) {
  // Each missing component in turn, parents first, all private: the logs
  // of a host are nobody else's business.
  std::vector<std::string> made;
  bool ok = true;
  for (size_t slash = root.find('/', 1);; slash = root.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? root : root.substr(0, slash);
    struct stat st;
    if (platform::Stat(part.c_str(), &st) != 0) {
      if (platform::Mkdir(part.c_str(), 0700) == 0) {
        made.push_back(part);
      } else if (errno != EEXIST) {
        *why = "cannot create " + part + ": " + strerror(errno);
        ok = false;
        break;
      }
    }
    if (slash == std::string::npos) break;
  }
  if (ok) {
    *why = UnusableRoot(root);
    ok = why->empty();
  }
  // A refused root leaves nothing behind: the directories made for it go
  // again, deepest first (each only while still empty).
  if (!ok) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) platform::Rmdir(it->c_str());
  }
  return ok;
}

void SetLogRoot(const std::string& root) {
  const char* current = gLogRootText.load(std::memory_order_acquire);
  if (root == current) return;
  // An earlier root is never freed, since a reader (the crash handler) may
  // still hold it; listing it keeps it reachable. Set-up runs under the
  // file log init lock, so the list needs no lock of its own.
  static std::vector<const char*>* const earlier = new std::vector<const char*>;
  if (current != nullptr) earlier->push_back(current);
  gLogRootText.store(strdup(root.c_str()), std::memory_order_release);
}

const char* GetLogRoot() {
  const char* text = gLogRootText.load(std::memory_order_acquire);
  return text != nullptr ? text : "";
}

}  // namespace logcore
