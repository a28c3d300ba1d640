// Marks the logging core's exported interface; everything else is hidden.
#ifndef LOGCORE_EXPORT_H
#define LOGCORE_EXPORT_H

#if defined(__GNUC__)
#define LOGCORE_EXPORT __attribute__((visibility("default")))
#else
#define LOGCORE_EXPORT
#endif

#endif  // LOGCORE_EXPORT_H
