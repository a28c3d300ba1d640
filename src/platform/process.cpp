// The process and the machine it runs on (see process.h).
#include "platform/process.h"

#include <pthread.h>
#include <sys/utsname.h>
#include <syslog.h>

#include "platform/platform.h"

namespace platform {

int RegisterForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) {
  return pthread_atfork(prepare, parent, child);
}

FILE* OpenPipeToCommand(const char* command) { return popen(command, "we"); }

size_t WriteToCommand(FILE* pipe, const char* data, size_t size) {
  // Items of one byte make the returned count a byte count. The stream buffers, so a full count
  // does not yet mean that the command has the data.
  return fwrite(data, 1, size, pipe);
}

int ClosePipeToCommand(FILE* pipe) { return pclose(pipe); }

void OpenSystemLog(const char* ident, int options, int facility) {
  openlog(ident, options, facility);
}

void WriteSystemLog(int priority, const char* text, size_t length) {
  // The fixed format keeps a percent sign in text from being read as a conversion, and the
  // precision bounds the read, so length has to fit in an int.
  syslog(priority, "%.*s", static_cast<int>(length), text);
}

void CloseSystemLog() { closelog(); }

std::string NodeName() {
  struct utsname buf;
  if (Uname(&buf) != 0) return std::string();
  return buf.nodename;
}

}  // namespace platform
