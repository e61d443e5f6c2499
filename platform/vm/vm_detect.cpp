/* The detection result the public VM calls hand out. */
#include "platform/vm/cmn_vm_int.h"

/* Nothing detects yet: the result stays in its initial state, family 0, "not detected". */
static const CmnVmAttr s_vmCached = {
    0,
    CMN_VM_FAMILY_NONE,
    {{CMN_VM_ATTR_UNSET, NULL},
     {CMN_VM_ATTR_UNSET, NULL},
     {CMN_VM_ATTR_UNSET, NULL},
     {CMN_VM_ATTR_UNSET, NULL},
     {CMN_VM_ATTR_UNSET, NULL}},
    0,
    0,
    0,
    -1,
};

int32_t s_vmGetAttributes(CmnVmAttr *record, int32_t detectAgain, CmnErrSink *sink)
{
    (void)detectAgain;
    if (record == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    s_vmAttrCopy(record, &s_vmCached);
    return s_vmAttrVerify(record, sink);
}
