/*
 * A host that loads the library at run time, as a plugin or a language
 * binding does, instead of linking it: it writes one line from the main
 * thread and one from a thread started after the load.
 * Usage: dlopen_host LIBRARY ROOT
 */
#include <dlfcn.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdio.h>

typedef int (*InitFn)(const char*, bool);
typedef int (*WriteFn)(int, int, const char*, const char*);
typedef void (*CloseFn)(void);

static WriteFn write_line;

static void* Worker(void* arg) {
  (void)arg;
  write_line(0, 5, "host", "from a thread");
  return NULL;
}

int main(int argc, char** argv) {
  void* lib;
  InitFn init;
  CloseFn close_log;
  pthread_t thread;
  if (argc != 3) return 2;
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 3;
  }
  init = (InitFn)dlsym(lib, "vostelLogInit");
  write_line = (WriteFn)dlsym(lib, "vostelLogWrite");
  close_log = (CloseFn)dlsym(lib, "vostelLogClose");
  if (init == NULL || write_line == NULL || close_log == NULL) return 4;
  if (init(argv[2], false) != 0) return 5;
  if (write_line(0, 5, "host", "from the main thread") < 0) return 6;
  if (pthread_create(&thread, NULL, Worker, NULL) != 0) return 7;
  pthread_join(thread, NULL);
  close_log();
  return 0;
}
