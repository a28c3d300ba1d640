/* A C host built against the installed tree through pkg-config. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>

#include <vostel/log.h>

int main(int argc, char** argv) {
  /* Without an argument the log directory is a relative path, so it depends on the working
     directory. */
  const char* dir = argc > 1 ? argv[1] : "consumer-logs";
  int init = vostelLogInit(dir, false);
  int gate = vostelSetLogLevel(6);
  int printed = vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_WARN, "consumer", "from C, %d", 1);
  vostelLogClose();
  printf("init=%d gate=%d print=%d\n", init, gate, printed);
  /* Exits 0 only if all three results match: the level call must return the 6 it was given, the
     others 0. */
  return init == 0 && gate == 6 && printed == 0 ? 0 : 1;
}
