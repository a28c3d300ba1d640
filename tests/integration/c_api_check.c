/* A C99 host: the public header compiles under -pedantic -Werror, and the
 * basic calls link and answer as documented before initialisation. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>

#include "vostel/log.h"

#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                  \
    }                                                            \
  } while (0)

int main(void) {
  unsetenv("VOSTEL_LOG_BACKEND");
  CHECK(vostelGetLogLevel() == VOSTEL_LOG_INFO);
  CHECK(vostelSetLogLevel(3) == 4);
  CHECK(vostelSetLogLevel(7) == 7);
  CHECK(getLogLevel() == 5);
  CHECK(vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "c", NULL) == 0);
  CHECK(vostelTrackEvent("key", "value") == 0); /* no backend selected yet */
  CHECK(vostelPrefixLogInit(NULL, NULL) == -1);
  vostelLogClose();
  return 0;
}
