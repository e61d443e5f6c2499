/* The util module's one setter for the calls tests replace. The memory and the encoding
   file each keep the rows of the calls they make; this file, above both, only hands a name
   to each of them. */
#include "idlib/util/l_util.h"

static const CmnSysCallSetter s_fileSetters[] = {
    l_util_memory_set_system_call,
    l_util_encoding_set_system_call,
};

CMN_SYSCALL_FAN_OUT(l_util_set_system_call, s_fileSetters)
