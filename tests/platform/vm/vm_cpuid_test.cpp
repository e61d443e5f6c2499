/*
 * Checks CPUID-based hypervisor detection, the Xen and QEMU signature scans and the VMware port
 * call against a FakeCpu that answers chosen leaves and records each leaf, sub-leaf and port call.
 * Each test configures its fake, installs it through CmnVmSetSystemCall, calls one detection
 * routine and compares its return value, output parameters and exact DETECT-level trace.
 * Signatures sit at 256 bases, 0x40000000 plus a multiple of 0x100, and the third argument of
 * signature is the EAX returned with it, read as the last leaf of that block. The final tests
 * restore the real calls and only check that the machine answers the same way twice.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vm/cmn_vm_int.h"
#include "support/collect_sink.h"
#include "support/fake_cpu.h"

namespace {

typedef std::vector<std::string> Trace;

const uint32_t HV_LEAF = 0x40000000u;
const uint32_t HV_LEAF_2 = 0x40000100u;
const uint32_t HV_LEAF_3 = 0x40000200u;
// Number of bases scanned, 0x40000000 through 0x4000FF00 in steps of 0x100.
const int HV_BASES = 256;

/* ---- Signature analysis ------------------------------------------------------------------ */

struct SignatureCase {
    const char *signature;
    // -1 when the signature names a family, VM_CPUID_UNKNOWN included; 0 when it is ignored or an
    // argument is NULL.
    int32_t result;
    int32_t family; /* -1: left as it was */
    const char *trace;
};

// Matching is exact and case-sensitive: "microsoft hv" and other texts become VM_CPUID_UNKNOWN,
// while KVM returns 0 and leaves the family untouched.
const SignatureCase SIGNATURE_CASES[] = {
    {"XenVMMXenVMM", -1, VM_CPUID_XEN, "XenVMMXenVMM detected"},
    {"VMwareVMware", -1, VM_CPUID_VMWARE, "VMwareVMware detected"},
    {"Microsoft Hv", -1, VM_CPUID_HYPERV, "Microsoft Hv detected"},
    {"KVMKVMKVM", 0, -1, "KVM detected but ignored"},
    {"", -1, VM_CPUID_UNKNOWN, "Unknown hypervisor detected"},
    {"bhyve bhyve ", -1, VM_CPUID_UNKNOWN, "Unknown hypervisor detected"},
    {"microsoft hv", -1, VM_CPUID_UNKNOWN, "Unknown hypervisor detected"},
};

TEST(VmSignatureTest, EachSignatureGivesItsFamilyAndTrace)
{
    for (const SignatureCase &c : SIGNATURE_CASES) {
        CollectSink sink;
        int32_t family = -1;
        EXPECT_EQ(s_vmAnalyzeSignature(c.signature, &family, sink.get()), c.result) << c.signature;
        EXPECT_EQ(family, c.family) << c.signature;
        EXPECT_EQ(sink.messages(CMN_MSG_LEVEL_DETECT), (Trace{"Analyzing signature....", c.trace}))
            << c.signature;
    }
}

TEST(VmSignatureTest, NullArgumentsAreNotRecognisedWithoutATrace)
{
    CollectSink sink;
    int32_t family = -1;
    // A NULL signature or NULL output returns 0 with no trace and no write.
    EXPECT_EQ(s_vmAnalyzeSignature(NULL, &family, sink.get()), 0);
    EXPECT_EQ(s_vmAnalyzeSignature("Microsoft Hv", NULL, sink.get()), 0);
    EXPECT_EQ(family, -1);
    EXPECT_TRUE(sink.messages().empty());
}

/* ---- CPUID detection --------------------------------------------------------------------- */

const Trace OPENING = {"Running CPUID Vm Detection Mechanism", "CPUID instruction supported",
                       "Running Windows-specific CPUID Detection Mechanism...."};

// Concatenates trace parts in order so every case can start with OPENING.
Trace join(std::initializer_list<Trace> parts)
{
    Trace out;
    for (const Trace &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct DetectionCase {
    const char *name;
    // Configures the fake for one case before it is installed.
    void (*setup)(FakeCpu &cpu);
    // s_vmCpuidDetection returns 0 when it reports a VM and 1 otherwise.
    int32_t result;
    // -1 when a hypervisor is seen, 0 when none is.
    int32_t presence;
    int32_t family; /* -1: not written */
    Trace trace;
};

// Detection runs a Windows-specific scan over the bases for a non-Hv signature, then reads leaf
// 1's hypervisor bit, then rereads the first base and passes it to s_vmAnalyzeSignature. An EAX of
// 0x40000100 lies outside the first base's block and is rejected; empty and two-character
// signatures end the scan without printing but are still analysed, giving VM_CPUID_UNKNOWN.
const DetectionCase DETECTION_CASES[] = {
    {"Hyper-V guest",
     [](FakeCpu &cpu) { cpu.signature(HV_LEAF, "Microsoft Hv", 0x4000000B).hypervisorBit(true); },
     0, -1, VM_CPUID_HYPERV,
     join({OPENING,
           {"Obtained signature....", "Microsoft Hv",
            "Windows-specific non-Hv CPUID Detection Mechanism Failed",
            "Basic Hypervisor present bit set", "Obtained signature....", "Microsoft Hv",
            "Analyzing signature....", "Microsoft Hv detected", "Signature recognized",
            "CPUID Hypervisor Detection positive result", "CPUID Vm Detection positive result"}})},
    {"KVM offering the Hyper-V interface",
     [](FakeCpu &cpu) {
         // A KVM signature at the second base is a non-Hv hypervisor: presence is reported, but
         // not a VM, and the family stays unwritten.
         cpu.signature(HV_LEAF, "Microsoft Hv", 0x4000000B)
             .signature(HV_LEAF_2, "KVMKVMKVM", 0x40000101)
             .hypervisorBit(true);
     },
     1, -1, -1,
     join({OPENING,
           {"Obtained signature....", "Microsoft Hv", "Obtained signature....", "KVMKVMKVM",
            "Success: Non-Hv hypervisor detected",
            "Windows-specific non-Hv CPUID Detection Mechanism Success",
            "CPUID Hypervisor Detection positive result", "CPUID Vm Detection negative result"}})},
    {"VMware guest",
     [](FakeCpu &cpu) { cpu.signature(HV_LEAF, "VMwareVMware", 0x40000010).hypervisorBit(true); },
     1, -1, -1,
     join({OPENING,
           {"Obtained signature....", "VMwareVMware", "Success: Non-Hv hypervisor detected",
            "Windows-specific non-Hv CPUID Detection Mechanism Success",
            "CPUID Hypervisor Detection positive result", "CPUID Vm Detection negative result"}})},
    {"Hyper-V signature naming a leaf beyond its block",
     [](FakeCpu &cpu) { cpu.signature(HV_LEAF, "Microsoft Hv", 0x40000100).hypervisorBit(true); },
     1, -1, -1,
     join({OPENING,
           {"Obtained signature....", "Microsoft Hv",
            "Windows-specific non-Hv CPUID Detection Mechanism Failed",
            "Basic Hypervisor present bit set", "Obtained signature....", "Microsoft Hv",
            "Rejected signature, eax=0x40000100\n", "CPUID Hypervisor Detection positive result",
            "CPUID Vm Detection negative result"}})},
    {"Empty signature with the hypervisor bit",
     [](FakeCpu &cpu) { cpu.signature(HV_LEAF, "", 0x40000001).hypervisorBit(true); }, 0, -1,
     VM_CPUID_UNKNOWN,
     join({OPENING,
           {"Windows-specific non-Hv CPUID Detection Mechanism Failed",
            "Basic Hypervisor present bit set", "Obtained signature....", "<empty>",
            "Analyzing signature....", "Unknown hypervisor detected", "Signature recognized",
            "CPUID Hypervisor Detection positive result", "CPUID Vm Detection positive result"}})},
    {"Two-character signature with the hypervisor bit",
     [](FakeCpu &cpu) { cpu.signature(HV_LEAF, "KV", 0x40000001).hypervisorBit(true); }, 0, -1,
     VM_CPUID_UNKNOWN,
     join({OPENING,
           {"Windows-specific non-Hv CPUID Detection Mechanism Failed",
            "Basic Hypervisor present bit set", "Obtained signature....", "KV",
            "Analyzing signature....", "Unknown hypervisor detected", "Signature recognized",
            "CPUID Hypervisor Detection positive result", "CPUID Vm Detection positive result"}})},
    {"Hypervisor bit clear", [](FakeCpu &cpu) { cpu.hypervisorBit(false); }, 1, 0, -1,
     join({OPENING,
           {"Windows-specific non-Hv CPUID Detection Mechanism Failed",
            "Basic Hypervisor present bit not set", "CPUID Hypervisor Detection negative result",
            "CPUID Vm Detection negative result"}})},
    {"CPUID not implemented",
     [](FakeCpu &cpu) {
         // Leaf 0 reporting no basic leaves stops detection before the hypervisor bit is read,
         // although the fake sets it.
         cpu.leaf(0, {0, 0, 0, 0}).hypervisorBit(true);
     },
     1,
     0,
     -1,
     {"Running CPUID Vm Detection Mechanism", "CPUID instruction not implemented",
      "CPUID Hypervisor Detection negative result", "CPUID Vm Detection negative result"}},
};

TEST(VmCpuidTest, DetectionAnswersAndTracesEachCase)
{
    for (const DetectionCase &c : DETECTION_CASES) {
        FakeCpu cpu;
        c.setup(cpu);
        // Passing the setter lets the fake replace the CPUID calls used by detection.
        cpu.install(CmnVmSetSystemCall);
        CollectSink sink;
        // 7 is no valid presence, so any expected value proves the output was written.
        int32_t presence = 7;
        int32_t family = -1;
        EXPECT_EQ(s_vmCpuidDetection(&presence, &family, sink.get()), c.result) << c.name;
        EXPECT_EQ(presence, c.presence) << c.name;
        EXPECT_EQ(family, c.family) << c.name;
        EXPECT_EQ(sink.messages(CMN_MSG_LEVEL_DETECT), c.trace) << c.name;
        // The full message count equals the DETECT count, so every message is at that level.
        EXPECT_EQ(sink.messages().size(), c.trace.size()) << c.name;
        /* Every leaf is read with sub-leaf 0. */
        EXPECT_EQ(std::vector<uint32_t>(cpu.subLeaves.size(), 0), cpu.subLeaves) << c.name;
    }
}

TEST(VmCpuidTest, WithoutSinkOrOutputsTheAnswerIsTheSame)
{
    FakeCpu cpu;
    cpu.signature(HV_LEAF, "Microsoft Hv", 0x4000000B).hypervisorBit(true);
    cpu.install(CmnVmSetSystemCall);
    // NULL outputs and sink do not change the return value.
    EXPECT_EQ(s_vmCpuidDetection(NULL, NULL, NULL), 0);
    int32_t family = 0;
    EXPECT_EQ(s_vmCpuidDetection(NULL, &family, NULL), 0);
    EXPECT_EQ(family, VM_CPUID_HYPERV);
}

TEST(VmCpuidTest, LeafScanStopsAtTheFirstShortSignature)
{
    FakeCpu cpu;
    cpu.signature(HV_LEAF, "Microsoft Hv", 0x4000000B).hypervisorBit(false);
    cpu.install(CmnVmSetSystemCall);
    s_vmCpuidDetection(NULL, NULL, NULL);
    // Leaf 0, the first base, the empty second base that ends the scan, then leaf 1; with the bit
    // clear the first base is not reread.
    EXPECT_EQ(cpu.leaves, (std::vector<uint32_t>{0, HV_LEAF, HV_LEAF_2, 1}));
}

TEST(VmCpuidTest, LeafScanPassesEveryHyperVBaseAndEndsAtTheRange)
{
    FakeCpu cpu;
    for (int i = 0; i < HV_BASES; i++)
        cpu.signature(HV_LEAF + 0x100u * i, "Microsoft Hv", HV_LEAF + 0x100u * i + 0xB);
    cpu.hypervisorBit(true);
    cpu.install(CmnVmSetSystemCall);
    int32_t family = 0;
    EXPECT_EQ(s_vmCpuidDetection(NULL, &family, NULL), 0);
    EXPECT_EQ(family, VM_CPUID_HYPERV);
    /* Leaf 0, the 256 bases, leaf 1 and the first base once more. */
    ASSERT_EQ(cpu.leaves.size(), 1u + HV_BASES + 2u);
    // Index 0 is leaf 0, so index 256 is the last base, 0x40000000 + 0xFF * 0x100, and the scan
    // ends at the range instead of running on.
    EXPECT_EQ(cpu.leaves[HV_BASES], 0x4000FF00u);
}

TEST(VmCpuidTest, BlockLeafTakesLeafAndSubLeafFromTheBlock)
{
    FakeCpu cpu;
    cpu.leaf(7, {1, 2, 3, 4});
    cpu.install(CmnVmSetSystemCall);
    // Leaf 7 goes in eax and sub-leaf 5 in ecx; the other registers start at 0.
    VmRegisterBlock block = {7, 0, 5, 0};
    // s_cpuid reads the leaf from eax and sub-leaf from ecx, then overwrites all four registers
    // with the answer.
    s_cpuid(&block);
    EXPECT_EQ(cpu.leaves, (std::vector<uint32_t>{7}));
    EXPECT_EQ(cpu.subLeaves, (std::vector<uint32_t>{5}));
    EXPECT_EQ(block.eax, 1u);
    EXPECT_EQ(block.ebx, 2u);
    EXPECT_EQ(block.ecx, 3u);
    EXPECT_EQ(block.edx, 4u);
}

/* ---- XEN and QEMU scans ------------------------------------------------------------------ */

TEST(VmCpuidTest, XenNeedsTwoLeavesBeyondItsBase)
{
    FakeCpu cpu;
    // The third-base Xen signature carries EAX 0x40000205, five leaves past its base, which is
    // enough for a positive result; all three signatures are printed.
    cpu.signature(HV_LEAF, "Microsoft Hv", 0x4000000B)
        .signature(HV_LEAF_2, "XenVMMXenVMM", 0x40000101)
        .signature(HV_LEAF_3, "XenVMMXenVMM", 0x40000205);
    cpu.install(CmnVmSetSystemCall);
    CollectSink sink;
    EXPECT_EQ(s_vmXenDetection(sink.get()), 0);
    EXPECT_EQ(sink.messages(CMN_MSG_LEVEL_DETECT),
              (Trace{"Running XEN-specific Vm Detection Mechanism",
                     "Running XEN-specific CPUID Detection Mechanism",
                     "Inspecting signatures, displaying non-trivial instances....", "Microsoft Hv",
                     "XenVMMXenVMM", "XenVMMXenVMM", "Xen detected using cpuid mechanism",
                     "XEN-specific CPUID Detection positive result"}));
}

TEST(VmCpuidTest, ScansPassShortSignaturesAndCoverEveryBase)
{
    /* An empty base between two signatures stops neither scan. */
    FakeCpu cpu;
    // The Xen signature's EAX 0x40000101 lies below its base 0x40000200, so it does not count; KVM
    // sits at the last base with EAX 0.
    cpu.signature(HV_LEAF, "Microsoft Hv", 0x4000000B)
        .signature(HV_LEAF_3, "XenVMMXenVMM", 0x40000101)
        .signature(0x4000FF00u, "KVMKVMKVM", 0);
    cpu.install(CmnVmSetSystemCall);

    CollectSink xen;
    EXPECT_EQ(s_vmXenDetection(xen.get()), 1);
    EXPECT_EQ(xen.messages(CMN_MSG_LEVEL_DETECT),
              (Trace{"Running XEN-specific Vm Detection Mechanism",
                     "Running XEN-specific CPUID Detection Mechanism",
                     "Inspecting signatures, displaying non-trivial instances....", "Microsoft Hv",
                     "XenVMMXenVMM", "KVMKVMKVM", "XEN-specific CPUID test negative",
                     "XEN-specific CPUID Detection negative result"}));
    // The Xen scan reads each of the 256 bases exactly once, past the empty second base.
    EXPECT_EQ(cpu.leaves.size(), (size_t)HV_BASES);

    /* KVM counts whatever its EAX says, even at the last base. */
    CollectSink qemu;
    EXPECT_EQ(s_vmQemuDetection(qemu.get()), 0);
    EXPECT_EQ(qemu.messages(CMN_MSG_LEVEL_DETECT),
              (Trace{"Running QEMU-specific Vm Detection Mechanism",
                     "Running QEMU-specific CPUID Detection Mechanism",
                     "Inspecting signatures, displaying non-trivial instances....", "Microsoft Hv",
                     "XenVMMXenVMM", "KVMKVMKVM", "QEMU detected using cpuid mechanism",
                     "QEMU Detection positive result"}));
}

TEST(VmCpuidTest, QemuScanWithoutKvmIsNegative)
{
    FakeCpu cpu;
    cpu.signature(HV_LEAF, "Microsoft Hv", 0x4000000B);
    cpu.install(CmnVmSetSystemCall);
    CollectSink sink;
    EXPECT_EQ(s_vmQemuDetection(sink.get()), 1);
    EXPECT_EQ(sink.messages(CMN_MSG_LEVEL_DETECT),
              (Trace{"Running QEMU-specific Vm Detection Mechanism",
                     "Running QEMU-specific CPUID Detection Mechanism",
                     "Inspecting signatures, displaying non-trivial instances....", "Microsoft Hv",
                     "QEMU-specific CPUID test negative", "QEMU Detection negative result"}));
    // Every base is read although only the first holds a signature.
    EXPECT_EQ(cpu.leaves.size(), (size_t)HV_BASES);
}

/* ---- The VMware port --------------------------------------------------------------------- */

TEST(VmwarePortTest, ProductTypesMapToDesktopServerOrUnknown)
{
    // Type 4 maps to desktop, 2 and 3 to server, everything else to unknown.
    const struct {
        uint32_t type;
        int32_t product;
    } cases[] = {
        {4, VM_PRODUCT_DESKTOP}, {2, VM_PRODUCT_SERVER},  {3, VM_PRODUCT_SERVER},
        {1, VM_PRODUCT_UNKNOWN}, {0, VM_PRODUCT_UNKNOWN}, {5, VM_PRODUCT_UNKNOWN},
    };
    for (const auto &c : cases) {
        FakeCpu cpu;
        cpu.vmwarePort(c.type);
        cpu.install(CmnVmSetSystemCall);
        EXPECT_EQ(s_vmwareProductType(), c.product) << c.type;
    }
}

TEST(VmwarePortTest, CallSendsTheMagicCommandAndPortAndReadsEcx)
{
    FakeCpu cpu;
    cpu.vmwarePort(4);
    cpu.install(CmnVmSetSystemCall);
    uint32_t out = 99;
    // Returns 0 when the port answers and stores the reply's ECX, here product type 4.
    EXPECT_EQ(s_vmwareBackdoorCall(10, &out), 0);
    EXPECT_EQ(out, 4u);
    EXPECT_EQ(s_vmwareBackdoorPresent(), 0);
    // One port call from s_vmwareBackdoorCall and one from s_vmwareBackdoorPresent.
    ASSERT_EQ(cpu.portCalls.size(), 2u);
    const VmRegisterBlock &sent = cpu.portCalls[0];
    EXPECT_EQ(sent.eax, FakeCpu::VMWARE_MAGIC);
    // EAX carries the magic value, ECX the command 10 and EDX the port number; EBX is only
    // required to differ from the magic.
    EXPECT_NE(sent.ebx, FakeCpu::VMWARE_MAGIC);
    EXPECT_EQ(sent.ecx, 10u);
    EXPECT_EQ(sent.edx, 0x5658u);
}

TEST(VmwarePortTest, NoPortMeansNoAnswer)
{
    /* A faulting IN (registers zeroed by the guard) and an IN that changes nothing. */
    for (int silent = 0; silent < 2; silent++) {
        FakeCpu cpu;
        if (silent)
            cpu.vmwarePortSilent();
        cpu.install(CmnVmSetSystemCall);
        uint32_t out = 99;
        EXPECT_EQ(s_vmwareBackdoorCall(10, &out), 1) << silent;
        // The silent port leaves ECX holding the command, so out is 10; zeroed registers give 0.
        // Both count as no answer.
        EXPECT_EQ(out, silent ? 10u : 0u);
        EXPECT_EQ(s_vmwareBackdoorPresent(), 1) << silent;
        // Without an answer the product falls back to unknown.
        EXPECT_EQ(s_vmwareProductType(), VM_PRODUCT_UNKNOWN) << silent;
    }
}

/* ---- The seam and the real machine ------------------------------------------------------- */

TEST(VmSeamTest, SettersKnowTheirRowsAndRestoreThem)
{
    // Unknown names give CMN_ERR_NOT_FOUND; CmnWmiCreate is a known collaborator row and accepts
    // NULL.
    EXPECT_EQ(CmnVmSetSystemCall("NoSuchCall", NULL), CMN_ERR_NOT_FOUND);
    EXPECT_EQ(CmnVmSetCollaborator("CreateFileA", NULL), CMN_ERR_NOT_FOUND);
    EXPECT_EQ(CmnVmSetCollaborator("CmnWmiCreate", NULL), 0);
    {
        FakeCpu cpu;
        cpu.leaf(0, {0, 0, 0, 0});
        cpu.install(CmnVmSetSystemCall);
        // NULL name and function restore every row to the real call.
        EXPECT_EQ(CmnVmSetSystemCall(NULL, NULL), 0);
        uint32_t highest = 0;
        // The fake would report 0 for leaf 0, so a nonzero answer and no recorded leaves show the
        // real instruction ran.
        s_vmCpuidLeaf(0, &highest, NULL, NULL, NULL);
        EXPECT_NE(highest, 0u) << "the real CPUID answers again";
        EXPECT_TRUE(cpu.leaves.empty());
    }
}

// Return values and outputs of each routine on the real machine, compared between two runs.
struct RealAnswer {
    int32_t cpuid;
    int32_t presence;
    int32_t family;
    Trace trace;
    int32_t port;
    uint32_t portOut;
    int32_t product;
    int32_t xen;
    int32_t qemu;
};

RealAnswer askTheMachine()
{
    RealAnswer a;
    CollectSink sink;
    // 5 is no valid presence, so 0 or -1 afterwards proves it was written.
    a.presence = 5;
    a.family = -1;
    a.cpuid = s_vmCpuidDetection(&a.presence, &a.family, sink.get());
    a.trace = sink.messages();
    a.port = s_vmwareBackdoorCall(10, &a.portOut);
    a.product = s_vmwareProductType();
    a.xen = s_vmXenDetection(NULL);
    a.qemu = s_vmQemuDetection(NULL);
    return a;
}

TEST(VmRealMachineTest, CpuidAndPortAnswerTheSameWayTwice)
{
    RealAnswer first = askTheMachine();
    RealAnswer second = askTheMachine();
    // Only ranges and repeatability are checked, since the answers depend on the machine running
    // the test.
    EXPECT_TRUE(first.cpuid == 0 || first.cpuid == 1);
    EXPECT_TRUE(first.presence == 0 || first.presence == -1);
    EXPECT_TRUE(first.port == 0 || first.port == 1);
    EXPECT_EQ(first.cpuid, second.cpuid);
    EXPECT_EQ(first.presence, second.presence);
    EXPECT_EQ(first.family, second.family);
    EXPECT_EQ(first.trace, second.trace);
    EXPECT_EQ(first.port, second.port);
    EXPECT_EQ(first.portOut, second.portOut);
    EXPECT_EQ(first.product, second.product);
    EXPECT_EQ(first.xen, second.xen);
    EXPECT_EQ(first.qemu, second.qemu);
    // When the port call fails the product type must be unknown.
    if (first.port != 0) {
        EXPECT_EQ(first.product, VM_PRODUCT_UNKNOWN);
    }
}

} /* namespace */
