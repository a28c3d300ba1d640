/*
 * liblog: the socket and device backends, callable directly.
 *
 * A host normally reaches them through VOSTEL_LOG_BACKEND and the functions
 * of vostel/log.h; only vostelInitLogd must be called by the host itself
 * (the "logd" backend does not connect at selection).
 *
 * Every daemon socket and device path below is taken as given unless
 * VOSTEL_LOG_DEVICE_ROOT is set and not empty, in which case it is put in
 * front of each path ("/dev/socket/logdw" becomes "$ROOT/dev/socket/logdw").
 *
 * Writes may run concurrently from any thread; each is one system call, so
 * records never interleave. Init and close functions are meant to run while
 * no other thread writes. No function throws.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef VOSTEL_LOG_BACKENDS_H
#define VOSTEL_LOG_BACKENDS_H

#include <stddef.h>
#include <sys/uio.h>

#include "vostel/log.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- logd: datagrams to /dev/socket/logdw ------------------------------ */

/* Connect to the logd daemon, retrying once a second for up to 20 seconds
 * while it is absent (blocks the calling thread that long). The outcome
 * shows only through later writes. Does not close an earlier socket: call
 * it once, or again after vostelLogClose. */
VOSTEL_LOG_API void vostelInitLogd(void);

/* Send one line (log id always 0 on the wire). Returns the bytes sent, -1
 * when not connected, when the daemon's buffer is full or on a signal;
 * 0 and nothing sent for a null msg. */
VOSTEL_LOG_API int vostelLogWriteLogd(int logId, int prio, const char* tag, const char* msg);

/* Close the logd socket; later writes return -1. */
VOSTEL_LOG_API void vostelLogCloseLogd(void);

/* ---- loggerd: datagrams to /dev/socket/loggerd_write(_extended) -------- */

/* Connect the loggerd socket (non-blocking) and open /dev/console. Failures
 * leave the descriptors at -1 and are not reported. */
VOSTEL_LOG_API void vostelInitLoggerd(void);

/* Send one line; log id 3 lines are also written to the console. Returns
 * the bytes sent or -1 (no socket, buffer full, signal); 0 and nothing
 * sent for a null msg. */
VOSTEL_LOG_API int vostelLogWriteLoggerd(int logId, int prio, const char* tag, const char* msg);

/* Send one record of count pieces behind the loggerd header. Log ids 2,
 * 253, 254 and 255 go to the extended socket (connected once, on first
 * use; the loggerd socket when that fails). Returns the bytes sent or -1;
 * -1 also when count + 1 pieces exceed what one writev takes (IOV_MAX). */
VOSTEL_LOG_API int vostelLogWriteVecLoggerd(int logId, int prio, struct iovec* vec, size_t count);

/* Close the loggerd socket, the console and a connected extended socket. */
VOSTEL_LOG_API void vostelLogCloseLoggerd(void);

/* ---- LogDriver: records into the kernel log devices --------------------- */

/* Open /dev/log_main, _radio, _events, _system and _trace. The first, second,
 * third and fifth are used together or not at all; log id 3 falls back to
 * the main device when /dev/log_system cannot be opened. */
VOSTEL_LOG_API void vostelInitLogDriver(void);

/* Write one record to the device of logId (4 uses the main device).
 * Returns the bytes written, or -1 for a log id without an open device
 * (5, below 0, above 6); 0 and nothing written for a null msg. */
VOSTEL_LOG_API int vostelLogWriteLogDriver(int logId, int prio, const char* tag, const char* msg);

/* Close every open device once; later writes return -1. */
VOSTEL_LOG_API void vostelLogCloseLogDriver(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VOSTEL_LOG_BACKENDS_H */
