#ifndef CMN_THREAD_INT_H
#define CMN_THREAD_INT_H

/* Internals of the thread layer. Each of its two files keeps the table of the system and
   POSIX calls it makes, beside the calls, with a setter over that table; the layer's one
   setter hands a name to both, by the calls' own names ("pthread_mutex_lock",
   "CreateMutexA", ...). */

#include "platform.h"
#include "platform/cmn_syscall.h"

int32_t CmnThreadSetSystemCall(const char *name, CmnSysCallFn fn);

/* The rows of the mutex file (the Win32 and POSIX mutex calls) and of the thread file (the
   POSIX calls of conditions, threads and keys). */
int32_t CmnThreadMutexSetSystemCall(const char *name, CmnSysCallFn fn);
int32_t CmnThreadPosixSetSystemCall(const char *name, CmnSysCallFn fn);

/* The absolute POSIX time of a layer deadline. Internal, as every s_ name is, though both
   files use it. */
struct timespec s_threadTimespec(const CmnTime *deadline);

#endif
