/* The processor's probes: what CPUID and the VMware I/O port say about the platform under
   the process. Each probe only reads and classifies; combining their answers is the
   detection order's business. */
#include <stdio.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/vm/cmn_vm_int.h"

/* ---- Machine interfaces ---------------------------------------------------------------- */

static void s_cpuidex(int info[4], int leaf, int subLeaf)
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int a = 0, b = 0, c = 0, d = 0;
    __cpuid_count((unsigned int)leaf, (unsigned int)subLeaf, a, b, c, d);
    info[0] = (int)a;
    info[1] = (int)b;
    info[2] = (int)c;
    info[3] = (int)d;
#else
    /* No CPUID: leaf 0 answers 0, which reads as "no hypervisor". */
    (void)leaf;
    (void)subLeaf;
    info[0] = info[1] = info[2] = info[3] = 0;
#endif
}

#if defined(__x86_64__)
/* The address of the IN below, so that the fault handler touches no other fault. */
extern "C" const unsigned char s_vmwarePortInSite[];

/* The one-byte "in eax, dx" (0xED). */
static const DWORD64 VMWARE_IN_LENGTH = 1;

/* Outside a VMware guest the IN is privileged: step over it as if the port had answered
   nothing, with EBX and ECX 0. */
static LONG CALLBACK s_vmwarePortFault(EXCEPTION_POINTERS *info)
{
    const EXCEPTION_RECORD *fault = info->ExceptionRecord;
    if (fault->ExceptionAddress != (PVOID)s_vmwarePortInSite ||
        (fault->ExceptionCode != EXCEPTION_PRIV_INSTRUCTION &&
         fault->ExceptionCode != EXCEPTION_ACCESS_VIOLATION))
        return EXCEPTION_CONTINUE_SEARCH;
    info->ContextRecord->Rip += VMWARE_IN_LENGTH;
    info->ContextRecord->Rbx = 0;
    info->ContextRecord->Rcx = 0;
    return EXCEPTION_CONTINUE_EXECUTION;
}

/* Not inlined nor cloned: the label must exist exactly once. */
__attribute__((noinline, noclone)) static void s_vmwarePortIn(VmRegisterBlock *block)
{
    PVOID guard = AddVectoredExceptionHandler(1, s_vmwarePortFault);
    if (guard == NULL) {
        /* Unguarded, the IN would end the process: answer "no port" instead. */
        block->ebx = 0;
        block->ecx = 0;
        return;
    }
    uint32_t a = block->eax, b = block->ebx, c = block->ecx, d = block->edx;
    __asm__ volatile(".globl s_vmwarePortInSite\n"
                     "s_vmwarePortInSite:\n\t"
                     "inl %%dx, %%eax\n"
                     : "+a"(a), "+b"(b), "+c"(c), "+d"(d)
                     :
                     : "memory");
    RemoveVectoredExceptionHandler(guard);
    block->eax = a;
    block->ebx = b;
    block->ecx = c;
    block->edx = d;
}
#else
static void s_vmwarePortIn(VmRegisterBlock *block)
{
    block->ebx = 0;
    block->ecx = 0;
}
#endif

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_NAMED_ROW("__cpuidex", s_cpuidex),
#define osCpuidex CMN_OS(s_syscalls, 0, s_cpuidex)
    CMN_SYSCALL_NAMED_ROW("s_vmwarePortIn", s_vmwarePortIn),
#define osVmwarePortIn CMN_OS(s_syscalls, 1, s_vmwarePortIn)
};

CMN_SYSCALL_SETTER(CmnVmCpuidSetSystemCall, s_syscalls)

/* ---- CPUID ----------------------------------------------------------------------------- */

static const uint32_t CPUID_LEAF_HIGHEST = 0;
static const uint32_t CPUID_LEAF_FEATURES = 1;
static const uint32_t CPUID_HYPERVISOR_BIT = 0x80000000u;

/* The hypervisor leaf bases 0x40000000, 0x40000100, ..., 0x4000FF00. */
static const uint32_t HV_BASE_FIRST = 0x40000000u;
static const uint32_t HV_BASE_END = 0x40010000u;
static const uint32_t HV_BASE_STEP = 0x100;
/* The highest hypervisor leaf that leaf 0x40000000 may name and be believed. */
static const uint32_t HV_FIRST_BLOCK_LAST = 0x400000FFu;

/* Shorter signatures are noise. */
static const size_t SIGNATURE_MIN_LENGTH = 3;

static const char HYPERV_SIGNATURE[] = "Microsoft Hv";

/* What a recognised signature means; a family of VM_CPUID_NONE means "seen, but no verdict". */
static const struct {
    const char *signature;
    int32_t family;
    const char *trace;
} s_vmSignatures[] = {
    {"XenVMMXenVMM", VM_CPUID_XEN, "XenVMMXenVMM detected"},
    {"VMwareVMware", VM_CPUID_VMWARE, "VMwareVMware detected"},
    {HYPERV_SIGNATURE, VM_CPUID_HYPERV, "Microsoft Hv detected"},
    {"KVMKVMKVM", VM_CPUID_NONE, "KVM detected but ignored"},
};

void s_cpuid(VmRegisterBlock *block)
{
    int info[4];
    osCpuidex(info, (int)block->eax, (int)block->ecx);
    block->eax = (uint32_t)info[0];
    block->ebx = (uint32_t)info[1];
    block->ecx = (uint32_t)info[2];
    block->edx = (uint32_t)info[3];
}

void s_vmCpuidLeaf(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx)
{
    /* Sub-leaf 0 always: on leaves with sub-leaves a stale ECX would pick another one. */
    VmRegisterBlock block = {leaf, 0, 0, 0};
    s_cpuid(&block);
    if (eax != NULL)
        *eax = block.eax;
    if (ebx != NULL)
        *ebx = block.ebx;
    if (ecx != NULL)
        *ecx = block.ecx;
    if (edx != NULL)
        *edx = block.edx;
}

/* EBX, ECX and EDX of the leaf as text, each little-endian; EAX into highest when given. */
static size_t s_vmCpuidSignature(uint32_t leaf, char *signature, uint32_t *highest)
{
    uint32_t words[3];
    CmnMemSet(signature, 0, VM_SIGNATURE_SIZE, NULL);
    s_vmCpuidLeaf(leaf, highest, &words[0], &words[1], &words[2]);
    for (int w = 0; w < 3; w++)
        for (int b = 0; b < 4; b++)
            signature[w * 4 + b] = (char)(words[w] >> (8 * b));
    return (size_t)CmnStrLen(signature, NULL);
}

int32_t s_vmAnalyzeSignature(const char *signature, int32_t *family, CmnErrSink *sink)
{
    if (signature == NULL || family == NULL)
        return 0;
    VM_TRACE(sink, "Analyzing signature....");
    for (size_t i = 0; i < sizeof s_vmSignatures / sizeof s_vmSignatures[0]; i++) {
        if (CmnStrCmp(signature, s_vmSignatures[i].signature, sink) != 0)
            continue;
        VM_TRACE(sink, s_vmSignatures[i].trace);
        if (s_vmSignatures[i].family == VM_CPUID_NONE)
            return 0;
        *family = s_vmSignatures[i].family;
        return -1;
    }
    VM_TRACE(sink, "Unknown hypervisor detected");
    *family = VM_CPUID_UNKNOWN;
    return -1;
}

/* 0 when a base before the first short signature names a hypervisor other than Hyper-V. */
static int32_t s_vmLeafScan(CmnErrSink *sink)
{
    char signature[VM_SIGNATURE_SIZE];
    for (uint32_t base = HV_BASE_FIRST; base < HV_BASE_END; base += HV_BASE_STEP) {
        if (s_vmCpuidSignature(base, signature, NULL) < SIGNATURE_MIN_LENGTH)
            return 1;
        VM_TRACE(sink, "Obtained signature....");
        VM_TRACE(sink, signature);
        if (CmnStrCmp(signature, HYPERV_SIGNATURE, sink) != 0) {
            VM_TRACE(sink, "Success: Non-Hv hypervisor detected");
            return 0;
        }
    }
    return 1;
}

static int32_t s_vmCpuidNoHypervisor(int32_t *presence, CmnErrSink *sink)
{
    VM_TRACE(sink, "CPUID Hypervisor Detection negative result");
    if (presence != NULL)
        *presence = 0;
    VM_TRACE(sink, "CPUID Vm Detection negative result");
    return 1;
}

static int32_t s_vmCpuidHypervisor(int32_t *presence, int32_t *family, int32_t found,
                                   CmnErrSink *sink)
{
    VM_TRACE(sink, "CPUID Hypervisor Detection positive result");
    if (presence != NULL)
        *presence = -1;
    if (found == VM_CPUID_NONE) {
        VM_TRACE(sink, "CPUID Vm Detection negative result");
        return 1;
    }
    VM_TRACE(sink, "CPUID Vm Detection positive result");
    if (family != NULL)
        *family = found;
    return 0;
}

int32_t s_vmCpuidDetection(int32_t *presence, int32_t *family, CmnErrSink *sink)
{
    VM_TRACE(sink, "Running CPUID Vm Detection Mechanism");
    uint32_t highest = 0;
    s_vmCpuidLeaf(CPUID_LEAF_HIGHEST, &highest, NULL, NULL, NULL);
    if (highest == 0) {
        VM_TRACE(sink, "CPUID instruction not implemented");
        return s_vmCpuidNoHypervisor(presence, sink);
    }
    VM_TRACE(sink, "CPUID instruction supported");
    VM_TRACE(sink, "Running Windows-specific CPUID Detection Mechanism....");
    if (s_vmLeafScan(sink) == 0) {
        VM_TRACE(sink, "Windows-specific non-Hv CPUID Detection Mechanism Success");
        /* Which hypervisor it is, is left to the other mechanisms. */
        return s_vmCpuidHypervisor(presence, family, VM_CPUID_NONE, sink);
    }
    VM_TRACE(sink, "Windows-specific non-Hv CPUID Detection Mechanism Failed");

    uint32_t features = 0;
    s_vmCpuidLeaf(CPUID_LEAF_FEATURES, NULL, NULL, &features, NULL);
    if ((features & CPUID_HYPERVISOR_BIT) == 0) {
        VM_TRACE(sink, "Basic Hypervisor present bit not set");
        return s_vmCpuidNoHypervisor(presence, sink);
    }
    VM_TRACE(sink, "Basic Hypervisor present bit set");
    char signature[VM_SIGNATURE_SIZE];
    uint32_t highestHv = 0;
    size_t length = s_vmCpuidSignature(HV_BASE_FIRST, signature, &highestHv);
    VM_TRACE(sink, "Obtained signature....");
    VM_TRACE(sink, length > 0 ? signature : "<empty>");
    if (highestHv < HV_BASE_FIRST || highestHv > HV_FIRST_BLOCK_LAST) {
        char text[48];
        snprintf(text, sizeof text, "Rejected signature, eax=0x%lx\n", (unsigned long)highestHv);
        VM_TRACE(sink, text);
        return s_vmCpuidHypervisor(presence, family, VM_CPUID_NONE, sink);
    }
    int32_t found = VM_CPUID_NONE;
    if (s_vmAnalyzeSignature(signature, &found, sink) != 0)
        VM_TRACE(sink, "Signature recognized");
    return s_vmCpuidHypervisor(presence, family, found, sink);
}

/* A scan of every hypervisor leaf base for one signature. */
typedef struct VmSignatureScan {
    const char *opening;
    const char *signature;
    uint32_t leavesNeeded; /* EAX must reach base + leavesNeeded; 0: no condition on EAX */
    const char *found;
    const char *notFound;
} VmSignatureScan;

static const VmSignatureScan XEN_SCAN = {"Running XEN-specific CPUID Detection Mechanism",
                                         "XenVMMXenVMM", 2, "Xen detected using cpuid mechanism",
                                         "XEN-specific CPUID test negative"};

static const VmSignatureScan QEMU_SCAN = {"Running QEMU-specific CPUID Detection Mechanism",
                                          "KVMKVMKVM", 0, "QEMU detected using cpuid mechanism",
                                          "QEMU-specific CPUID test negative"};

static int32_t s_vmSignatureScan(const VmSignatureScan *scan, CmnErrSink *sink)
{
    VM_TRACE(sink, scan->opening);
    VM_TRACE(sink, "Inspecting signatures, displaying non-trivial instances....");
    char signature[VM_SIGNATURE_SIZE];
    for (uint32_t base = HV_BASE_FIRST; base < HV_BASE_END; base += HV_BASE_STEP) {
        uint32_t highest = 0;
        if (s_vmCpuidSignature(base, signature, &highest) < SIGNATURE_MIN_LENGTH)
            continue;
        VM_TRACE(sink, signature);
        if (CmnStrCmp(signature, scan->signature, sink) == 0 &&
            (scan->leavesNeeded == 0 || highest >= base + scan->leavesNeeded)) {
            VM_TRACE(sink, scan->found);
            return 0;
        }
    }
    VM_TRACE(sink, scan->notFound);
    return 1;
}

int32_t s_vmXenCpuidTest(CmnErrSink *sink)
{
    return s_vmSignatureScan(&XEN_SCAN, sink);
}

int32_t s_vmXenDetection(CmnErrSink *sink)
{
    VM_TRACE(sink, "Running XEN-specific Vm Detection Mechanism");
    int32_t result = s_vmXenCpuidTest(sink);
    VM_TRACE(sink, result == 0 ? "XEN-specific CPUID Detection positive result"
                               : "XEN-specific CPUID Detection negative result");
    return result;
}

int32_t s_vmQemuCpuidTest(CmnErrSink *sink)
{
    return s_vmSignatureScan(&QEMU_SCAN, sink);
}

int32_t s_vmQemuDetection(CmnErrSink *sink)
{
    VM_TRACE(sink, "Running QEMU-specific Vm Detection Mechanism");
    int32_t result = s_vmQemuCpuidTest(sink);
    VM_TRACE(sink,
             result == 0 ? "QEMU Detection positive result" : "QEMU Detection negative result");
    return result;
}

/* ---- The VMware port ------------------------------------------------------------------- */

static const uint32_t VMWARE_MAGIC = 0x564D5868;
static const uint32_t VMWARE_PORT = 0x5658;
static const uint32_t VMWARE_CMD_GET_VERSION = 10;

static const struct {
    uint32_t type;
    int32_t product;
} s_vmwareProducts[] = {
    {4, VM_PRODUCT_DESKTOP},
    {2, VM_PRODUCT_SERVER},
    {3, VM_PRODUCT_SERVER},
};

int32_t s_vmwareBackdoorCall(uint32_t command, uint32_t *out)
{
    if (out != NULL)
        *out = 0;
    /* EBX starts as anything but the magic, so that only the port can put the magic there. */
    VmRegisterBlock block = {VMWARE_MAGIC, 0, command, VMWARE_PORT};
    osVmwarePortIn(&block);
    if (out != NULL)
        *out = block.ecx;
    return block.ebx == VMWARE_MAGIC ? 0 : 1;
}

int32_t s_vmwareBackdoorPresent(void)
{
    return s_vmwareBackdoorCall(VMWARE_CMD_GET_VERSION, NULL);
}

int32_t s_vmwareProductType(void)
{
    uint32_t type = 0;
    if (s_vmwareBackdoorCall(VMWARE_CMD_GET_VERSION, &type) != 0)
        return VM_PRODUCT_UNKNOWN;
    for (size_t i = 0; i < sizeof s_vmwareProducts / sizeof s_vmwareProducts[0]; i++)
        if (s_vmwareProducts[i].type == type)
            return s_vmwareProducts[i].product;
    return VM_PRODUCT_UNKNOWN;
}
