#include "idlib/hostid/l_hostid_seam.h"
#include "idlib/hostid/l_ether.h"
#include "idlib/sock/l_sock.h"
#include "idlib/util/l_sysutil.h"

#include <stdlib.h>
#include <string.h>

static int64_t s_now(void)
{
    return CmnTimeSeconds(NULL);
}

CmnSysCall g_hostIdSyscalls[] = {
    CMN_SYSCALL_NAMED_ROW("now", s_now),
    CMN_SYSCALL_NAMED_ROW("GetDriveTypeA", GetDriveTypeA),
    CMN_SYSCALL_NAMED_ROW("GetVolumeInformationA", GetVolumeInformationA),
    CMN_SYSCALL_NAMED_ROW("l_collect_ether_addresses", l_collect_ether_addresses),
    CMN_SYSCALL_NAMED_ROW("l_host_name_utf8", l_host_name_utf8),
    CMN_SYSCALL_NAMED_ROW("l_resolve_host", l_resolve_host),
    CMN_SYSCALL_NAMED_ROW("l_resolve_host_full", l_resolve_host_full),
    CMN_SYSCALL_NAMED_ROW("l_local_ipv4_text", l_local_ipv4_text),
    CMN_SYSCALL_NAMED_ROW("l_local_ipv6_text", l_local_ipv6_text),
    CMN_SYSCALL_NAMED_ROW("calloc", calloc),
    CMN_SYSCALL_NAMED_ROW("free", free),
};

static_assert(sizeof(g_hostIdSyscalls) / sizeof(g_hostIdSyscalls[0]) == HOSTID_SYS_COUNT,
              "one row per seam index");

int l_hostid_set_syscall(const char *name, HostIdSyscallPtr fn)
{
    return CmnSysCallSet(g_hostIdSyscalls, HOSTID_SYS_COUNT, name, fn) == 0 ? 0 : -1;
}

HostIdSyscallPtr l_hostid_get_syscall(const char *name)
{
    for (int i = 0; name != NULL && i < HOSTID_SYS_COUNT; i++) {
        if (strcmp(g_hostIdSyscalls[i].name, name) == 0) {
            return g_hostIdSyscalls[i].current;
        }
    }
    return NULL;
}
