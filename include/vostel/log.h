/*
 * liblog: the C interface a host process uses to log.
 *
 * Lifecycle, for every function below:
 *   - Before vostelLogInit: the level gate, the diagnostics level and the
 *     tracking functions work; writes select a backend on first use, and are
 *     refused with -1 unless VOSTEL_LOG_BACKEND is "customlogsink" or
 *     "loggerd" (those two deliver from the start).
 *   - After vostelLogClose: the backend slots are empty; the next write
 *     selects a backend again from the environment. Initialisation is
 *     remembered for the life of the process.
 * Threads: writes, prints, tracking calls and level reads may run
 * concurrently from any thread. vostelLogInit, vostelPrefixLogInit and
 * vostelLogClose are meant to be called from one thread while no other
 * thread writes.
 * No function throws; failures are reported through the result.
 *
 * Signals (file log backend). Each set-up (vostelLogInit, or
 * vostelPrefixLogInit with a new directory) installs the library's failure
 * handler for SIGSEGV, SIGILL, SIGFPE, SIGABRT, SIGBUS and SIGTERM; it runs
 * on an alternate stack and writes a crash file under the log directory
 * (docs/crash-files.md). What happens depends on what the host installed,
 * and when:
 *   - Nothing: the crash file is written and the process dies by the
 *     signal, as it would without the library.
 *   - A handler before set-up: it is kept. After the crash file is written
 *     it is called with the same signal information and context, with its
 *     mask blocked; when it returns, the process dies by the signal's
 *     default action. A crash signal the host ignores counts as "nothing".
 *   - SIGTERM handled or ignored before set-up: the library leaves SIGTERM
 *     alone. No crash file; the host's handler runs as it always would.
 *   - A handler after set-up: it replaces the library's for that signal,
 *     which then writes no crash file for it. A later set-up under another
 *     directory takes the signal back, keeping the host's handler as the
 *     one to call after the crash file.
 * A FATAL line (priority 8) ends the process with abort(): its stack goes
 * to standard error and, through the handler, into a crash file (then a
 * host's SIGABRT handler installed before set-up runs).
 * Descriptors the library opens are all close-on-exec: a child the host
 * starts inherits none of them.
 *
 * Cuts. A line can be cut on its way, never split:
 *   - vostelLogWrite and vostelLogPrint: the message (formatted, for
 *     vostelLogPrint) to its first 2047 bytes; the formatting diagnostics
 *     helpers (logI, ...; not the _str forms) to 1023 bytes; tracking
 *     values to 2047 bytes.
 *   - vostelLogWriteNoPriCheck cuts nothing; the backend may:
 *   - file log: the line in the file (prefix "YYYY-MM-DD HH:MM:SS.uuuuuu
 *     SEV [pid:tid] ", "[D] " or "[M] " for those priorities, "[tag] ", the
 *     message) is cut to 29,998 bytes before its newline, so a message
 *     keeps 29,998 bytes minus what comes before it (about 50).
 *   - loggerd, logd: nothing is cut; a datagram larger than the socket's
 *     send buffer (about 208 KiB on Linux by default) is not sent (-1). The
 *     console copy of a log id 3 line cuts the tag to 30 bytes.
 *   - log devices: what the device takes of one write.
 *   - customlogsink: nothing is cut.
 *
 * Results of a write (vostelLogWrite, vostelLogWriteNoPriCheck,
 * vostelLogPrint when the line passes the gate), by backend:
 *   - file log: 0, also for priorities and log ids it does not write and
 *     when the disk refuses the line; -1 before vostelLogInit.
 *   - loggerd: the bytes sent (14-byte header, tag and message with their
 *     NULs), -1 when the daemon is absent, its buffer is full or the
 *     datagram too large.
 *   - logd: the bytes sent (12-byte header, tag and message with their
 *     NULs), -1 before vostelInitLogd connected or on a failed send, and
 *     before vostelLogInit.
 *   - log devices: the bytes written, -1 when the log id has no device or
 *     the write fails, and before vostelLogInit.
 *   - customlogsink: 0, also when no sink is installed.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef VOSTEL_LOG_H
#define VOSTEL_LOG_H

#include <stdbool.h>
#include <stddef.h>

#if defined(__GNUC__)
#define VOSTEL_LOG_API __attribute__((visibility("default")))
#else
#define VOSTEL_LOG_API
#endif

#if defined(__GNUC__)
#define VOSTEL_LOG_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define VOSTEL_LOG_PRINTF(fmt, args)
#endif

/* Priorities. */
enum {
  VOSTEL_LOG_VERBOSE = 2,
  VOSTEL_LOG_DEBUG = 3,
  VOSTEL_LOG_MARK = 4,
  VOSTEL_LOG_INFO = 5,
  VOSTEL_LOG_WARN = 6,
  VOSTEL_LOG_ERROR = 7,
  VOSTEL_LOG_FATAL = 8,
  VOSTEL_LOG_SILENT = 9
};

/* Log ids with a meaning of their own. */
enum {
  VOSTEL_LOG_ID_MAIN = 0,
  VOSTEL_LOG_ID_RADIO = 1,
  VOSTEL_LOG_ID_EVENTS = 2,
  VOSTEL_LOG_ID_SYSTEM = 3,
  VOSTEL_LOG_ID_TRACE = 6,
  VOSTEL_LOG_ID_QUORREL_TRACK = 253,
  VOSTEL_LOG_ID_TRACK = 255
};

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Initialisation and backends -------------------------------------- */

/* Initialise logging for this process under logDir.
 * logDir is fixed once, here: a relative one is taken against the current
 * working directory, and every later use (files, cleaning, archives, crash
 * files) keeps that directory whatever the host's chdir. An empty logDir,
 * one that names "/" and one longer than 3584 bytes are refused with -1 and
 * a line on standard error, before anything is selected, made or started.
 * When startCompression is true a background thread packs past date
 * directories of logDir into zip archives (on every call, even a repeated
 * one; a null logDir starts no thread).
 * Returns the result of vostelPrefixLogInit(logDir, NULL) on the first
 * effective call and -1 on every later call. Selects the backend from
 * VOSTEL_LOG_BACKEND. A refused call (-1 for a null, refused or, with the
 * file log backend, unusable logDir) leaves nothing behind: the library
 * stays uninitialised, the backend it selected is closed again, no thread
 * is started and no directory made for it is left; a set-up already
 * running goes on. The call may then be made again. */
VOSTEL_LOG_API int vostelLogInit(const char* logDir, bool startCompression);

/* Same as vostelLogInit(logDir, false). */
VOSTEL_LOG_API int tirraLogInit(const char* logDir);

/* Set up the file log under logDir with an optional file-name prefix (may be
 * NULL). logDir is fixed as by vostelLogInit; its missing parents are made
 * with mode 0700, like logDir. Returns -1 for a null or refused logDir, for
 * a prefix holding '/' or "..", and, when the file log backend is selected
 * (or would be), for a logDir that cannot be made or written; each failure
 * puts one line on standard error and leaves the running set-up, if any,
 * as it was. Else 0. A call with the directory already in use does nothing
 * (the prefix is not compared). Neither marks the library initialised nor
 * selects a backend. */
VOSTEL_LOG_API int vostelPrefixLogInit(const char* logDir, const char* prefix);

/* Same as vostelPrefixLogInit. */
VOSTEL_LOG_API int tirraPrefixLogInit(const char* logDir, const char* prefix);

/* Release what the selected backend holds and empty the backend slots.
 * Safe to call at any time, also before initialisation or twice. */
VOSTEL_LOG_API void vostelLogClose(void);

/* Limits of the file log, for vostelSetLogLimit, with their ranges:
 *   FILE_SIZE_MB   a log file rotates at this size: 1 to 4095 (MiB)
 *   TOTAL_SIZE_MB  the cleaner removes the oldest files beyond this total
 *                  under the log directory: 0 (no cap) or more (MiB)
 *   OVERDUE_DAYS   the cleaner removes what is older: 1 or more (days)
 *   MIN_SEVERITY   lines below this severity are dropped: 0 (D, M, I and
 *                  up), 1 (W and up), 2 (E and up), 3 (F only; a FATAL
 *                  line still ends the process) */
enum {
  VOSTEL_LOG_LIMIT_FILE_SIZE_MB = 1,
  VOSTEL_LOG_LIMIT_TOTAL_SIZE_MB = 2,
  VOSTEL_LOG_LIMIT_OVERDUE_DAYS = 3,
  VOSTEL_LOG_LIMIT_MIN_SEVERITY = 4
};

/* Set one limit of the file log, before or after vostelLogInit. The value
 * applies at once (the size at the next line, the cleaner's limits at its
 * next run, at each rotation) and to every later set-up: set-up assigns its
 * own values (10 MiB files, 200 MiB in all, 7 days, severity 0) only to
 * limits that neither this call nor the environment (LOGCORE_max_log_size,
 * LOGCORE_total_log_limit, LOGCORE_minloglevel) has given. This call wins
 * over the environment. Returns 0, or -1 for an unknown limit or a value
 * out of its range, which changes nothing. Like the init calls, call it
 * while no other thread writes. */
VOSTEL_LOG_API int vostelSetLogLimit(int limit, int value);

/* ---- Recent lines ------------------------------------------------------ */

/* Keep the last lines in memory, those below the level gate included: from
 * now on every main-log line (log id 0) at minPrio or above is also kept,
 * as the log file would hold it, in a ring of bytes bytes (the newest
 * kept when it is full; a line is cut at 4096 bytes). Every crash report
 * (a failure signal, the abort after a FATAL line) then ends with the
 * ring's complete lines, oldest first. Works with every backend.
 * bytes: 0 (off) or 16384 to 67108864; minPrio: VOSTEL_LOG_VERBOSE (2) to
 * VOSTEL_LOG_FATAL (8). A new size starts an empty ring; the same size
 * keeps its lines. Returns 0, or -1 for values out of these bounds, which
 * changes nothing. The environment setting VOSTEL_LOG_RECENT=<size>[K|M]
 * [:<priority letter>] (for example 64K:D; D when no letter is given)
 * does the same at the first vostelLogInit. A forked child starts with an
 * empty ring. */
VOSTEL_LOG_API int vostelLogKeepRecent(size_t bytes, int minPrio);

/* Write the ring's lines into the log now, oldest first, for a host's own
 * error path. The file log writes each line as it was kept, behind the word
 * "recalled " (log viewers show them as recalled lines at their own
 * times); another backend gets each as the text of an I line tagged
 * "recalled". Lines other threads log while the ring is copied (a moment)
 * still go to the log but are not kept in the ring. Returns 0 (also with
 * the ring off or empty), -1 when the file log is not set up or memory for
 * the copy is short, else the first failing result of the backend. */
VOSTEL_LOG_API int vostelLogDumpRecent(void);

/* ---- Writing ----------------------------------------------------------- */

/* Write one line, ignoring the level gate. The message is cut to 2047 bytes.
 * Returns 0 for a null message, 0 with "snprintf failed" on standard output
 * (standard error with VOSTEL_LOG_QUIET) for an empty one, otherwise the
 * result of vostelLogWriteNoPriCheck. */
VOSTEL_LOG_API int vostelLogWrite(int logId, int prio, const char* tag, const char* msg);

/* Hand one line to the selected backend without copying or cutting it
 * here; the backend may still cut it (the file log at 29,998 bytes of line,
 * see "Cuts" above). Returns 0 for a null message or when no backend can
 * be selected, -1 before vostelLogInit (unless the backend variable is
 * "customlogsink" or "loggerd"), else the backend's result. */
VOSTEL_LOG_API int vostelLogWriteNoPriCheck(int logId, int prio, const char* tag,
                                            const char* msg);

/* Format a line (cut to 2047 bytes) and write it when prio is at least the
 * level gate. Returns 0 when filtered (and for a null format), 0 with
 * "snprintf failed" (as vostelLogWrite) when the text comes out empty,
 * else the result of vostelLogWrite. vostelSetLogLevel and vostelGetLogLevel
 * wait for the prints in progress that passed the gate; prints do not wait
 * for each other. Each line reaches the log whole (the file log appends it
 * with one write); a backend that hands lines to a host object (the custom
 * sink) gets them one at a time. */
VOSTEL_LOG_API int vostelLogPrint(int logId, int prio, const char* tag, const char* fmt, ...)
    VOSTEL_LOG_PRINTF(4, 5);

/* Set the level gate of vostelLogPrint. Levels of 3 or less are refused:
 * the gate stays and 4 is returned. Otherwise returns the new gate. */
VOSTEL_LOG_API int vostelSetLogLevel(int level);

/* The level gate (5 at load). */
VOSTEL_LOG_API int vostelGetLogLevel(void);

/* ---- Tracking and typed events ----------------------------------------- */
/* These never select a backend: with no backend selected, or with a backend
 * that takes no records (logd, the log devices), they return 0. Otherwise
 * they return the backend's result, or -1 as stated. Any thread. */

/* Tracking record (log id 255): key and value (cut to 2047 bytes).
 * -1 with "snprintf failed" on standard output for an empty or null value. */
VOSTEL_LOG_API int vostelTrackEvent(const char* key, const char* value);

/* As vostelTrackEvent, log id 253. */
VOSTEL_LOG_API int vostelQuorrelTrackEvent(const char* key, const char* value);

/* Tracking record (log id 255) with a numeric id. An empty or null text
 * returns 0 after "snprintf failed". */
VOSTEL_LOG_API int vostelTraceEvent(int id, const char* text);

/* Join count strings (stopping at the first NULL) with "|" and send them
 * under key: kind 0 through vostelTrackEvent, kind 1 through
 * vostelQuorrelTrackEvent, kind 2 through vostelTrackEvent when the frame
 * number that follows a "frameId" string is a multiple of 600 (or absent),
 * else -1. Other kinds: -1. A null or empty key: -1 with a message. */
VOSTEL_LOG_API int vostelTrackEventLong(int kind, int count, const char* key, ...);

/* Join values[0..count-1] (stopping at the first NULL) with "|" and send
 * them through vostelTrackEvent. A null or empty key returns -1. */
VOSTEL_LOG_API int vostelTrackEventLongVector(const char* key, const char** values, int count);

/* Same as vostelTrackEventLongVector. */
VOSTEL_LOG_API int tirraTrackEventLongVector(const char* key, const char** values, int count);

/* Typed events (log id 2): raw bytes, a 32-bit int, a 64-bit int, a string.
 * Nothing is copied or cut. A null payload with a non-zero length, or a
 * null text, returns -1. */
VOSTEL_LOG_API int vostelEventWrite(int tag, const void* payload, size_t len);
VOSTEL_LOG_API int vostelEventWriteInt(int tag, int value);
VOSTEL_LOG_API int vostelEventWriteLong(int tag, long long value);
VOSTEL_LOG_API int vostelEventWriteStr(int tag, const char* text);

/* ---- Diagnostics helpers ----------------------------------------------- */
/* One function per priority, filtered by the diagnostics level (5 at load,
 * independent of the level gate), written with log id 0 through
 * vostelLogWriteNoPriCheck. Formatted text is cut to 1023 bytes; the _str
 * forms pass msg as it is. Filtered calls return 0. Any thread, no lock. */

VOSTEL_LOG_API int getLogLevel(void);
VOSTEL_LOG_API void setLogLevel(int level);

VOSTEL_LOG_API int logV(const char* tag, const char* fmt, ...) VOSTEL_LOG_PRINTF(2, 3);
VOSTEL_LOG_API int logD(const char* tag, const char* fmt, ...) VOSTEL_LOG_PRINTF(2, 3);
VOSTEL_LOG_API int logI(const char* tag, const char* fmt, ...) VOSTEL_LOG_PRINTF(2, 3);
VOSTEL_LOG_API int logW(const char* tag, const char* fmt, ...) VOSTEL_LOG_PRINTF(2, 3);
VOSTEL_LOG_API int logE(const char* tag, const char* fmt, ...) VOSTEL_LOG_PRINTF(2, 3);
VOSTEL_LOG_API int logF(const char* tag, const char* fmt, ...) VOSTEL_LOG_PRINTF(2, 3);
VOSTEL_LOG_API int logD_str(const char* tag, const char* msg);
VOSTEL_LOG_API int logI_str(const char* tag, const char* msg);
VOSTEL_LOG_API int logW_str(const char* tag, const char* msg);
VOSTEL_LOG_API int logE_str(const char* tag, const char* msg);

#ifdef __cplusplus
} /* extern "C" */

/* These three keep C++ linkage, so they are only reachable from C++. */

/* M line (priority 4), filtered by the diagnostics level. */
VOSTEL_LOG_API int logM(const char* tag, const char* fmt, ...) VOSTEL_LOG_PRINTF(2, 3);

/* Trace event through vostelTraceEvent; no level applies. */
VOSTEL_LOG_API int logT(int id, const char* text);

/* The letter of a priority ("??VDMIWEFS"), '?' above 9. */
VOSTEL_LOG_API char priorityToChar(unsigned char prio);
#endif

#endif /* VOSTEL_LOG_H */
