/* The host-ID component's setters for what tests replace. The record, retrieval, volume, VM
   and comparison files each keep the rows of the calls they make; this file, above them all,
   only hands a name to each of them. */
#include "idlib/hostid/l_hostid.h"

static const CmnSysCallSetter s_systemCallSetters[] = {
    l_hostid_record_set_system_call,
    l_hostid_retrieve_set_system_call,
    l_hostid_volume_set_system_call,
    l_hostid_vm_set_system_call,
};

CMN_SYSCALL_FAN_OUT(l_hostid_set_system_call, s_systemCallSetters)

static const CmnSysCallSetter s_collaboratorSetters[] = {
    l_hostid_retrieve_set_collaborator,
    l_hostid_compare_set_collaborator,
};

CMN_SYSCALL_FAN_OUT(l_hostid_set_collaborator, s_collaboratorSetters)
