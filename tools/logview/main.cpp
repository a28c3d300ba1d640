#include <signal.h>
#include <unistd.h>

#include "logview.h"

int main(int argc, char** argv) {
  // A closed pipe (logview ... | head) ends the output quietly.
  signal(SIGPIPE, SIG_IGN);
  logview::FdOutput out(1);
  logview::FdOutput err(2);
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = logview::RunLogview(args, &out, &err, isatty(1) == 1);
  out.Flush();
  return status;
}
