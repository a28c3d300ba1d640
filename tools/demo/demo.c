/*
 * liblog_demo: a host program written against the C interface only.
 *
 * It initialises logging under a directory (default ./demo-logs), writes
 * lines at every priority and a few tracking events, lets a forked child
 * die on a fatal line, and then shows what landed on disk.
 */
#define _DEFAULT_SOURCE
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vostel/log.h"

static void show_tail(const char* path, int header_lines, int tail_lines) {
  FILE* f = fopen(path, "r");
  char line[4096];
  char* ring[64];
  int count = 0, i;
  if (f == NULL) return;
  memset(ring, 0, sizeof(ring));
  while (fgets(line, sizeof(line), f) != NULL) {
    if (count < header_lines) printf("      | %s", line);
    free(ring[count % tail_lines]);
    ring[count % tail_lines] = strdup(line);
    ++count;
  }
  fclose(f);
  if (count > header_lines) {
    int first = count - tail_lines > header_lines ? count - tail_lines : header_lines;
    if (first > header_lines) printf("      | ...\n");
    for (i = first; i < count; ++i) printf("      | %s", ring[i % tail_lines]);
  }
  for (i = 0; i < tail_lines; ++i) free(ring[i]);
}

static void show_tree(const char* dir, int depth) {
  struct dirent** names;
  int n = scandir(dir, &names, NULL, alphasort);
  int i;
  if (n < 0) {
    printf("  (cannot read %s: %s)\n", dir, strerror(errno));
    return;
  }
  for (i = 0; i < n; ++i) {
    char path[PATH_MAX];
    struct stat st;
    const char* name = names[i]->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
      free(names[i]);
      continue;
    }
    snprintf(path, sizeof(path), "%s/%s", dir, name);
    if (lstat(path, &st) == 0) {
      printf("  %*s%s", depth * 2, "", name);
      if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        ssize_t len = readlink(path, target, sizeof(target) - 1);
        target[len > 0 ? len : 0] = '\0';
        printf(" -> %s\n", target);
      } else if (S_ISDIR(st.st_mode)) {
        printf("/\n");
        show_tree(path, depth + 1);
      } else {
        printf("  (%lld bytes)\n", (long long)st.st_size);
        if (strstr(name, ".log") != NULL) show_tail(path, 9, 12);
      }
    }
    free(names[i]);
  }
  free(names);
}

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : "./demo-logs";
  int status = 0;
  pid_t child;

  /* Files of destinations the demo does not configure (the fatal one) go
   * into the demo directory too, not into the system's temporary directory.
   * The core reads its settings when it loads, so start over with it set. */
  if (getenv("LOGCORE_log_dir") == NULL) {
    char self[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
    setenv("LOGCORE_log_dir", dir, 1);
    if (len > 0) {
      self[len] = '\0'; /* exec the file itself, so the process keeps its name */
      execv(self, argv);
    }
  }

  mkdir(dir, 0755);
  printf("== vostelLogInit(\"%s\") = %d\n", dir, vostelLogInit(dir, false));
  printf("== backend: %s\n", getenv("VOSTEL_LOG_BACKEND") ? getenv("VOSTEL_LOG_BACKEND") : "filelog");

  printf("== lines through the level gate (gate %d)\n", vostelGetLogLevel());
  printf("   I print = %d\n", vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "demo", "started, pid %d", (int)getpid()));
  printf("   W print = %d\n", vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_WARN, "demo", "disk %d%% full", 91));
  printf("   E print = %d\n", vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_ERROR, "net", "connect to %s failed", "example.invalid"));
  printf("   D print = %d (below the gate: dropped)\n", vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_DEBUG, "demo", "not written"));
  printf("== lines written past the gate\n");
  printf("   V write = %d (no file line for V)\n", vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_VERBOSE, "demo", "verbose"));
  printf("   D write = %d\n", vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_DEBUG, "demo", "a debug line"));
  printf("   M write = %d\n", vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_MARK, "demo", "a marked line"));
  printf("   S write = %d (no file line for S)\n", vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_SILENT, "demo", "silent"));
  printf("   system log id write = %d (not a file line)\n", vostelLogWrite(VOSTEL_LOG_ID_SYSTEM, VOSTEL_LOG_INFO, "demo", "system"));
  printf("   logW = %d\n", logW("diag", "diagnostics helper, value %d", 7));

  printf("== tracking events\n");
  printf("   vostelTrackEvent = %d\n", vostelTrackEvent("login", "ok"));
  printf("   vostelTrackEventLong = %d\n", vostelTrackEventLong(0, 3, "pages", "home", "list", "detail"));
  printf("   vostelEventWriteInt = %d\n", vostelEventWriteInt(7, 42));

  printf("== a child writes a fatal line\n");
  fflush(stdout);
  child = fork();
  if (child == 0) {
    vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_FATAL, "demo", "fatal line: the child ends here");
    _exit(0); /* not reached with the file log */
  }
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status))
    printf("   child %d ended by signal %d\n", (int)child, WTERMSIG(status));
  else
    printf("   child %d exited with %d\n", (int)child, WEXITSTATUS(status));

  vostelLogClose();

  printf("== what landed under %s\n", dir);
  show_tree(dir, 0);
  return 0;
}
