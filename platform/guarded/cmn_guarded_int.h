#ifndef CMN_GUARDED_INT_H
#define CMN_GUARDED_INT_H

/* Internal to the platform layer: the guarded routines' seam. It brings the seam shape of
   platform/cmn_syscall.h along, on which the library's tables still rely through it. */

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
