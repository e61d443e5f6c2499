/* Volume serial number of the first fixed drive, and the identifiers with fixed values. */
#include "idlib/hostid/l_hostid.h"

#include <string.h>

// Rows are found by position: osGetDriveTypeA names row 0 and osGetVolumeInformationA names row 1,
// so reordering the rows means renumbering both macros.
static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(GetDriveTypeA),
#define osGetDriveTypeA CMN_OS(s_syscalls, 0, GetDriveTypeA)
    CMN_SYSCALL_ROW(GetVolumeInformationA),
#define osGetVolumeInformationA CMN_OS(s_syscalls, 1, GetVolumeInformationA)
};

CMN_SYSCALL_SETTER(l_hostid_volume_set_system_call, s_syscalls)

/* Roots tried in order; no other drive letter is looked at. */
static const char *const s_roots[] = {"C:\\", "B:\\", "A:\\"};

static const unsigned char s_hwEtherAddress[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

// Stops at the first root in s_roots order that reports DRIVE_FIXED. If that root's volume
// information cannot be read, it returns 0xFFFFFFFF rather than going on to the next root. The
// same value comes back when no root is fixed.
uint32_t l_fixed_drive_volume_serial(void)
{
    for (size_t i = 0; i < sizeof(s_roots) / sizeof(s_roots[0]); i++) {
        if (osGetDriveTypeA(s_roots[i]) != DRIVE_FIXED) {
            continue;
        }
        DWORD serial = 0;
        DWORD maxComponentLength = 0;
        DWORD fileSystemFlags = 0;
        if (!osGetVolumeInformationA(s_roots[i], NULL, 0, &serial, &maxComponentLength,
                                     &fileSystemFlags, NULL, 0)) {
            return 0xFFFFFFFFu;
        }
        return (uint32_t)serial;
    }
    return 0xFFFFFFFFu;
}

uint32_t l_volume_serial_number(void)
{
    return l_fixed_drive_volume_serial();
}

uint32_t l_cpu_id_value(void)
{
    return 0;
}

uint32_t l_drive_geometry_value(void)
{
    return 0;
}

uint32_t l_bios_id_value(void)
{
    return 0;
}

// The one constant address is written only when both pointers are set and there is at least one
// slot. On any refusal, *count is zeroed when it can be.
int l_hw_ether_value(unsigned char *addresses, int *count)
{
    if (addresses == NULL || count == NULL || *count < 1) {
        if (count != NULL) {
            *count = 0;
        }
        return -1;
    }
    memcpy(addresses, s_hwEtherAddress, sizeof(s_hwEtherAddress));
    *count = 1;
    return 0;
}
