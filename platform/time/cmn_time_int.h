#ifndef CMN_TIME_INT_H
#define CMN_TIME_INT_H

/* Internal to the platform layer: the time module's system-call table. Rows:
   "GetSystemTimeAsFileTime"  VOID WINAPI (LPFILETIME)
   "Sleep"                    VOID WINAPI (DWORD)
   "localtime"                struct tm* (const int64_t* seconds)
   "strftime"                 size_t (char*, size_t, const char*, const struct tm*)
   "_get_timezone"            errno_t (long*)
   "_get_dstbias"             errno_t (long*)                                           */

#include "platform/cmn_syscall.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t CmnTimeSetSystemCall(const char *name, CmnSysCallFn fn);

#ifdef __cplusplus
}
#endif

#endif
