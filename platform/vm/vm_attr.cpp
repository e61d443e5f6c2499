/* The VM attribute record: its operations, its checksum and its public create, free and copy. */
#include <stdio.h>
#include <stdlib.h>

#include "platform/vm/cmn_vm_int.h"

/* The checksum's start offsets the five unset attributes (3 each), so that a record in the
   initial state sums to 0. */
static const uint32_t CHECKSUM_BIAS = CMN_VM_ATTR_COUNT * CMN_VM_ATTR_UNSET;

/* Room offered to the readers, and the buffers that hold it. */
#define GENID_BUFFER_SIZE 40
// The UUID reader is offered one byte less than this buffer holds, 127 of 128.
#define UUID_BUFFER_SIZE 128
static const int32_t UUID_CAPACITY = UUID_BUFFER_SIZE - 1;

// The verify trace is at most 53 characters plus its terminator, since each %08x of a 32-bit value
// prints exactly 8 digits, so 64 leaves room.
#define CHECKSUM_TEXT_SIZE 64

/* ---- Attributes ------------------------------------------------------------------------ */

void s_vmAttrValueUnset(CmnVmAttrValue *value)
{
    // Nothing is freed here, so this is only for values whose text is already gone or was never
    // set.
    value->status = CMN_VM_ATTR_UNSET;
    value->text = NULL;
}

void s_vmAttrValueClear(CmnVmAttrValue *value)
{
    CmnFree(value->text);
    s_vmAttrValueUnset(value);
}

/* Takes ownership of text (null for none) in place of the old one. */
static void s_vmAttrValueStore(CmnVmAttrValue *value, int32_t status, char *text)
{
    CmnFree(value->text);
    value->status = status;
    value->text = text;
}

void s_vmAttrValueLog(const CmnVmAttrValue *value, CmnErrSink *sink)
{
    if (sink == NULL || sink->onMessage == NULL)
        return;
    // The logged value is "<undefined>" for any non-zero status, even when a text is present.
    const char *shown = value->status != CMN_VM_ATTR_VALID ? "<undefined>"
                        : value->text != NULL              ? value->text
                                                           : "<null>";
    /* Sized from the formatted line itself, whatever the status's width. */
    int length =
        snprintf(NULL, 0, "%s0x%x,%s%s", "status=", (unsigned)value->status, "value=", shown);
    // A formatting failure or failed allocation drops the trace silently; the value itself is
    // already stored.
    char *line = length >= 0 ? (char *)malloc((size_t)length + 1) : NULL;
    if (line == NULL)
        return;
    snprintf(line, (size_t)length + 1, "%s0x%x,%s%s", "status=", (unsigned)value->status,
             "value=", shown);
    CMN_TRACE(sink, CMN_MSG_LEVEL_DETECT, line);
    free(line);
}

void s_vmAttrValueSetText(CmnVmAttrValue *value, const char *text, CmnErrSink *sink)
{
    /* Copied before the old text goes, in case text is that old text. */
    s_vmAttrValueStore(value, CMN_VM_ATTR_VALID, CmnStrDup(text, sink));
    s_vmAttrValueLog(value, sink);
}

void s_vmAttrValueSetStatus(CmnVmAttrValue *value, int32_t status, CmnErrSink *sink)
{
    s_vmAttrValueStore(value, status, NULL);
    s_vmAttrValueLog(value, sink);
}

void s_vmAttrValueSetGenId(CmnVmAttrValue *value, CmnErrSink *sink)
{
    char buffer[GENID_BUFFER_SIZE];
    // Only 34 of the 40 bytes are offered to the reader; on failure its own code becomes the
    // status, so the checksum reflects the failure code rather than a text.
    int32_t code = s_vmGenIdRead(buffer, VM_GENID_TEXT_SIZE, sink);
    if (code == CMN_OK)
        s_vmAttrValueStore(value, CMN_VM_ATTR_VALID, CmnStrDup(buffer, sink));
    else
        s_vmAttrValueStore(value, code, NULL);
    s_vmAttrValueLog(value, sink);
}

void s_vmAttrValueSetUuid(CmnVmAttrValue *value, CmnErrSink *sink)
{
    char buffer[UUID_BUFFER_SIZE];
    int32_t size = UUID_CAPACITY;
    // Every UUID failure, whether too small or none, collapses to unset, unlike the generation id,
    // which keeps the reader's code.
    if (s_vmSmbiosUuid(buffer, &size, sink) == VM_UUID_COPIED)
        s_vmAttrValueStore(value, CMN_VM_ATTR_VALID, CmnStrDup(buffer, sink));
    else
        s_vmAttrValueStore(value, CMN_VM_ATTR_UNSET, NULL);
    s_vmAttrValueLog(value, sink);
}

void s_vmAttrValueCopy(CmnVmAttrValue *value, const CmnVmAttrValue *source)
{
    // The duplicate reports nowhere; if it fails, the value stays valid with a null text, which
    // sums to 0 instead of the bytes, e.g. 235 for "XEN".
    char *text = source->text != NULL ? CmnStrDup(source->text, NULL) : NULL;
    s_vmAttrValueStore(value, source->status, text);
}

/* ---- The record ------------------------------------------------------------------------ */

void s_vmAttrInitRecord(CmnVmAttr *record)
{
    // With every attribute at 3 and the bias of 15, this state checksums to 0+0-15+15 = 0,
    // matching the stored 0.
    record->status = 0;
    record->family = CMN_VM_FAMILY_NONE;
    for (int i = 0; i < CMN_VM_ATTR_COUNT; i++)
        s_vmAttrValueUnset(&record->attributes[i]);
    record->checksum = 0;
}

/* Leaves the error fields alone: they tell the caller about the fill that produced the texts. */
void s_vmAttrClear(CmnVmAttr *record)
{
    // Each text is freed before the reinit unsets it, so nothing is lost or freed twice.
    for (int i = 0; i < CMN_VM_ATTR_COUNT; i++)
        CmnFree(record->attributes[i].text);
    s_vmAttrInitRecord(record);
}

void s_vmAttrCopy(CmnVmAttr *destination, const CmnVmAttr *source)
{
    // The error fields are not copied; the destination keeps its own.
    destination->status = source->status;
    destination->family = source->family;
    for (int i = 0; i < CMN_VM_ATTR_COUNT; i++)
        s_vmAttrValueCopy(&destination->attributes[i], &source->attributes[i]);
    /* Not recomputed: verification of the copy must see a text lost on the way. */
    destination->checksum = source->checksum;
}

int32_t s_vmAttrSum(const CmnVmAttrValue *value, CmnErrSink *sink)
{
    (void)sink;
    if (value->status != CMN_VM_ATTR_VALID)
        return value->status;
    // The sum wraps modulo 2^32; "AB" gives 65+66 = 131.
    uint32_t sum = 0;
    /* Bytes count as signed: 0xE9 adds -23. */
    for (const char *p = value->text; p != NULL && *p != '\0'; p++)
        sum += (uint32_t)(int32_t)(signed char)*p;
    return (int32_t)sum;
}

uint32_t s_vmAttrChecksum(const CmnVmAttr *record, CmnErrSink *sink)
{
    // Unsigned wrap is intended: family XEN (5) with all attributes unset gives 0+5-15+5*3 = 5.
    uint32_t sum = (uint32_t)record->status + (uint32_t)record->family - CHECKSUM_BIAS;
    for (int i = 0; i < CMN_VM_ATTR_COUNT; i++)
        sum += (uint32_t)s_vmAttrSum(&record->attributes[i], sink);
    return sum;
}

void s_vmAttrSeal(CmnVmAttr *record, CmnErrSink *sink)
{
    record->checksum = s_vmAttrChecksum(record, sink);
}

int32_t s_vmAttrVerify(const CmnVmAttr *record, CmnErrSink *sink)
{
    // A non-zero record status is refused as a bad argument before any checksum is taken.
    if (record == NULL || record->status != 0)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    uint32_t actual = s_vmAttrChecksum(record, sink);
    if (actual == record->checksum)
        return CMN_OK;
    // The mismatch trace is only built when there is a sink; the error is reported either way.
    if (sink != NULL) {
        char text[CHECKSUM_TEXT_SIZE];
        snprintf(text, sizeof text, "Expected checksum=%08x, Actual checksum=%08x\n",
                 (unsigned)record->checksum, (unsigned)actual);
        CMN_TRACE(sink, CMN_MSG_LEVEL_DETECT, text);
    }
    return CMN_REPORT(sink, CMN_ERR_CHECKSUM, 0);
}

int32_t s_vmFamilyNormalize(int32_t family)
{
    switch (family) {
    // VirtualPC (3), unknown (4) and any unlisted code fall to the default, so 4 is published as
    // 255.
    case CMN_VM_FAMILY_NONE:
    case CMN_VM_FAMILY_VMWARE:
    case CMN_VM_FAMILY_HYPERV:
    case CMN_VM_FAMILY_XEN:
    case CMN_VM_FAMILY_AMAZON:
    case CMN_VM_FAMILY_VIRTUALBOX:
    case CMN_VM_FAMILY_QEMU:
    case CMN_VM_FAMILY_PARALLELS:
    case CMN_VM_FAMILY_GOOGLE:
    case CMN_VM_FAMILY_AZURE:
    case CMN_VM_FAMILY_EVERRUN:
    case CMN_VM_FAMILY_NUTANIX: return family;
    default: return CMN_VM_FAMILY_PHYSICAL;
    }
}

/* ---- Public calls ---------------------------------------------------------------------- */

void CmnVmAttrInit(CmnVmAttr *record)
{
    if (record == NULL)
        return;
    s_vmAttrInitRecord(record);
    // An errLine of -1 is the "no error captured" state that CmnVmGetAttributes also resets to.
    record->errCode = 0;
    record->errOsError = 0;
    record->errLine = -1;
}

void CmnVmAttrFree(CmnVmAttr *record)
{
    if (record == NULL)
        return;
    // The error fields survive, and the record is left in its initial, checksum-0 state.
    s_vmAttrClear(record);
}

int32_t CmnVmAttrCopy(CmnVmAttr *destination, const CmnVmAttr *source, CmnErrSink *sink)
{
    if (destination == NULL || source == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    // Each destination text is freed before being replaced, so the destination must have been
    // initialised or hold texts it owns.
    s_vmAttrCopy(destination, source);
    return CMN_OK;
}
