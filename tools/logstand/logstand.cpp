// logstand: stands in for the log daemons and kernel log devices that the
// socket and device backends write to, and prints every record it receives
// decoded, one line per record, so a person can watch what a host sends.
//
// It binds the daemon sockets, creates FIFOs in place of the devices (and
// keeps them open for reading, so writers never wait for a reader), and
// removes what it created when it exits.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "record_decoder.h"

namespace {

using logstand::DecodeLogd;
using logstand::DecodeLoggerd;

// The kind decides both transport and decoding. The two socket kinds receive datagrams, one record
// each; console and device are FIFOs read as byte streams and differ in the label handed to
// TakeStreamRecord.
enum class Kind { kLogdSocket, kLoggerdSocket, kConsole, kDevice };

struct Endpoint {
  Endpoint(const char* n, const char* p, Kind k) : name(n), path(p), kind(k) {}
  const char* name;
  const char* path;
  Kind kind;
  // Filled at set-up.
  std::string full_path;
  int fd = -1;
  bool created = false;
  logstand::StreamDecoder stream;  // devices and the console
};

bool IsSocket(Kind kind) { return kind == Kind::kLogdSocket || kind == Kind::kLoggerdSocket; }

const char kTryHelp[] = "logstand --help lists the options\n";

const char kUsage[] =
    "usage: logstand [--root DIR] [--only NAMES] [--count N] [--timeout SECONDS]\n"
    "  --root DIR       put DIR in front of every socket and device path\n"
    "                   (default: $VOSTEL_LOG_DEVICE_ROOT; unset or empty: the real paths)\n"
    "  --only NAMES     watch only these, comma-separated: logdw, loggerd_write,\n"
    "                   loggerd_write_extended, console, log_main, log_radio,\n"
    "                   log_events, log_system, log_trace, or the groups\n"
    "                   sockets and devices (default: all)\n"
    "  --count N        exit after N records\n"
    "  --timeout S      exit after S seconds\n"
    "exit status: 0 after --count records, --timeout or a signal; 1 when it cannot\n"
    "serve: another process (another logstand on this root?) already serves a\n"
    "socket or device, or nothing is left to watch; 2 for a wrong command line\n";

// Written by the signal handler and read by main's loop; volatile sig_atomic_t is the type the
// language allows for that.
volatile sig_atomic_t gStop = 0;

// Directories we made, removed again at exit when they are empty.
std::vector<std::string> gCreatedDirs;

// Does no more than set the flag. Closing, unlinking and the final count happen in main once its
// loop sees it.
void OnSignal(int) { gStop = 1; }

// Makes each directory above the last component, outermost first: "/r/dev/log_main" tries "/r",
// then "/r/dev". The search starts at index 1 to skip the leading slash. Directories that already
// exist are accepted but not recorded, so they are not removed at exit.
bool MakeParentDirs(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0755) == 0) {
      gCreatedDirs.push_back(dir);
    } else if (errno != EEXIST) {
      fprintf(stderr, "logstand: cannot create %s: %s\n", dir.c_str(), strerror(errno));
      return false;
    }
  }
  return true;
}

void RemoveCreatedDirs() {
  // Newest first, because a nested directory was recorded after its parent and rmdir needs an
  // empty one. A directory that someone else has put files in makes rmdir fail and stays.
  for (auto dir = gCreatedDirs.rbegin(); dir != gCreatedDirs.rend(); ++dir) rmdir(dir->c_str());
}

bool FillAddress(const std::string& path, struct sockaddr_un* address) {
  memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // The size must leave room for the terminating NUL, which the memcpy below copies as the extra
  // byte.
  if (path.size() >= sizeof(address->sun_path)) return false;
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Whether another process serves path already: a socket that accepts a
// connection, or a FIFO that has a reader (a stand-in holds its FIFOs open
// for reading; a writer-only open succeeds exactly when a reader is there).
// Sharing would split what a host writes between two stand-ins.
bool ServedElsewhere(const std::string& path, bool is_socket) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  if (is_socket) {
    struct sockaddr_un address;
    if (!S_ISSOCK(st.st_mode) || !FillAddress(path, &address)) return false;
    int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool live = connect(probe, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0;
    close(probe);
    return live;
  }
  if (!S_ISFIFO(st.st_mode)) return false;
  int probe = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) return false;
  close(probe);
  return true;
}

bool BindSocket(Endpoint* endpoint) {
  const std::string& path = endpoint->full_path;
  struct sockaddr_un address;
  if (!FillAddress(path, &address)) {
    fprintf(stderr, "logstand: %s: path too long for a socket\n", path.c_str());
    return false;
  }
  if (!MakeParentDirs(path)) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fprintf(stderr, "logstand: socket: %s\n", strerror(errno));
    return false;
  }
  auto* target = reinterpret_cast<struct sockaddr*>(&address);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    // Replace only a socket nobody serves any more; never a live daemon's or
    // a file that is not a socket.
    if (!S_ISSOCK(st.st_mode)) {
      fprintf(stderr, "logstand: %s exists and is not a socket; not watched\n", path.c_str());
      close(fd);
      return false;
    }
    int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool live = connect(probe, target, sizeof(address)) == 0;
    close(probe);
    if (live) {  // started since the check at start-up
      fprintf(stderr, "logstand: %s is in use; not watched\n", path.c_str());
      close(fd);
      return false;
    }
    unlink(path.c_str());
  }
  if (bind(fd, target, sizeof(address)) != 0) {
    fprintf(stderr, "logstand: bind %s: %s\n", path.c_str(), strerror(errno));
    close(fd);
    return false;
  }
  int size = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  endpoint->fd = fd;
  endpoint->created = true;
  printf("logstand: listening on %s\n", path.c_str());
  return true;
}

bool OpenFifo(Endpoint* endpoint) {
  const std::string& path = endpoint->full_path;
  if (!MakeParentDirs(path)) return false;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISFIFO(st.st_mode)) {
      // A real device or someone's file: leave it alone.
      fprintf(stderr, "logstand: %s exists and is not a FIFO; not watched\n", path.c_str());
      return false;
    }
  } else if (mkfifo(path.c_str(), 0622) == 0) {
    endpoint->created = true;
  } else {
    fprintf(stderr, "logstand: mkfifo %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  // Read-write, so the FIFO always has a writer: no end-of-file busy loop
  // when hosts close, and writers' opens never find it without a reader.
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "logstand: open %s: %s\n", path.c_str(), strerror(errno));
    if (endpoint->created) unlink(path.c_str());
    endpoint->created = false;
    return false;
  }
  endpoint->fd = fd;
  printf("logstand: reading %s\n", path.c_str());
  return true;
}

// Keeps empty names: "a,,b" gives "a", "" and "b", and an empty list gives one empty name. main
// relies on this to reject an empty --only value as an unknown name.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    names.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return names;
    start = comma + 1;
  }
}

bool Selected(const std::string& only, const Endpoint& endpoint) {
  if (only.empty()) return true;
  bool is_socket = IsSocket(endpoint.kind);
  for (const std::string& name : SplitNames(only)) {
    if (name == endpoint.name || (name == "sockets" && is_socket) ||
        (name == "devices" && !is_socket)) {
      return true;
    }
  }
  return false;
}

// Handles what is readable on endpoint; returns the number of records printed.
long Drain(Endpoint* endpoint) {
  long records = 0;
  static char buffer[logstand::kMaxRecordBytes];
  if (IsSocket(endpoint->kind)) {
    for (;;) {
      ssize_t n = recv(endpoint->fd, buffer, sizeof(buffer), MSG_DONTWAIT | MSG_TRUNC);
      if (n < 0) break;
      size_t kept = static_cast<size_t>(n) < sizeof(buffer) ? static_cast<size_t>(n) : sizeof(buffer);
      std::string datagram(buffer, kept);
      std::string text = endpoint->kind == Kind::kLogdSocket ? DecodeLogd(datagram)
                                                             : DecodeLoggerd(datagram);
      printf("[%s] %zd bytes%s %s\n", endpoint->name, n,
             kept < static_cast<size_t>(n) ? " (cut)" : "", text.c_str());
      ++records;
    }
    return records;
  }
  const char* label = endpoint->kind == Kind::kConsole ? "head" : "tag";
  // A buffer at a time, each decoded before the next is read, so that what
  // a writer pours in never piles up here.
  std::string line;
  for (;;) {
    ssize_t n = read(endpoint->fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    endpoint->stream.Append(buffer, static_cast<size_t>(n));
    while (endpoint->stream.Take(label, &line)) {
      printf("[%s] %s\n", endpoint->name, line.c_str());
      ++records;
    }
  }
  return records;
}

// The monotonic clock does not jump when the wall clock is set, so a --timeout keeps its length.
double Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  errno = 0;
  *value = strtod(text, &end);
  // Rejects overflow, text without a number, trailing characters as in "5s", and negative values.
  // Fractions such as "1.5" pass.
  return errno == 0 && end != text && *end == '\0' && *value >= 0;
}

// What the command line asks for.
struct Options {
  std::string root;
  std::string only;
  bool only_given = false;
  double count = 0;
  double timeout = 0;
};

// False when logstand exits at once, with *status: after --help, or for a
// wrong command line (told on stderr).
bool ParseCommandLine(int argc, char** argv, Options* options, int* status) {
  const char* env_root = getenv("VOSTEL_LOG_DEVICE_ROOT");
  options->root = env_root != nullptr ? env_root : "";
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      fputs(kUsage, stdout);
      *status = 0;
      return false;
    }
    *status = 2;
    if (option != "--root" && option != "--only" && option != "--count" && option != "--timeout") {
      fprintf(stderr, "logstand: unknown option %s\n%s", option.c_str(), kTryHelp);
      return false;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "logstand: %s needs a value\n%s", option.c_str(), kTryHelp);
      return false;
    }
    const char* value = argv[++i];
    if (option == "--root") {
      options->root = value;
    } else if (option == "--only") {
      options->only = value;
      options->only_given = true;
    } else if (!ParseNumber(value, option == "--count" ? &options->count : &options->timeout)) {
      fprintf(stderr, "logstand: %s %s: not a number of 0 or more\n", option.c_str(), value);
      return false;
    }
  }
  return true;
}

std::vector<Endpoint> AllEndpoints() {
  return {
      {"logdw", "/dev/socket/logdw", Kind::kLogdSocket},
      {"loggerd_write", "/dev/socket/loggerd_write", Kind::kLoggerdSocket},
      {"loggerd_write_extended", "/dev/socket/loggerd_write_extended", Kind::kLoggerdSocket},
      {"console", "/dev/console", Kind::kConsole},
      {"log_main", "/dev/log_main", Kind::kDevice},
      {"log_radio", "/dev/log_radio", Kind::kDevice},
      {"log_events", "/dev/log_events", Kind::kDevice},
      {"log_system", "/dev/log_system", Kind::kDevice},
      {"log_trace", "/dev/log_trace", Kind::kDevice},
  };
}

// Termination signals end the watch (and the clean-up runs); a host that
// goes away must not kill logstand through SIGPIPE.
void InstallSignalHandlers() {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// Every name of --only is an endpoint or a group; else says which are.
bool CheckOnlyNames(const std::string& only, const std::vector<Endpoint>& endpoints) {
  std::vector<std::string> valid = {"sockets", "devices"};
  for (const Endpoint& endpoint : endpoints) valid.push_back(endpoint.name);
  for (const std::string& name : SplitNames(only)) {
    if (std::find(valid.begin(), valid.end(), name) != valid.end()) continue;
    std::string list;
    for (size_t i = 2; i < valid.size(); ++i) list += valid[i] + ", ";
    fprintf(stderr, "logstand: --only: unknown name \"%s\"; valid names: %ssockets, devices\n",
            name.c_str(), list.c_str());
    return false;
  }
  return true;
}

// Puts root in front of every path; true (and told) when another process
// serves one of the selected endpoints already.
bool AnyServedElsewhere(const Options& options, std::vector<Endpoint>* endpoints) {
  for (Endpoint& endpoint : *endpoints) {
    endpoint.full_path = options.root + endpoint.path;
    if (Selected(options.only, endpoint) &&
        ServedElsewhere(endpoint.full_path, IsSocket(endpoint.kind))) {
      fprintf(stderr,
              "logstand: %s is already served by another process (another logstand on this "
              "root?); not started\n",
              endpoint.full_path.c_str());
      return true;
    }
  }
  return false;
}

// Binds or opens every selected endpoint; returns those that are watched.
std::vector<Endpoint*> OpenEndpoints(const std::string& only, std::vector<Endpoint>* endpoints) {
  std::vector<Endpoint*> watched;
  for (Endpoint& endpoint : *endpoints) {
    if (!Selected(only, endpoint)) continue;
    bool ok = IsSocket(endpoint.kind) ? BindSocket(&endpoint) : OpenFifo(&endpoint);
    if (ok) watched.push_back(&endpoint);
  }
  return watched;
}

// Prints what arrives until a signal, --count records or --timeout seconds;
// returns the number of records.
long Watch(const std::vector<Endpoint*>& watched, const Options& options) {
  const double deadline = options.timeout > 0 ? Now() + options.timeout : 0;
  long records = 0;
  std::vector<struct pollfd> polled(watched.size());
  while (!gStop && (options.count <= 0 || records < options.count)) {
    int wait = -1;
    if (deadline > 0) {
      double left = deadline - Now();
      if (left <= 0) break;
      wait = static_cast<int>(left * 1000) + 1;
    }
    for (size_t i = 0; i < watched.size(); ++i) polled[i] = {watched[i]->fd, POLLIN, 0};
    int ready = poll(polled.data(), polled.size(), wait);
    if (ready < 0 && errno != EINTR) {
      fprintf(stderr, "logstand: poll: %s\n", strerror(errno));
      break;
    }
    for (size_t i = 0; ready > 0 && i < watched.size(); ++i) {
      if (polled[i].revents & POLLIN) records += Drain(watched[i]);
    }
  }
  return records;
}

// Closes the endpoints and removes the sockets, FIFOs and directories we made.
void CloseEndpoints(const std::vector<Endpoint*>& watched) {
  for (Endpoint* endpoint : watched) {
    close(endpoint->fd);
    if (endpoint->created) unlink(endpoint->full_path.c_str());
  }
  RemoveCreatedDirs();
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  int status = 0;
  if (!ParseCommandLine(argc, argv, &options, &status)) return status;
  std::vector<Endpoint> endpoints = AllEndpoints();
  InstallSignalHandlers();
  if (options.only_given && !CheckOnlyNames(options.only, endpoints)) return 2;
  if (AnyServedElsewhere(options, &endpoints)) return 1;

  std::vector<Endpoint*> watched = OpenEndpoints(options.only, &endpoints);
  if (watched.empty()) {
    RemoveCreatedDirs();
    fprintf(stderr, "logstand: nothing to watch\n");
    return 1;
  }
  printf("logstand: ready\n");
  const long records = Watch(watched, options);
  CloseEndpoints(watched);
  printf("logstand: %ld records\n", records);
  return 0;
}
