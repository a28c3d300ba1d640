// The process and the machine it runs on (see process.h).
#include "platform/process.h"

#include <pthread.h>
#include <sys/utsname.h>

namespace platform {

int RegisterForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) {
  return pthread_atfork(prepare, parent, child);
}

FILE* OpenPipeToCommand(const char* command) { return popen(command, "we"); }

size_t WriteToCommand(FILE* pipe, const char* data, size_t size) {
  return fwrite(data, 1, size, pipe);
}

int ClosePipeToCommand(FILE* pipe) { return pclose(pipe); }

std::string NodeName() {
  struct utsname buf;
  if (uname(&buf) != 0) return std::string();
  return buf.nodename;
}

}  // namespace platform
