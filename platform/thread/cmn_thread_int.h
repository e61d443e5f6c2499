#ifndef CMN_THREAD_INT_H
#define CMN_THREAD_INT_H

/* Internals of the thread layer. Each of its two files keeps the table of the system and
   POSIX calls it makes, beside the calls; the layer's one setter looks through both, by the
   calls' own names ("pthread_mutex_lock", "CreateMutexA", ...). */

#include "platform.h"
#include "platform/cmn_syscall.h"

int32_t CmnThreadSetSystemCall(const char *name, CmnSysCallFn fn);

/* The mutex file's table, for the setter of the file above it. */
CmnSysCall *CmnMutexSysCalls(size_t *count);

/* The absolute POSIX time of a layer deadline. */
struct timespec CmnThreadTimespec(const CmnTime *deadline);

#endif
