#ifndef CMN_LOG_INT_H
#define CMN_LOG_INT_H

#include <stdio.h>

#include "platform.h"
#include "platform/guarded/cmn_guarded_int.h"

struct CmnLogFile {
    int32_t refCount;
    char *path;
    FILE *stream;
};

/* Calls the log module makes through its seam; a test swaps one by name. */
typedef CmnSysCallFn CmnLogSyscallPtr;

/* Replaces the named call (null restores the real one); 0, or 32 for an unknown name. */
int32_t CmnLogSetSyscall(const char *name, CmnLogSyscallPtr fn);

/* The entry of an open path, or null; for tests that watch the sharing. */
CmnLogFile *CmnLogFileLookup(const char *path);

#endif
