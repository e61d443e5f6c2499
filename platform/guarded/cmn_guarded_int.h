#ifndef CMN_GUARDED_INT_H
#define CMN_GUARDED_INT_H

/* Internal to the platform layer and the library: system-call tables, the seam through which
   tests make a system call answer otherwise. Each module keeps one table of rows
   {name, current, original}; every call of the module goes through the row's current pointer
   by a typed macro. */

#include <stddef.h>
#include <stdint.h>

#include "platform/cmn_syscall.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The guarded routines' own table: "malloc". */
int32_t CmnGuardedSetSystemCall(const char *name, CmnSysCallFn fn);

#ifdef __cplusplus
}
#endif

#endif
