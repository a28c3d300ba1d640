// The process and the machine it runs on, for the layers above: handlers
// around fork(), a command run through a pipe, the machine's node name.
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

// The machine's node name (uname); empty when the system gives none.
std::string NodeName();

}  // namespace platform

#endif  // LIBLOG_PLATFORM_PROCESS_H
