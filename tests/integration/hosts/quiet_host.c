/*
 * A host whose standard output carries its own data: numbered records
 * printed between calls that make the library talk (set-up, a failure
 * note, a fork, a second set-up). Usage: quiet_host ROOT-A ROOT-B
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vostel/log.h"

int main(int argc, char** argv) {
  pid_t child;
  if (argc != 3) return 2;
  printf("record 1\n");
  vostelLogInit(argv[1], false);
  printf("record 2\n");
  vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "host", "line one");
  vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "host", ""); /* an empty message */
  vostelTrackEventLong(0, 1, "", "value");                         /* an invalid key */
  printf("record 3\n");
  fflush(stdout);
  child = fork();
  if (child == 0) {
    vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "host", "from the child");
    fflush(stdout);
    _exit(0);
  }
  waitpid(child, NULL, 0);
  vostelPrefixLogInit(argv[2], "p-");
  vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "host", "line two");
  printf("record 4\n");
  vostelLogClose();
  return 0;
}
