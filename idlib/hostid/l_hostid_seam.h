/* The host-ID component's table of outside calls. Every call that a test must answer
   otherwise goes through the table; a null setter argument restores the real call. */
#ifndef L_HOSTID_SEAM_H
#define L_HOSTID_SEAM_H

#include "idlib.h"
#include "platform/guarded/cmn_guarded_int.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef CmnSysCallFn HostIdSyscallPtr;

/* Each os* macro below reads the row's current pointer at every call, so a replacement set through
   l_hostid_set_syscall is used from the next call on. */
extern CmnSysCall g_hostIdSyscalls[];

/* 0 when the name is a row of the table, -1 otherwise. */
int l_hostid_set_syscall(const char *name, HostIdSyscallPtr fn);
HostIdSyscallPtr l_hostid_get_syscall(const char *name);

/* Row order of g_hostIdSyscalls. */
enum {
    /* Each value is an index into g_hostIdSyscalls, so this order must match the table's rows;
       HOSTID_SYS_COUNT comes out as 11, one past the last index named here. */
    HOSTID_SYS_NOW = 0,
    HOSTID_SYS_GET_DRIVE_TYPE,
    HOSTID_SYS_GET_VOLUME_INFORMATION,
    HOSTID_SYS_COLLECT_ETHER,
    HOSTID_SYS_HOST_NAME,
    HOSTID_SYS_RESOLVE_HOST,
    HOSTID_SYS_RESOLVE_HOST_FULL,
    HOSTID_SYS_LOCAL_IPV4_TEXT,
    HOSTID_SYS_LOCAL_IPV6_TEXT,
    HOSTID_SYS_CALLOC,
    HOSTID_SYS_FREE,
    HOSTID_SYS_COUNT
};

/* These are the signatures that the os* macros cast the stored CmnSysCallFn back to, so a
   replacement given to the setter must have the matching one. Calling through a mismatched cast is
   undefined behaviour. */
typedef int64_t (*HostIdNowFn)(void);
/* The two drive calls keep WINAPI so that the real Windows functions and their replacements share
   one calling convention. */
typedef UINT(WINAPI *HostIdGetDriveTypeFn)(LPCSTR root);
typedef BOOL(WINAPI *HostIdGetVolumeInformationFn)(LPCSTR root, LPSTR volumeName,
                                                   DWORD volumeNameSize, LPDWORD serial,
                                                   LPDWORD maxComponentLength,
                                                   LPDWORD fileSystemFlags, LPSTR fileSystemName,
                                                   DWORD fileSystemNameSize);
typedef int (*HostIdCollectEtherFn)(struct Job *job);
typedef int (*HostIdHostNameFn)(char *buffer, int size);
typedef struct HostEntry *(*HostIdResolveHostFn)(uint32_t flags, const char *name);
typedef struct HostEntry *(*HostIdResolveHostFullFn)(uint32_t flags, const char *name,
                                                     int32_t ipv4Only);
typedef int (*HostIdLocalAddressTextFn)(const char *name, char *out, int32_t size);
typedef void *(*HostIdCallocFn)(size_t count, size_t size);
typedef void (*HostIdFreeFn)(void *block);

#ifdef __cplusplus
}
#endif

/* hostid_volume.cpp defines osGetDriveTypeA and osGetVolumeInformationA over its own s_syscalls
   table. Which table a call goes through depends on which definition the calling file sees. */
#define osNow ((HostIdNowFn)g_hostIdSyscalls[HOSTID_SYS_NOW].current)
#define osGetDriveTypeA ((HostIdGetDriveTypeFn)g_hostIdSyscalls[HOSTID_SYS_GET_DRIVE_TYPE].current)
#define osGetVolumeInformationA                                                                    \
    ((HostIdGetVolumeInformationFn)g_hostIdSyscalls[HOSTID_SYS_GET_VOLUME_INFORMATION].current)
#define osCollectEther ((HostIdCollectEtherFn)g_hostIdSyscalls[HOSTID_SYS_COLLECT_ETHER].current)
#define osHostName ((HostIdHostNameFn)g_hostIdSyscalls[HOSTID_SYS_HOST_NAME].current)
#define osResolveHost ((HostIdResolveHostFn)g_hostIdSyscalls[HOSTID_SYS_RESOLVE_HOST].current)
#define osResolveHostFull                                                                          \
    ((HostIdResolveHostFullFn)g_hostIdSyscalls[HOSTID_SYS_RESOLVE_HOST_FULL].current)
#define osLocalIpv4Text                                                                            \
    ((HostIdLocalAddressTextFn)g_hostIdSyscalls[HOSTID_SYS_LOCAL_IPV4_TEXT].current)
#define osLocalIpv6Text                                                                            \
    ((HostIdLocalAddressTextFn)g_hostIdSyscalls[HOSTID_SYS_LOCAL_IPV6_TEXT].current)
/* Memory of the records themselves. */
#define osCalloc ((HostIdCallocFn)g_hostIdSyscalls[HOSTID_SYS_CALLOC].current)
/* Records allocated through osCalloc are released through osFree, so a test replacing one row sees
   both halves of a record's life. */
#define osFree ((HostIdFreeFn)g_hostIdSyscalls[HOSTID_SYS_FREE].current)

#endif
