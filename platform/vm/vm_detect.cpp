/* The VM detection order and its cached result: which platform the process runs on is
   decided once per process (again only when a caller asks) by a fixed order of mechanisms,
   the cloud first, and kept in one sealed record under its lock. The public calls that read
   it are here too. */
#include <stdlib.h>

#include "platform/cloud/cmn_cloud_int.h"
#include "platform/vm/cmn_vm_int.h"

/* ---- The cached record and its lock ---------------------------------------------------- */

/* Its family is the detection state: 0 until the first detection. The error fields are not
   used here. */
static CmnVmAttr s_vmCached = {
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

static CmnOnce s_vmCacheSetup = CMN_ONCE_INIT;
static CmnMutex *s_vmCacheLock = NULL;

static void s_vmCacheInit(void *argument, CmnErrSink *sink)
{
    (void)argument;
    (void)sink;
    CmnMutexInit(&s_vmCacheLock, NULL, NULL);
    atexit(s_vmCacheCleanup);
}

static void s_vmCacheLockInit(CmnErrSink *sink)
{
    CmnOnceRun(&s_vmCacheSetup, s_vmCacheInit, NULL, sink);
}

void s_vmCacheCleanup(void)
{
    if (s_vmCached.family != CMN_VM_FAMILY_NONE)
        s_vmAttrClear(&s_vmCached);
    s_vmGenIdClose();
    /* Marked as not created, so that a call after this handler makes a new lock instead of
       locking the destroyed one. */
    CmnPthreadMutexLock(&s_vmCacheSetup.lock);
    CmnMutexDestroy(&s_vmCacheLock, NULL);
    s_vmCacheSetup.flag = 0;
    CmnPthreadMutexUnlock(&s_vmCacheSetup.lock);
}

/* 1 when the lock was taken; without it the work still runs, unguarded. */
static int s_vmCacheLockTake(CmnErrSink *sink)
{
    return CmnMutexLock(&s_vmCacheLock, sink) == CMN_OK;
}

static void s_vmCacheLockGive(int taken, CmnErrSink *sink)
{
    if (taken)
        CmnMutexUnlock(&s_vmCacheLock, sink);
}

int32_t s_vmCacheStore(const CmnVmAttr *record, CmnErrSink *sink)
{
    if (record == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    s_vmCacheLockInit(sink);
    int taken = s_vmCacheLockTake(sink);
    s_vmAttrCopy(&s_vmCached, record);
    s_vmCacheLockGive(taken, sink);
    return CMN_OK;
}

/* ---- The detection order ----------------------------------------------------------------

   Each stage says where the detection goes next; s_vmDetectFamily runs them in order. */

typedef enum VmNext {
    VM_NEXT_END,
    VM_NEXT_BY_FAMILY,          /* the family found so far decides */
    VM_NEXT_HYPERV_CORRECTIONS, /* a Hyper-V signature, to be confirmed */
    VM_NEXT_PROBES,             /* the probe sequence */
    VM_NEXT_HYPERVISOR_CHECK    /* a physical verdict, to be confirmed */
} VmNext;

/* The CPUID detection's verdicts in the record's family codes; the two numberings differ
   (3 is XEN there and VirtualPC here), so each is mapped here and nowhere else. */
static const struct {
    int32_t cpuidFamily;
    const char *trace;
    int32_t family;
    VmNext next;
} s_vmCpuidVerdicts[] = {
    {VM_CPUID_VMWARE, "VMWare detected", CMN_VM_FAMILY_VMWARE, VM_NEXT_END},
    {VM_CPUID_XEN, "XEN detected", CMN_VM_FAMILY_XEN, VM_NEXT_END},
    {VM_CPUID_UNKNOWN, "Unknown hypervisor detected", CMN_VM_FAMILY_UNKNOWN, VM_NEXT_PROBES},
    {VM_CPUID_HYPERV, "Hyper-V detected", CMN_VM_FAMILY_HYPERV, VM_NEXT_HYPERV_CORRECTIONS},
};

/* The WMI probes of the probe sequence in the order they run; the first positive decides. */
static const struct {
    int32_t probe;
    const char *trace;
    int32_t family;
} s_vmProbeSequence[] = {
    {VM_WMI_VMWARE, "VMWare detected", CMN_VM_FAMILY_VMWARE},
    {VM_WMI_VIRTUALBOX, "VirtualBox detected", CMN_VM_FAMILY_VIRTUALBOX},
    {VM_WMI_EVERRUN, "Everrun detected", CMN_VM_FAMILY_EVERRUN},
    {VM_WMI_NUTANIX, "Nutanix detected", CMN_VM_FAMILY_NUTANIX},
    {VM_WMI_QEMU, "Qemu detected", CMN_VM_FAMILY_QEMU},
    {VM_WMI_PARALLELS, "Parallels detected", CMN_VM_FAMILY_PARALLELS},
    {VM_FAMILY_UNKNOWN, "Unknown hypervisor detected", CMN_VM_FAMILY_UNKNOWN},
};

/* A family that changes takes the attributes of the one before along: a verdict that fills
   none (a physical machine) carries no other platform's. A re-detection that ends in the
   family it started from keeps the record whole, so a cloud whose metadata service is
   unreachable for a while keeps its texts. */
static void s_vmSetFamily(int32_t family)
{
    if (s_vmCached.family == family)
        return;
    for (int i = 0; i < CMN_VM_ATTR_COUNT; i++)
        s_vmAttrValueClear(&s_vmCached.attributes[i]);
    s_vmCached.family = family;
}

/* A confirmed cloud's family and texts, written through the record's setters. */
static int32_t s_vmCloudDetection(CmnErrSink *sink)
{
    CmnCloudResult cloud;
    if (s_cloudDetection(&cloud, sink) != 0)
        return 1;
    s_vmSetFamily(cloud.family);
    for (int i = 0; i < CMN_VM_ATTR_COUNT; i++)
        s_vmAttrValueSetText(&s_vmCached.attributes[i], cloud.texts[i], sink);
    return 0;
}

static VmNext s_vmCloudAndCpuid(CmnErrSink *sink)
{
    if (s_vmCloudDetection(sink) == 0) {
        VM_TRACE(sink, "Cloud detected");
        return VM_NEXT_BY_FAMILY;
    }
    int32_t cpuidFamily = VM_CPUID_NONE;
    if (s_vmCpuidDetection(NULL, &cpuidFamily, sink) != 0)
        return VM_NEXT_BY_FAMILY;
    for (size_t i = 0; i < sizeof s_vmCpuidVerdicts / sizeof s_vmCpuidVerdicts[0]; i++) {
        if (s_vmCpuidVerdicts[i].cpuidFamily == cpuidFamily) {
            VM_TRACE(sink, s_vmCpuidVerdicts[i].trace);
            s_vmSetFamily(s_vmCpuidVerdicts[i].family);
            return s_vmCpuidVerdicts[i].next;
        }
    }
    return VM_NEXT_BY_FAMILY;
}

/* A Hyper-V signature is also offered by XEN and KVM hosts, and by a Hyper-V host itself. */
static VmNext s_vmHypervCorrections(CmnErrSink *sink)
{
    if (s_vmXenDetection(sink) == 0) {
        VM_TRACE(sink, "Correction - XEN detected");
        s_vmSetFamily(CMN_VM_FAMILY_XEN);
        return VM_NEXT_END;
    }
    if (s_vmQemuDetection(sink) == 0) {
        VM_TRACE(sink, "Correction - CPUID data block search indicates QEMU detected");
        s_vmSetFamily(CMN_VM_FAMILY_QEMU);
        return VM_NEXT_END;
    }
    if (s_vmWmiDetection(VM_WMI_HYPERV, sink) == 0)
        return VM_NEXT_END;
    VM_TRACE(sink, "Correction - WMI indicates Physical machine");
    s_vmSetFamily(CMN_VM_FAMILY_PHYSICAL);
    return VM_NEXT_HYPERVISOR_CHECK;
}

/* A re-detection that found nothing new keeps the family it started from. */
static VmNext s_vmByFamily(void)
{
    switch (s_vmCached.family) {
    case CMN_VM_FAMILY_NONE:
    case CMN_VM_FAMILY_UNKNOWN: return VM_NEXT_PROBES;
    case CMN_VM_FAMILY_PHYSICAL: return VM_NEXT_HYPERVISOR_CHECK;
    default: return VM_NEXT_END;
    }
}

static VmNext s_vmProbes(CmnErrSink *sink)
{
    if (s_vmXenDetection(sink) == 0) {
        VM_TRACE(sink, "XEN detected");
        s_vmSetFamily(CMN_VM_FAMILY_XEN);
        return VM_NEXT_END;
    }
    for (size_t i = 0; i < sizeof s_vmProbeSequence / sizeof s_vmProbeSequence[0]; i++) {
        if (s_vmWmiDetection(s_vmProbeSequence[i].probe, sink) == 0) {
            VM_TRACE(sink, s_vmProbeSequence[i].trace);
            s_vmSetFamily(s_vmProbeSequence[i].family);
            return VM_NEXT_END;
        }
    }
    VM_TRACE(sink, "Physical machine detected");
    s_vmSetFamily(CMN_VM_FAMILY_PHYSICAL);
    return VM_NEXT_HYPERVISOR_CHECK;
}

int32_t s_vmHypervisorCheck(CmnErrSink *sink)
{
    int32_t presence = 0;
    int32_t cpuidFamily = VM_CPUID_NONE;
    s_vmCpuidDetection(&presence, &cpuidFamily, sink);
    if (presence == 0 || cpuidFamily != VM_CPUID_HYPERV)
        return presence;
    /* A Hyper-V host shows the signature too; only a guest's base board is a virtual one. */
    if (s_vmBaseBoardIsVirtualMachine(sink) > 0)
        return presence;
    VM_TRACE(sink, "CPUID Hyper-V Signature rejected");
    return 0;
}

/* A physical verdict stands unless the processor shows a hypervisor; the check's own traces
   go nowhere, and a check that met an error is not believed. */
static void s_vmConfirmPhysical(CmnErrSink *sink)
{
    CmnCollectSink *quiet = CmnErrSinkCreate(1, 0);
    int32_t present = s_vmHypervisorCheck(quiet != NULL ? &quiet->base : NULL);
    /* Read before the sink is freed. */
    int failed = quiet != NULL && quiet->errors != NULL;
    CmnErrSinkFree(quiet);
    if (present != 0 && !failed) {
        VM_TRACE(sink, "Hypervisor detected");
        s_vmSetFamily(CMN_VM_FAMILY_UNKNOWN);
    }
}

void s_vmDetectFamily(CmnErrSink *sink)
{
    VmNext next = s_vmCloudAndCpuid(sink);
    if (next == VM_NEXT_HYPERV_CORRECTIONS)
        next = s_vmHypervCorrections(sink);
    if (next == VM_NEXT_BY_FAMILY)
        next = s_vmByFamily();
    if (next == VM_NEXT_PROBES)
        next = s_vmProbes(sink);
    if (next == VM_NEXT_HYPERVISOR_CHECK)
        s_vmConfirmPhysical(sink);
}

/* ---- Population ------------------------------------------------------------------------ */

/* What a family's attributes are filled with. The clouds fill their own; a physical machine
   and families without a row get none. */
typedef struct VmPopulation {
    int32_t family;
    const char *traceFirst;  /* null: none */
    const char *familyName;  /* attribute 1 */
    const char *productName; /* attribute 2; null: the VMware product type decides */
    int familyNameLast;      /* attribute 1 is set after attribute 2 */
    int guestIds;            /* 1: empty extra text, UUID, generation id; 0: 3 to 5 unset */
    const char *traceLast;   /* null: none */
} VmPopulation;

static const VmPopulation s_vmPopulations[] = {
    {CMN_VM_FAMILY_VMWARE, "Populating VMWARE Attributes....", "VMWARE", NULL, 0, 1,
     "Attribute Population Done"},
    {CMN_VM_FAMILY_HYPERV, NULL, "MICROSOFT", "HYPERV", 0, 1, NULL},
    {CMN_VM_FAMILY_VIRTUALPC, NULL, "MICROSOFT", "VIRTUALPC", 0, 1, NULL},
    {CMN_VM_FAMILY_UNKNOWN, NULL, "UNKNOWNVM", "UNKNOWNVM", 0, 0, NULL},
    {CMN_VM_FAMILY_XEN, NULL, "XEN", "XEN", 0, 1, NULL},
    {CMN_VM_FAMILY_VIRTUALBOX, NULL, "VIRTUALBOX", "VIRTUALBOX", 0, 1, NULL},
    {CMN_VM_FAMILY_QEMU, "Populating QEMU VM Attributes", "QEMU", "QEMU", 0, 1, NULL},
    {CMN_VM_FAMILY_PARALLELS, "Populating PARALLELS VM Attributes", "PARALLELS", "PARALLELS", 0, 1,
     NULL},
    {CMN_VM_FAMILY_EVERRUN, NULL, "STRATUS", "EVERRUN", 1, 1, NULL},
    {CMN_VM_FAMILY_NUTANIX, NULL, "NUTANIX", "NUTANIX", 1, 1, NULL},
};

static const struct {
    int32_t productType;
    const char *name;
} s_vmwareProductNames[] = {
    {VM_PRODUCT_DESKTOP, "DESKTOP"},
    {VM_PRODUCT_SERVER, "SERVER"},
};

static const char VMWARE_PRODUCT_UNKNOWN[] = "VMWARE";

static const char *s_vmwareProductName(void)
{
    int32_t type = s_vmwareProductType();
    for (size_t i = 0; i < sizeof s_vmwareProductNames / sizeof s_vmwareProductNames[0]; i++)
        if (s_vmwareProductNames[i].productType == type)
            return s_vmwareProductNames[i].name;
    return VMWARE_PRODUCT_UNKNOWN;
}

void s_vmPopulateAttributes(CmnErrSink *sink)
{
    if (s_vmCached.status != 0)
        return;
    const VmPopulation *row = NULL;
    for (size_t i = 0; i < sizeof s_vmPopulations / sizeof s_vmPopulations[0]; i++)
        if (s_vmPopulations[i].family == s_vmCached.family)
            row = &s_vmPopulations[i];
    if (row == NULL)
        return;
    CmnVmAttrValue *attributes = s_vmCached.attributes;
    if (row->traceFirst != NULL)
        VM_TRACE(sink, row->traceFirst);
    if (!row->familyNameLast)
        s_vmAttrValueSetText(&attributes[CMN_VM_ATTR_FAMILY_NAME], row->familyName, sink);
    s_vmAttrValueSetText(&attributes[CMN_VM_ATTR_PRODUCT_NAME],
                         row->productName != NULL ? row->productName : s_vmwareProductName(), sink);
    if (row->familyNameLast)
        s_vmAttrValueSetText(&attributes[CMN_VM_ATTR_FAMILY_NAME], row->familyName, sink);
    if (row->guestIds) {
        s_vmAttrValueSetText(&attributes[CMN_VM_ATTR_EXTRA], "", sink);
        s_vmAttrValueSetUuid(&attributes[CMN_VM_ATTR_UUID], sink);
        s_vmAttrValueSetGenId(&attributes[CMN_VM_ATTR_GENERATION_ID], sink);
    } else {
        s_vmAttrValueClear(&attributes[CMN_VM_ATTR_EXTRA]);
        s_vmAttrValueClear(&attributes[CMN_VM_ATTR_UUID]);
        s_vmAttrValueClear(&attributes[CMN_VM_ATTR_GENERATION_ID]);
    }
    if (row->traceLast != NULL)
        VM_TRACE(sink, row->traceLast);
}

/* ---- Cached detection ------------------------------------------------------------------ */

void s_vmDetectCached(int32_t detectAgain, CmnErrSink *sink)
{
    s_vmCacheLockInit(sink);
    int taken = s_vmCacheLockTake(sink);
    if (detectAgain || s_vmCached.family == CMN_VM_FAMILY_NONE) {
        s_vmDetectFamily(sink);
        if (s_vmCached.status == 0 && s_vmCached.family != CMN_VM_FAMILY_NONE)
            s_vmPopulateAttributes(sink);
        s_vmAttrSeal(&s_vmCached, sink);
    }
    s_vmCacheLockGive(taken, sink);
}

int32_t s_vmGetAttributes(CmnVmAttr *record, int32_t detectAgain, CmnErrSink *sink)
{
    if (record == NULL)
        return CMN_REPORT(sink, CMN_ERR_BAD_ARGUMENT, 0);
    s_vmDetectCached(detectAgain, sink);
    int taken = s_vmCacheLockTake(sink);
    s_vmAttrCopy(record, &s_vmCached);
    s_vmCacheLockGive(taken, sink);
    return s_vmAttrVerify(record, sink);
}

/* ---- Public calls ---------------------------------------------------------------------- */

/* An error callback that stores what it is given in the record's error fields. */
int32_t s_vmCaptureError(void *record, uint32_t code, uint32_t osError, uint32_t line)
{
    CmnVmAttr *captured = (CmnVmAttr *)record;
    captured->errCode = (int32_t)code;
    captured->errOsError = (int32_t)osError;
    captured->errLine = (int32_t)line;
    return (int32_t)code;
}

/* s_vmGetAttributes with every error it reports landing in the record's error fields as well
   as in the caller's sink; traces go to the caller's sink only. */
static int32_t s_vmGetCaptured(CmnVmAttr *record, int32_t detectAgain, CmnErrSink *sink)
{
    CmnErrSink capture = {record, s_vmCaptureError, NULL};
    CmnTeeSink *tee = CmnErrSinkCreateTee(&capture, sink, NULL);
    /* Without memory for the forwarder the record still learns of its errors. */
    int32_t result = s_vmGetAttributes(record, detectAgain, tee != NULL ? &tee->base : &capture);
    CmnErrSinkFreeTee(tee);
    return result;
}

int32_t CmnVmGetAttributes(CmnVmAttr *record, uint32_t flags, CmnErrSink *sink)
{
    if (record == NULL)
        return 1;
    /* An error captured by an earlier call is not this call's. */
    record->errCode = 0;
    record->errOsError = 0;
    record->errLine = -1;
    int32_t result = s_vmGetCaptured(record, (flags & CMN_VM_DETECT_AGAIN) != 0, sink);
    return result != 0 || record->status != 0 ? 1 : 0;
}

int32_t CmnVmGetFamily(CmnErrSink *sink)
{
    CmnVmAttr record;
    CmnVmAttrInit(&record);
    int32_t result = s_vmGetCaptured(&record, 1, sink);
    int32_t family =
        result != 0 || record.status != 0 ? CMN_VM_FAMILY_NONE : s_vmFamilyNormalize(record.family);
    CmnVmAttrFree(&record);
    return family;
}
