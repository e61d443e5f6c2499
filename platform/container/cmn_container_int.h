#ifndef CMN_CONTAINER_INT_H
#define CMN_CONTAINER_INT_H

/* Internals of the containers: the allocation calls they make, swappable by tests. */

#include "platform.h"
#include "platform/guarded/cmn_guarded_int.h"

typedef CmnSysCallFn CmnContainerSyscallPtr;

/* Replaces the named call ("calloc", "realloc"); null restores the real one.
   0, or 32 for an unknown name. */
int32_t CmnContainerSetSyscall(const char *name, CmnContainerSyscallPtr fn);

#endif
