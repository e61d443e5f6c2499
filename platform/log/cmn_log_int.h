#ifndef CMN_LOG_INT_H
#define CMN_LOG_INT_H

#include <stdio.h>

#include "platform.h"
#include "platform/cmn_syscall.h"

struct CmnLogFile {
    int32_t refCount;
    char *path;
    FILE *stream;
};

/* Rows "RegisterEventSourceA", "ReportEventA", "DeregisterEventSource",
   "GetCurrentProcessId" and "time". */
int32_t CmnLogSetSystemCall(const char *name, CmnSysCallFn fn);

/* The entry of an open path, or null; for tests that watch the sharing. Internal, as every
   s_ name is. */
CmnLogFile *s_logFileLookup(const char *path);

#endif
