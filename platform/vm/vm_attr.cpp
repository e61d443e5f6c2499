#include "platform.h"

static void s_vmAttrValueUnset(CmnVmAttrValue *value)
{
    value->status = CMN_VM_ATTR_UNSET;
    value->text = NULL;
}

static void s_vmAttrInitRecord(CmnVmAttr *record)
{
    record->status = 0;
    record->family = CMN_VM_FAMILY_NONE;
    for (int i = 0; i < CMN_VM_ATTR_COUNT; i++)
        s_vmAttrValueUnset(&record->attributes[i]);
    record->checksum = 0;
}

/* Leaves the error fields alone: they tell the caller about the fill that produced the texts. */
static void s_vmAttrClear(CmnVmAttr *record)
{
    for (int i = 0; i < CMN_VM_ATTR_COUNT; i++)
        CmnFree(record->attributes[i].text);
    s_vmAttrInitRecord(record);
}

void CmnVmAttrInit(CmnVmAttr *record)
{
    if (record == NULL)
        return;
    s_vmAttrInitRecord(record);
    record->errCode = 0;
    record->errOsError = 0;
    record->errLine = -1;
}

void CmnVmAttrFree(CmnVmAttr *record)
{
    if (record == NULL)
        return;
    s_vmAttrClear(record);
}
