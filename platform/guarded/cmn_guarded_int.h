#ifndef CMN_GUARDED_INT_H
#define CMN_GUARDED_INT_H

/* Internal to the platform layer and the library: system-call tables, the seam through which
   tests make a system call answer otherwise. Each module keeps one table of rows
   {name, current, original}; every call of the module goes through the row's current pointer
   by a typed macro. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*CmnSysCallFn)(void);

typedef struct CmnSysCall {
    const char* name;
    CmnSysCallFn current;
    CmnSysCallFn original;
} CmnSysCall;

/* A row that starts out, and is restored to, the real call fn. */
#define CMN_SYSCALL_ROW(name, fn) {(name), (CmnSysCallFn)(fn), (CmnSysCallFn)(fn)}

/* Points the row called name at fn, or back at the original when fn is null.
   Returns 0, or 32 (not found) for a name the table does not hold. */
int32_t CmnSysCallSet(CmnSysCall* table, size_t count, const char* name, CmnSysCallFn fn);

/* The guarded routines' own table: "malloc". */
int32_t CmnGuardedSetSystemCall(const char* name, CmnSysCallFn fn);

#ifdef __cplusplus
}
#endif

#endif
