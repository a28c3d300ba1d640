/*
 * liblog_demo: a host program written against the C interface only.
 *
 * It initialises logging under a directory (default ./demo-logs), writes
 * lines at every priority and a few tracking events, lets a forked child
 * die on a fatal line, and then shows what landed on disk.
 */
#define _DEFAULT_SOURCE
#define _GNU_SOURCE /* strsignal */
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

/* The files under the log directory before this run, so the tree at the
 * end can tell them from the ones this run made. */
static char** earlier;
static int earlier_count;

static void remember_earlier(const char* dir) {
  struct dirent** names;
  int n = scandir(dir, &names, NULL, alphasort);
  int i;
  for (i = 0; i < n; ++i) {
    char path[PATH_MAX];
    struct stat st;
    const char* name = names[i]->d_name;
    if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
      snprintf(path, sizeof(path), "%s/%s", dir, name);
      if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        remember_earlier(path);
      } else {
        char** grown = realloc(earlier, (size_t)(earlier_count + 1) * sizeof(char*));
        if (grown != NULL) {
          earlier = grown;
          earlier[earlier_count++] = strdup(path);
        }
      }
    }
    free(names[i]);
  }
  if (n >= 0) free(names);
}

static int is_earlier(const char* path) {
  int i;
  for (i = 0; i < earlier_count; ++i)
    if (strcmp(earlier[i], path) == 0) return 1;
  return 0;
}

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
      const int old = !S_ISDIR(st.st_mode) && is_earlier(path);
      printf("  %*s%s", depth * 2, "", name);
      if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        ssize_t len = readlink(path, target, sizeof(target) - 1);
        target[len > 0 ? len : 0] = '\0';
        printf(" -> %s%s\n", target, old ? "  (from an earlier run)" : "");
      } else if (S_ISDIR(st.st_mode)) {
        printf("/\n");
        show_tree(path, depth + 1);
      } else if (old) {
        printf("  (%lld bytes, from an earlier run)\n", (long long)st.st_size);
      } else {
        printf("  (%lld bytes)\n", (long long)st.st_size);
        if (strstr(name, ".log") != NULL) show_tail(path, 9, 12);
      }
    }
    free(names[i]);
  }
  free(names);
}

static int file_log; /* the file log backend is selected */
static int to_daemon; /* a log daemon backend is selected */

/* One call's result. With the file log every call returns 0 and what it
 * did shows in the files (note says what to expect there); with a daemon a
 * positive result is the bytes sent. */
static void report(const char* what, int result, const char* note) {
  if (to_daemon) {
    if (result > 0)
      printf("   %s: delivered (%d bytes)\n", what, result);
    else
      printf("   %s: not delivered (%d%s%s)\n", what, result, note ? ", " : "", note ? note : "");
  } else {
    printf("   %s = %d%s%s%s\n", what, result, note ? " (" : "", note ? note : "", note ? ")" : "");
  }
}

int main(int argc, char** argv) {
  const char* dir = argc > 1 ? argv[1] : "./demo-logs";
  const char* backend = getenv("VOSTEL_LOG_BACKEND");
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
  remember_earlier(dir);
  file_log = backend == NULL || strcmp(backend, "filelog") == 0;
  to_daemon = backend != NULL && (strcmp(backend, "loggerd") == 0 || strcmp(backend, "logd") == 0);

  printf("== vostelLogInit(\"%s\") = %d\n", dir, vostelLogInit(dir, false));
  printf("== backend: %s\n", backend != NULL ? backend : "filelog");

  printf("== lines through the level gate (gate %d)\n", vostelGetLogLevel());
  report("I print", vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "demo", "started, pid %d", (int)getpid()), NULL);
  report("W print", vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_WARN, "demo", "disk %d%% full", 91), NULL);
  report("E print", vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_ERROR, "net", "connect to %s failed", "example.invalid"), NULL);
  report("D print", vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_DEBUG, "demo", "not written"), "below the gate: dropped");
  printf("== lines written past the gate\n");
  report("V write", vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_VERBOSE, "demo", "verbose"), file_log ? "the file log writes no V lines" : NULL);
  report("D write", vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_DEBUG, "demo", "a debug line"), NULL);
  report("M write", vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_MARK, "demo", "a marked line"), NULL);
  report("S write", vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_SILENT, "demo", "silent"), file_log ? "the file log writes no S lines" : NULL);
  report("system log id write", vostelLogWrite(VOSTEL_LOG_ID_SYSTEM, VOSTEL_LOG_INFO, "demo", "system"), file_log ? "the file log writes log id 0 only" : NULL);
  report("logW", logW("diag", "diagnostics helper, value %d", 7), NULL);

  printf("== tracking events\n");
  report("vostelTrackEvent", vostelTrackEvent("login", "ok"), file_log ? "the file log keeps no tracking events" : NULL);
  report("vostelTrackEventLong", vostelTrackEventLong(0, 3, "pages", "home", "list", "detail"), file_log ? "nor this" : NULL);
  report("vostelEventWriteInt", vostelEventWriteInt(7, 42), file_log ? "nor this" : NULL);

  if (file_log) {
    printf("== a child writes a fatal line: the library writes it to the log, then dumps a\n"
           "   check-failure stack trace on standard error and aborts the child (expected)\n");
  } else {
    printf("== a child writes a fatal line (only the file log ends a process on it)\n");
  }
  fflush(stdout);
  child = fork();
  if (child == 0) {
    int result = vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_FATAL, "demo", "fatal line: the child ends here");
    report("F write in the child", result, NULL);
    fflush(stdout);
    _exit(0); /* not reached with the file log */
  }
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status))
    printf("   child %d ended by signal %d (%s)\n", (int)child, WTERMSIG(status), strsignal(WTERMSIG(status)));
  else
    printf("   child %d exited with %d\n", (int)child, WEXITSTATUS(status));

  vostelLogClose();

  if (to_daemon) {
    printf("== lines went to the daemon, not into files under %s\n", dir);
  } else {
    printf("== what landed under %s\n", dir);
    show_tree(dir, 0);
  }
  return 0;
}
