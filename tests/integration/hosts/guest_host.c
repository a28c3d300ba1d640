/*
 * A host program that uses the library as an application would, one
 * scenario per run, with signal handlers, descriptors and standard output
 * of its own. Usage: guest_host SCENARIO ROOT [ARG]
 *
 *   term-handler        its own SIGTERM handler (a clean shutdown), then SIGTERM
 *   term-ignored        SIGTERM ignored, then SIGTERM
 *   segv-before         its own SIGSEGV reporter (SA_SIGINFO, returns), then a fault
 *   segv-before-plain   the same with a one-argument reporter that re-raises
 *   segv-after          its reporter installed after vostelLogInit
 *   fatal-abrt-before   its own SIGABRT reporter, then a FATAL line
 *   fatal               a FATAL line
 *   exec                logs (VOSTEL_LOG_BACKEND chooses how), then execs itself
 *                       as "list-fds"
 *   list-fds            prints every open descriptor but 0, 1 and 2
 *   limits              ARG "call-before" / "call-after" sets a 1 MiB file size
 *                       with vostelSetLogLimit; then writes 2.5 MiB of lines
 *   errors              drives the error paths of the C interface; ARG names a
 *                       file system to fill up ("-": none)
 *
 * Reporters write "host: ..." lines to standard output with write(2).
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include "vostel/log.h"
#include "vostel/log_backends.h"

static void Say(const char* text) {
  ssize_t ignored = write(1, text, strlen(text));
  (void)ignored;
}

/* label, then value in hexadecimal, then a newline: no stdio in a handler. */
static void SayHex(const char* label, unsigned long value) {
  char digits[2 + 2 * sizeof(value) + 2];
  size_t at = sizeof(digits);
  digits[--at] = '\0';
  digits[--at] = '\n';
  do {
    digits[--at] = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value != 0);
  digits[--at] = 'x';
  digits[--at] = '0';
  Say(label);
  Say(digits + at);
}

static unsigned long InterruptedPc(void* context) {
#if defined(__x86_64__)
  return (unsigned long)((ucontext_t*)context)->uc_mcontext.gregs[REG_RIP];
#elif defined(__aarch64__)
  return (unsigned long)((ucontext_t*)context)->uc_mcontext.pc;
#else
  (void)context;
  return 0;
#endif
}

static volatile sig_atomic_t gTerminated = 0;

static void OnTerm(int signal_number) {
  (void)signal_number;
  gTerminated = 1;
  Say("host: SIGTERM handled\n");
}

/* A crash reporter as hosts write them: it reports and returns, leaving
 * the end of the process to whoever comes next. */
static void Reporter(int signal_number, siginfo_t* info, void* context) {
  SayHex("host: reporter signal ", (unsigned long)signal_number);
  SayHex("host: reporter address ", (unsigned long)info->si_addr);
  SayHex("host: reporter pc ", InterruptedPc(context));
}

/* One that ends the process itself, by the signal's default action. */
static void ReraisingReporter(int signal_number) {
  SayHex("host: reraising reporter signal ", (unsigned long)signal_number);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

static void ReraisingInfoReporter(int signal_number, siginfo_t* info, void* context) {
  Reporter(signal_number, info, context);
  ReraisingReporter(signal_number);
}

static void Install(int signal_number, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  action.sa_sigaction = handler;
  sigaction(signal_number, &action, NULL);
}

static void Fault(void) {
  volatile int* volatile target = (int*)0x28;
  *target = 1;
}

/* A host that probes memory: its first fault is expected and recovered
 * from by siglongjmp; a later one is a real crash, which it reports. */
static sigjmp_buf gProbe;
static volatile sig_atomic_t gProbed = 0;

static void RecoveringReporter(int signal_number, siginfo_t* info, void* context) {
  if (!gProbed) {
    gProbed = 1;
    siglongjmp(gProbe, 1);
  }
  Reporter(signal_number, info, context);
}

static void* FaultingThread(void* unused) {
  (void)unused;
  Fault();
  return NULL;
}

static int Init(const char* root) {
  if (vostelLogInit(root, false) != 0) {
    Say("host: init failed\n");
    return -1;
  }
  vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "host", "ready");
  return 0;
}

static int ListDescriptors(void) {
  DIR* dir = opendir("/proc/self/fd");
  struct dirent* entry;
  if (dir == NULL) return 1;
  while ((entry = readdir(dir)) != NULL) {
    char path[64], target[4096];
    ssize_t length;
    int fd = atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd <= 2 || fd == dirfd(dir)) continue;
    snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
    length = readlink(path, target, sizeof(target) - 1);
    target[length > 0 ? length : 0] = '\0';
    printf("fd %d -> %s\n", fd, target);
  }
  closedir(dir);
  return 0;
}

static int LogThenExec(const char* self, const char* root) {
  const char* backend = getenv("VOSTEL_LOG_BACKEND");
  if (backend != NULL && strcmp(backend, "logd") == 0) vostelInitLogd();
  /* With archiving: its thread holds a lock file open. */
  if (vostelLogInit(root, true) != 0) {
    Say("host: init failed\n");
    return 1;
  }
  vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "host", "before exec");
  vostelLogWrite(VOSTEL_LOG_ID_SYSTEM, VOSTEL_LOG_INFO, "host", "a system line");
  vostelTrackEvent("key", "value");
  vostelEventWriteInt(7, 42);
  fflush(stdout);
  execl("/proc/self/exe", self, "list-fds", root, (char*)NULL);
  return 127;
}

static int WriteLines(int count, size_t length) {
  char* text = malloc(length + 1);
  int i;
  if (text == NULL) return 1;
  memset(text, 'x', length);
  text[length] = '\0';
  for (i = 0; i < count; ++i) vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "fill", text);
  free(text);
  return 0;
}

/* 1 MiB files, 50 MiB in all, 3 days; values out of range change nothing. */
static int SetLimits(void) {
  if (vostelSetLogLimit(VOSTEL_LOG_LIMIT_FILE_SIZE_MB, 0) != -1 ||
      vostelSetLogLimit(VOSTEL_LOG_LIMIT_FILE_SIZE_MB, 4096) != -1 ||
      vostelSetLogLimit(VOSTEL_LOG_LIMIT_TOTAL_SIZE_MB, -1) != -1 ||
      vostelSetLogLimit(VOSTEL_LOG_LIMIT_OVERDUE_DAYS, 0) != -1 ||
      vostelSetLogLimit(VOSTEL_LOG_LIMIT_MIN_SEVERITY, 4) != -1 || vostelSetLogLimit(0, 1) != -1) {
    return -1;
  }
  if (vostelSetLogLimit(VOSTEL_LOG_LIMIT_FILE_SIZE_MB, 1) != 0 ||
      vostelSetLogLimit(VOSTEL_LOG_LIMIT_TOTAL_SIZE_MB, 50) != 0 ||
      vostelSetLogLimit(VOSTEL_LOG_LIMIT_OVERDUE_DAYS, 3) != 0 ||
      vostelSetLogLimit(VOSTEL_LOG_LIMIT_MIN_SEVERITY, 0) != 0) {
    return -1;
  }
  return 0;
}

static int Limits(const char* root, const char* when) {
  if (strcmp(when, "call-before") == 0 && SetLimits() != 0) return 2;
  if (Init(root) != 0) return 1;
  if (strcmp(when, "call-after") == 0 && SetLimits() != 0) return 2;
  /* 2.5 MiB of lines: three files at 1 MiB, one at 10. */
  return WriteLines(2500, 1000);
}

/* Fills the file system at dir: a file grows until no byte more fits. */
static void FillUp(const char* dir) {
  char path[4096], block[4096];
  int fd;
  snprintf(path, sizeof(path), "%s/ballast", dir);
  fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  memset(block, 'b', sizeof(block));
  while (write(fd, block, sizeof(block)) > 0) {
  }
  while (write(fd, block, 1) > 0) {
  }
  close(fd);
}

static int ErrorPaths(const char* root, const char* disk) {
  static char big[100001];
  char below_file[4096];
  int i;
  memset(big, 'b', sizeof(big) - 1);
  snprintf(below_file, sizeof(below_file), "%s/plain", root);

  printf("record 1\n");
  /* Refused set-ups and a write before any. */
  vostelLogInit(NULL, false);
  vostelLogInit("", false);
  vostelPrefixLogInit(root, "../up");
  mkdir(root, 0700);
  fclose(fopen(below_file, "w"));
  strcat(below_file, "/logs");
  vostelLogInit(below_file, true);
  vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "t", "too early");
  printf("record 2\n");

  if (strcmp(disk, "-") != 0) root = disk;
  if (vostelLogInit(root, false) != 0) printf("host: init failed\n");
  /* Empty, null and oversized texts and tags. */
  vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "t", "");
  vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "t", NULL);
  vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "t", "%s", "");
  vostelLogWriteNoPriCheck(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "t", "");
  vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, NULL, "no tag");
  vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_WARN, NULL, "no tag %d", 2);
  vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "t", big);
  vostelLogWriteNoPriCheck(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "t", big);
  vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "t", "%s", big);
  vostelTrackEvent("key", "");
  vostelTrackEvent("key", big);
  vostelTrackEventLong(0, 1, "", "value");
  vostelTraceEvent(1, "");
  logI("t", "%s", "");
  logE_str("t", "");
  logW(NULL, "diagnostics without a tag");
  printf("record 3\n");

  /* A full disk: the writes fail, and so do the rotations they cause. */
  if (strcmp(disk, "-") != 0) {
    FillUp(disk);
    vostelSetLogLimit(VOSTEL_LOG_LIMIT_FILE_SIZE_MB, 1);
    for (i = 0; i < 50; ++i) WriteLines(40, 1000);
  }
  vostelLogClose();
  vostelLogWrite(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "t", "after close");
  printf("record 4\n");
  return 0;
}

int main(int argc, char** argv) {
  const char* scenario;
  const char* root;
  if (argc < 3) return 2;
  scenario = argv[1];
  root = argv[2];

  if (strcmp(scenario, "term-handler") == 0 || strcmp(scenario, "term-ignored") == 0) {
    if (strcmp(scenario, "term-handler") == 0) {
      signal(SIGTERM, OnTerm);
    } else {
      signal(SIGTERM, SIG_IGN);
    }
    if (Init(root) != 0) return 1;
    raise(SIGTERM);
    vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "host", "shutting down cleanly");
    vostelLogClose();
    Say(gTerminated ? "host: clean exit\n" : "host: still running\n");
    return 0;
  }
  if (strcmp(scenario, "segv-before") == 0) {
    Install(SIGSEGV, Reporter);
    if (Init(root) != 0) return 1;
    Fault();
    return 3;
  }
  if (strcmp(scenario, "segv-recovered") == 0) {
    pthread_t thread;
    alarm(60); /* a crash that is never reported ends by SIGALRM, not a hang */
    Install(SIGSEGV, RecoveringReporter);
    if (Init(root) != 0) return 1;
    if (sigsetjmp(gProbe, 1) == 0) Fault();
    Say("host: recovered\n");
    vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_INFO, "host", "after the probe");
    pthread_create(&thread, NULL, FaultingThread, NULL);
    pthread_join(thread, NULL);
    return 3;
  }
  if (strcmp(scenario, "segv-before-plain") == 0) {
    signal(SIGSEGV, ReraisingReporter);
    if (Init(root) != 0) return 1;
    Fault();
    return 3;
  }
  if (strcmp(scenario, "segv-after") == 0) {
    if (Init(root) != 0) return 1;
    Install(SIGSEGV, ReraisingInfoReporter);
    Fault();
    return 3;
  }
  if (strcmp(scenario, "fatal-abrt-before") == 0 || strcmp(scenario, "fatal") == 0) {
    if (strcmp(scenario, "fatal-abrt-before") == 0) Install(SIGABRT, Reporter);
    if (Init(root) != 0) return 1;
    vostelLogPrint(VOSTEL_LOG_ID_MAIN, VOSTEL_LOG_FATAL, "host", "giving up");
    return 3;
  }
  if (strcmp(scenario, "exec") == 0) return LogThenExec(argv[0], root);
  if (strcmp(scenario, "list-fds") == 0) return ListDescriptors();
  if (strcmp(scenario, "limits") == 0) return Limits(root, argc > 3 ? argv[3] : "");
  if (strcmp(scenario, "errors") == 0) return ErrorPaths(root, argc > 3 ? argv[3] : "-");
  return 2;
}
