#ifndef CMN_ADAPTER_INT_H
#define CMN_ADAPTER_INT_H

#include "platform.h"
#include "platform/cmn_syscall.h"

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

/* The module's system calls, rows named after the call: RegOpenKeyExA, RegQueryInfoKeyA,
   RegEnumKeyExA, RegQueryValueExA, RegCloseKey, QueryDosDeviceA, DefineDosDeviceA, CreateFileA,
   DeviceIoControl, CloseHandle, GetLastError, gethostname, getaddrinfo, freeaddrinfo,
   inet_ntop, calloc. */
int32_t CmnAdapterSetSystemCall(const char *name, CmnSysCallFn fn);

/* The WMI object as the module reaches it, rows named after the layer's calls: CmnWmiCreate,
   CmnWmiDestroy, CmnWmiExecQuery, CmnWmiNext, CmnWmiGetString, CmnWmiGetUInt, CmnWmiGetBool,
   CmnWmiGetStringArray. */
int32_t CmnAdapterSetCollaborator(const char *name, CmnSysCallFn fn);

#ifdef __cplusplus
}
#endif

#endif
