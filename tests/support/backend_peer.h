// Test helpers for the socket and device backends: a daemon stand-in bound
// on a datagram socket, directory creation and descriptor counting.
#ifndef LIBLOG_TESTS_BACKEND_PEER_H
#define LIBLOG_TESTS_BACKEND_PEER_H

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace backendtest {

// mkdir -p for the directory part of path.
inline void MakeParentDirs(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
}

// Plays the daemon: a datagram socket bound at path.
class DatagramPeer {
 public:
  explicit DatagramPeer(const std::string& path) : path_(path) {
    MakeParentDirs(path);
    unlink(path.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    bound_ = bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~DatagramPeer() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  DatagramPeer(const DatagramPeer&) = delete;
  DatagramPeer& operator=(const DatagramPeer&) = delete;

  bool bound() const { return bound_; }

  // The next datagram, or "<none>" when none arrives within timeoutMs.
  std::string Receive(int timeoutMs = 2000) {
    struct pollfd entry = {fd_, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0) return "<none>";
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    return n < 0 ? "<none>" : std::string(buffer, static_cast<size_t>(n));
  }

  // True when no datagram is waiting.
  bool Empty() { return Receive(0) == "<none>"; }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

inline int CountOpenFds() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (struct dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count - 1;  // the directory stream's own descriptor
}

template <typename T>
T ReadAt(const std::string& bytes, size_t offset) {
  T value;
  memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

inline std::string Bytes(const char* text, size_t length) { return std::string(text, length); }

}  // namespace backendtest

#endif  // LIBLOG_TESTS_BACKEND_PEER_H
