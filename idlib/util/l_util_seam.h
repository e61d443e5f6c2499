/* The calls of the util module that tests replace; every call of the module goes through
 * these macros. */
#ifndef L_UTIL_SEAM_H
#define L_UTIL_SEAM_H

#include "idlib/util/l_util.h"

extern CmnSysCall l_util_syscalls[];

#define osCalloc ((void *(*)(size_t, size_t))l_util_syscalls[0].current)
#define osRealloc ((void *(*)(void *, size_t))l_util_syscalls[1].current)
#define osMultiByteToWideChar                                                                      \
    ((int(WINAPI *)(UINT, DWORD, LPCCH, int, LPWSTR, int))l_util_syscalls[2].current)
#define osWideCharToMultiByte                                                                      \
    ((int(WINAPI *)(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL))l_util_syscalls[3].current)
#define osFree ((void (*)(void *))l_util_syscalls[4].current)

#endif
