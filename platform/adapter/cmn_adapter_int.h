#ifndef CMN_ADAPTER_INT_H
#define CMN_ADAPTER_INT_H

#include "platform.h"
#include "platform/guarded/cmn_guarded_int.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One cached adapter. netEnabled is kept for callers that look; the filter ignores it. */
typedef struct CmnNetIfCacheEntry {
    int32_t index;
    int32_t netEnabled;
    int32_t physical;
    int32_t bus;
    char *name;
    char *pnpDeviceId;
    char *macText;
    char *guid;
} CmnNetIfCacheEntry;

typedef struct CmnNetIfCache {
    CmnNetIfCacheEntry *entries;
    int32_t count;
    int32_t capacity;
    CmnMutex *lock;
} CmnNetIfCache;

/* The module's system calls, one replaceable row each. Rows are named after the call:
   RegOpenKeyExA, RegQueryInfoKeyA, RegEnumKeyExA, RegQueryValueExA, RegCloseKey,
   QueryDosDeviceA, DefineDosDeviceA, CreateFileA, DeviceIoControl, CloseHandle, GetLastError,
   CmnWmiCreate, CmnWmiDestroy, CmnWmiExecQuery, CmnWmiNext, CmnWmiGetString, CmnWmiGetUInt,
   CmnWmiGetBool, CmnWmiGetStringArray, gethostname, getaddrinfo, freeaddrinfo, inet_ntop. */
typedef CmnSysCallFn CmnAdapterSyscall;

/* Replaces the named call (null restores the real one): 0, or 32 for an unknown name. */
int CmnAdapterSetSyscall(const char *name, CmnAdapterSyscall call);

#ifdef __cplusplus
}
#endif

#endif
