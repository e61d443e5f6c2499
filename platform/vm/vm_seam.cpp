/* The VM module's one setter for its machine interfaces. Each probe file keeps the rows of the
   calls it makes itself; this file, above both, only hands a name to each of them. */
#include "platform/vm/cmn_vm_int.h"

int32_t CmnVmSetSystemCall(const char *name, CmnSysCallFn fn)
{
    int32_t cpuid = CmnVmCpuidSetSystemCall(name, fn);
    int32_t wmi = CmnVmWmiSetSystemCall(name, fn);
    return cpuid == CMN_OK || wmi == CMN_OK ? CMN_OK : CMN_ERR_NOT_FOUND;
}
