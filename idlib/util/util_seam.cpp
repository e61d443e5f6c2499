/* The util module's one setter for the calls tests replace. The memory and the encoding
   file each keep the rows of the calls they make; this file, above both, only hands a name
   to each of them. */
#include "idlib/util/l_util.h"

int32_t l_util_set_system_call(const char *name, CmnSysCallFn fn)
{
    int32_t memory = l_util_memory_set_system_call(name, fn);
    int32_t encoding = l_util_encoding_set_system_call(name, fn);
    return memory == CMN_OK || encoding == CMN_OK ? CMN_OK : CMN_ERR_NOT_FOUND;
}
