/* The host-ID component's setters for what tests replace. The record, retrieval, volume, VM
   and comparison files each keep the rows of the calls they make; this file, above them all,
   only hands a name to each of them. */
#include "idlib/hostid/l_hostid.h"

int32_t l_hostid_set_system_call(const char *name, CmnSysCallFn fn)
{
    int32_t records = l_hostid_record_set_system_call(name, fn);
    int32_t cache = l_hostid_retrieve_set_system_call(name, fn);
    int32_t volume = l_hostid_volume_set_system_call(name, fn);
    int32_t vm = l_hostid_vm_set_system_call(name, fn);
    return records == CMN_OK || cache == CMN_OK || volume == CMN_OK || vm == CMN_OK
               ? CMN_OK
               : CMN_ERR_NOT_FOUND;
}

int32_t l_hostid_set_collaborator(const char *name, CmnSysCallFn fn)
{
    int32_t cache = l_hostid_retrieve_set_collaborator(name, fn);
    int32_t compare = l_hostid_compare_set_collaborator(name, fn);
    return cache == CMN_OK || compare == CMN_OK ? CMN_OK : CMN_ERR_NOT_FOUND;
}
