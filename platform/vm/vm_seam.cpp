/* The VM module's one setter for its machine interfaces. Each probe file keeps the rows of the
   calls it makes itself; this file, above both, only hands a name to each of them. */
#include "platform/vm/cmn_vm_int.h"

static const CmnSysCallSetter s_fileSetters[] = {
    CmnVmCpuidSetSystemCall,
    CmnVmWmiSetSystemCall,
};

CMN_SYSCALL_FAN_OUT(CmnVmSetSystemCall, s_fileSetters)
