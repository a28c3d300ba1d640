// The process and the machine it runs on, for the layers above: handlers
// around fork(), a command run through a pipe, the system log, the
// machine's node name.
// Thin wrappers over the system calls, safe to call from any thread.
#ifndef LIBLOG_PLATFORM_PROCESS_H
#define LIBLOG_PLATFORM_PROCESS_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

// pthread_atfork(prepare, parent, child); returns its result.
int RegisterForkHandlers(void (*prepare)(), void (*parent)(), void (*child)());

// Starts command under /bin/sh with a pipe to its standard input (popen
// in mode "we": our end is close-on-exec, so other children of the host
// do not inherit it). Null when it cannot be started (errno says why).
FILE* OpenPipeToCommand(const char* command);

// Writes size bytes of data into the command's input; returns the count
// written, as fwrite does.
size_t WriteToCommand(FILE* pipe, const char* data, size_t size);

// Closes the pipe and waits for the command (pclose); returns -1 on an
// error, with errno set.
int ClosePipeToCommand(FILE* pipe);

// openlog(ident, options, facility): ident must stay valid for as long as
// the system log is used. syslog takes its own lock: any thread may call
// these.
void OpenSystemLog(const char* ident, int options, int facility);
// One entry of the system log at priority: the length bytes of text, which
// need not end in a NUL.
void WriteSystemLog(int priority, const char* text, size_t length);
// closelog().
void CloseSystemLog();

// The machine's node name (uname, through platform.h's Uname); empty when
// the system gives none.
std::string NodeName();

}  // namespace platform

#endif  // LIBLOG_PLATFORM_PROCESS_H
