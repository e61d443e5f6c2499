#ifndef CMN_CONTAINER_INT_H
#define CMN_CONTAINER_INT_H

/* Internals of the containers: the allocation calls they make, swappable by tests. */

#include "platform.h"
#include "platform/cmn_syscall.h"

/* Rows "calloc" and "realloc". */
int32_t CmnContainerSetSystemCall(const char *name, CmnSysCallFn fn);

#endif
