/*
 * Drives the WMI-based VM probes, the property reader, the SMBIOS UUID reader and the VM
 * generation id reader against scripted inputs, and checks their return values, message traces and
 * resource use. Each WMI test fills a FakeWmi with objects by class, installs it through
 * CmnVmSetCollaborator and calls the routine with a CollectSink. It then compares the result, the
 * messages collected at a given level, the exact query strings sent and, in most cases, that no
 * WMI object is left alive. The generation id tests instead route GetProcAddress, CreateFileA,
 * DeviceIoControl and CloseHandle through CmnVmSetSystemCall to functions that answer from, and
 * record into, the global g_device, which the fixture points at its own FakeGenIdDevice before
 * each test.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/vm/cmn_vm_int.h"
#include "support/collect_sink.h"
#include "support/fake_wmi.h"

namespace {

// An ordered list of message texts; traces are compared whole, so both the order and the number of
// messages matter.
typedef std::vector<std::string> Trace;

// Exact query texts the code under test is expected to send; wmi.queries is compared against lists
// of these, so any change in spelling, column list or case fails the tests.
const char BIOS[] = "SELECT * FROM Win32_BIOS";
const char DISKS[] = "SELECT * FROM Win32_DiskDrive";
const char BOARD[] = "SELECT * FROM Win32_BaseBoard";
const char SYSTEM[] = "SELECT * FROM Win32_ComputerSystem";
const char PRODUCT[] = "SELECT * FROM Win32_ComputerSystemProduct";
// The processor query spells the class in capitals, yet the QEMU cases expect it to find objects
// added as Win32_Processor.
const char PROCESSORS[] = "SELECT Name FROM Win32_PROCESSOR";
const char HYPERVISOR[] = "SELECT HypervisorPresent FROM Win32_ComputerSystem";
const char UUID_QUERY[] = "SELECT UUID FROM Win32_ComputerSystemProduct";

// The VMware probe prints one of these two after each value it inspects; NO_WMI appears each time
// a WMI object cannot be created and QUERY_FAILED each time a query fails.
const char VMWARE_YES[] = "s_vm_wmi_VMware_detection - VMware detected";
const char VMWARE_NO[] = "s_vm_wmi_VMware_detection - VMware not detected";
const char NO_WMI[] = "Failed to create WMI object";
const char QUERY_FAILED[] = "Error: Cmn Wmi query failed";

/* ---- The probes -------------------------------------------------------------------------- */

struct ProbeCase {
    // Label printed with each failed expectation, so a failure names its case.
    const char *name;
    // Probe number handed to s_vmWmiDetection and turned into text by probeName for the expected
    // trace.
    int32_t probe;
    // Fills the case's own FakeWmi before it is installed; each case gets a new FakeWmi, so
    // nothing carries over between cases.
    void (*setup)(FakeWmi &wmi);
    // Expected return value: 0 when the probe finds its hypervisor, 1 otherwise; it also picks the
    // positive or negative verdict line.
    int32_t result;
    // Only CMN_MSG_LEVEL_DETECT messages are compared with this, but the total message count must
    // match too, so a message at any other level fails the case.
    Trace own; /* between "WMI checking for ..." and the verdict */
    // Queries in the order sent, repeats included: in the lower-case serial case {BIOS, BIOS,
    // DISKS} shows the serial and the manufacturer each get their own BIOS query.
    std::vector<std::string> queries;
};

// The VMware cases show the probe's order: serial number, then manufacturer, then disk models,
// stopping at the first match. Without WMI the VMware probe tries to create a WMI object once per
// read, three times in all, and sends no query, while the QEMU probe creates one object for both
// its queries and stops after that single failure.
const ProbeCase PROBE_CASES[] = {
    {"VMware serial number",
     VM_WMI_VMWARE,
     [](FakeWmi &wmi) {
         // The serial matches at once, so the trace holds one value and VMWARE_YES, and the disk
         // drive is never queried.
         wmi.add("Win32_BIOS",
                 {{"SerialNumber", "VMware-56 4d 12 34"}, {"Manufacturer", "VMware"}});
         wmi.add("Win32_DiskDrive", {{"Model", "VMware Virtual disk SCSI Disk Device"}});
     },
     0,
     {"Inspecting serial number...", "VMware-56 4d 12 34", VMWARE_YES},
     {BIOS}},
    {"VMware disk model after lower-case serial",
     VM_WMI_VMWARE,
     [](FakeWmi &wmi) {
         // The lower-case serial does not match, so the serial comparison is case-sensitive; the
         // manufacturer misses too, and the probe goes on to the disk drives.
         wmi.add("Win32_BIOS",
                 {{"SerialNumber", "vmware-56 4d"}, {"Manufacturer", "Phoenix Technologies LTD"}});
         // A drive without a Model prints nothing; the next prints its model and VMWARE_NO, and
         // the third matches. All three come from one DISKS query.
         wmi.add("Win32_DiskDrive", {{"Caption", "no model"}});
         wmi.add("Win32_DiskDrive", {{"Model", "ST500 SCSI Disk Device"}});
         wmi.add("Win32_DiskDrive", {{"Model", "VMware Virtual disk SCSI Disk Device"}});
     },
     0,
     {"Inspecting serial number...", "vmware-56 4d", VMWARE_NO, "Inspecting manufacturer string...",
      "Phoenix Technologies LTD", VMWARE_NO, "Inspecting disk drive model...",
      "ST500 SCSI Disk Device", VMWARE_NO, "Inspecting disk drive model...",
      "VMware Virtual disk SCSI Disk Device", VMWARE_YES},
     {BIOS, BIOS, DISKS}},
    {"VMware manufacturer",
     VM_WMI_VMWARE,
     [](FakeWmi &wmi) {
         // With no SerialNumber the serial read fails with its own message and the probe goes on
         // to the manufacturer, which matches.
         wmi.add("Win32_BIOS", {{"Manufacturer", "VMware, Inc."}});
     },
     0,
     {"s_vm_wmi_VMware_detection - Failed to access serial number",
      "Inspecting manufacturer string...", "VMware, Inc.", VMWARE_YES},
     {BIOS, BIOS}},
    {"VMware nothing readable",
     VM_WMI_VMWARE,
     [](FakeWmi &) {},
     1,
     {"s_vm_wmi_VMware_detection - Failed to access serial number",
      "s_vm_wmi_VMware_detection - Failed to access Manufacturer string"},
     {BIOS, BIOS, DISKS}},
    {"VMware without WMI",
     VM_WMI_VMWARE,
     [](FakeWmi &wmi) { wmi.failCreate = true; },
     1,
     {NO_WMI, "s_vm_wmi_VMware_detection - Failed to access serial number", NO_WMI,
      "s_vm_wmi_VMware_detection - Failed to access Manufacturer string", NO_WMI},
     {}},
    {"Hyper-V board",
     VM_WMI_HYPERV,
     [](FakeWmi &wmi) {
         // The Hyper-V probe reads the base board Product with one query and prints a single
         // verdict line either way; a failing query adds QUERY_FAILED before it.
         wmi.add("Win32_BaseBoard", {{"Product", "Virtual Machine"}});
     },
     0,
     {"s_vm_wmi_hyperv_detection - HyperV detected"},
     {BOARD}},
    {"Hyper-V board with a trailing blank",
     VM_WMI_HYPERV,
     [](FakeWmi &wmi) {
         // One trailing blank is enough to miss, so the product is compared whole, not by prefix.
         wmi.add("Win32_BaseBoard", {{"Product", "Virtual Machine "}});
     },
     1,
     {"s_vm_wmi_hyperv_detection - HyperV not detected"},
     {BOARD}},
    {"Hyper-V query failing",
     VM_WMI_HYPERV,
     [](FakeWmi &wmi) { wmi.failQuery("Win32_BaseBoard"); },
     1,
     {QUERY_FAILED, "s_vm_wmi_hyperv_detection - HyperV not detected"},
     {BOARD}},
    {"VirtualBox manufacturer on a later object",
     VM_WMI_VIRTUALBOX,
     [](FakeWmi &wmi) {
         // The first BIOS object misses and the second matches within the same single query, so
         // the probe walks every object of the result. The VirtualBox probe prints nothing of its
         // own.
         wmi.add("Win32_BIOS", {{"Manufacturer", "American Megatrends"}});
         wmi.add("Win32_BIOS", {{"Manufacturer", "innotek GmbH"}});
     },
     0,
     {},
     {BIOS}},
    {"VirtualBox BIOS version",
     VM_WMI_VIRTUALBOX,
     [](FakeWmi &wmi) {
         // A BIOS version of exactly VirtualBox is a second way to match, needing no manufacturer.
         wmi.add("Win32_BIOS", {{"SMBIOSBIOSVersion", "VirtualBox"}});
     },
     0,
     {},
     {BIOS}},
    {"VirtualBox near misses",
     VM_WMI_VIRTUALBOX,
     [](FakeWmi &wmi) {
         wmi.add("Win32_BIOS",
                 {{"Manufacturer", "Innotek GmbH"}, {"SMBIOSBIOSVersion", "VirtualBox 6"}});
     },
     1,
     {},
     {BIOS}},
    {"QEMU processor",
     VM_WMI_QEMU,
     [](FakeWmi &wmi) {
         // A matching processor name ends the probe: only the processor query is sent.
         wmi.add("Win32_Processor", {{"Name", "QEMU Virtual CPU version 2.5+"}});
         wmi.add("Win32_DiskDrive", {{"Caption", "QEMU HARDDISK"}});
     },
     0,
     {},
     {PROCESSORS}},
    {"QEMU disk caption after a failed processor query",
     VM_WMI_QEMU,
     [](FakeWmi &wmi) {
         // A failing processor query prints QUERY_FAILED but does not end the probe; the disk
         // query follows and its caption matches.
         wmi.failQuery("Win32_Processor");
         wmi.add("Win32_DiskDrive", {{"Caption", "QEMU HARDDISK"}});
     },
     0,
     {QUERY_FAILED},
     {PROCESSORS, DISKS}},
    {"QEMU disk model",
     VM_WMI_QEMU,
     [](FakeWmi &wmi) {
         // The caption misses but the Model of the same drive matches, so each drive's Caption and
         // Model are both checked.
         wmi.add("Win32_Processor", {{"Name", "Intel(R) Xeon(R) CPU"}});
         wmi.add("Win32_DiskDrive", {{"Caption", "Disk 0"}, {"Model", "QEMU HARDDISK ATA Device"}});
     },
     0,
     {},
     {PROCESSORS, DISKS}},
    {"QEMU without WMI: one object for both queries, tried once",
     VM_WMI_QEMU,
     [](FakeWmi &wmi) { wmi.failCreate = true; },
     1,
     {NO_WMI},
     {}},
    {"QEMU absent",
     VM_WMI_QEMU,
     [](FakeWmi &wmi) {
         // A processor name that only starts with QEMU misses, as does a lower-case caption, so
         // these matches are case-sensitive and need more than the QEMU prefix.
         wmi.add("Win32_Processor", {{"Name", "QEMU CPU"}});
         wmi.add("Win32_DiskDrive", {{"Caption", "qemu disk"}, {"Model", "WDC WD10"}});
     },
     1,
     {},
     {PROCESSORS, DISKS}},
    {"Parallels manufacturer",
     VM_WMI_PARALLELS,
     [](FakeWmi &wmi) {
         // The Parallels probe prints a verdict line only when Manufacturer can be read; the
         // unreadable case below expects no line at all.
         wmi.add("Win32_ComputerSystem",
                 {{"Manufacturer", "Parallels Software International Inc."}});
     },
     0,
     {"s_vm_wmi_Parallels_detection - Parallels detected via Manufacturer"},
     {SYSTEM}},
    {"Parallels other manufacturer",
     VM_WMI_PARALLELS,
     [](FakeWmi &wmi) {
         wmi.add("Win32_ComputerSystem", {{"Manufacturer", "Dell Inc."}});
     },
     1,
     {"s_vm_wmi_Parallels_detection - Parallels not detected via Manufacturer"},
     {SYSTEM}},
    {"Parallels unreadable", VM_WMI_PARALLELS, [](FakeWmi &) {}, 1, {}, {SYSTEM}},
    {"Everrun serial on a later object",
     VM_WMI_EVERRUN,
     [](FakeWmi &wmi) {
         // Objects without SerialNumber are skipped, and a match on the third object still counts.
         wmi.add("Win32_BIOS", {{"SerialNumber", "ABC"}});
         wmi.add("Win32_BIOS", {{"Manufacturer", "no serial"}});
         wmi.add("Win32_BIOS", {{"SerialNumber", "eE-1234"}});
     },
     0,
     {},
     {BIOS}},
    {"Everrun case rule",
     VM_WMI_EVERRUN,
     [](FakeWmi &wmi) {
         // Only the casing e then E matches: EE, ee and Ee all miss, and the one-letter serial e
         // reads fine but does not match.
         wmi.add("Win32_BIOS", {{"SerialNumber", "EE-1234"}});
         wmi.add("Win32_BIOS", {{"SerialNumber", "ee-1234"}});
         wmi.add("Win32_BIOS", {{"SerialNumber", "Ee-1234"}});
         wmi.add("Win32_BIOS", {{"SerialNumber", "e"}});
     },
     1,
     {},
     {BIOS}},
    {"Nutanix vendor",
     VM_WMI_NUTANIX,
     [](FakeWmi &wmi) {
         // An exact Vendor of Nutanix is detected with one query and no echo of any property.
         wmi.add("Win32_ComputerSystemProduct", {{"Vendor", "Nutanix"}, {"Name", "AHV"}});
     },
     0,
     {"s_vm_wmi_Nutanix_detection - Nutanix detected"},
     {PRODUCT}},
    {"Nutanix vendor with more words, product AHV",
     VM_WMI_NUTANIX,
     [](FakeWmi &wmi) {
         // When Vendor is not exactly Nutanix the probe echoes the property name and its value,
         // prints <NULL> for one it cannot read, and sends a second query to test Name, where AHV
         // gives detection.
         wmi.add("Win32_ComputerSystemProduct",
                 {{"Vendor", "Nutanix AHV Cluster"}, {"Name", "AHV"}});
     },
     0,
     {"Vendor", "Nutanix AHV Cluster", "s_vm_wmi_Nutanix_detection - Nutanix detected"},
     {PRODUCT, PRODUCT}},
    {"Nutanix other case",
     VM_WMI_NUTANIX,
     [](FakeWmi &wmi) {
         // Lower-case vendor and name both miss, so after both echoes the verdict is negative.
         wmi.add("Win32_ComputerSystemProduct", {{"Vendor", "nutanix"}, {"Name", "ahv"}});
     },
     1,
     {"Vendor", "nutanix", "Name", "ahv"},
     {PRODUCT, PRODUCT}},
    {"Nutanix unreadable",
     VM_WMI_NUTANIX,
     [](FakeWmi &) {},
     1,
     {"Vendor", "<NULL>", "Name", "<NULL>"},
     {PRODUCT, PRODUCT}},
    {"Hypervisor present on a later object",
     VM_FAMILY_UNKNOWN,
     [](FakeWmi &wmi) {
         // VM_FAMILY_UNKNOWN runs the HypervisorPresent check; a false first object does not stop
         // it from finding true on the second.
         wmi.add("Win32_ComputerSystem", {{"HypervisorPresent", "false"}});
         wmi.add("Win32_ComputerSystem", {{"HypervisorPresent", "true"}});
     },
     0,
     {"s_vm_wmi_HypervisorPresent_detection - HypervisorPresent detected"},
     {HYPERVISOR}},
    {"Hypervisor absent or unreadable",
     VM_FAMILY_UNKNOWN,
     [](FakeWmi &wmi) {
         // A false value and a missing property are both negative and print nothing of their own.
         wmi.add("Win32_ComputerSystem", {{"HypervisorPresent", "false"}});
         wmi.add("Win32_ComputerSystem", {{"Name", "HOST"}});
     },
     1,
     {},
     {HYPERVISOR}},
    {"Hypervisor query failing",
     VM_FAMILY_UNKNOWN,
     [](FakeWmi &wmi) { wmi.failQuery("Win32_ComputerSystem"); },
     1,
     {QUERY_FAILED},
     {HYPERVISOR}},
};

// Turns a probe number into the spelling expected after "WMI checking for "; any other number
// gives "?", which no table case uses.
const char *probeName(int32_t probe)
{
    switch (probe) {
    case VM_WMI_VMWARE: return "VM_WMI_VMWARE";
    case VM_WMI_HYPERV: return "VM_WMI_HYPERV";
    case VM_WMI_VIRTUALBOX: return "VM_WMI_VIRTUALBOX";
    case VM_WMI_QEMU: return "VM_WMI_QEMU";
    case VM_WMI_PARALLELS: return "VM_WMI_PARALLELS";
    case VM_WMI_EVERRUN: return "VM_WMI_EVERRUN";
    case VM_WMI_NUTANIX: return "VM_WMI_NUTANIX";
    case VM_FAMILY_UNKNOWN: return "VM_FAMILY_UNKNOWN";
    }
    return "?";
}

// Each case runs against its own FakeWmi and CollectSink, so one case's queries and messages
// cannot leak into another's expectations.
TEST(VmWmiProbeTest, EachProbeAnswersAndTracesItsFixture)
{
    for (const ProbeCase &c : PROBE_CASES) {
        FakeWmi wmi;
        c.setup(wmi);
        wmi.install(CmnVmSetCollaborator);
        CollectSink sink;
        EXPECT_EQ(s_vmWmiDetection(c.probe, sink.get()), c.result) << c.name;
        // The expected trace is always the mechanism header, the per-probe line, the case's own
        // lines, then the verdict that follows the expected result.
        Trace expected = {"WMI Vm Detection Mechanism",
                          std::string("WMI checking for ") + probeName(c.probe)};
        expected.insert(expected.end(), c.own.begin(), c.own.end());
        expected.push_back(c.result == 0 ? "WMI Vm Detection Mechanism positive result"
                                         : "WMI Vm Detection Mechanism negative result");
        EXPECT_EQ(sink.messages(CMN_MSG_LEVEL_DETECT), expected) << c.name;
        // The filtered detect-level list and the full message list must be the same length, so
        // nothing was printed at any other level.
        EXPECT_EQ(sink.messages().size(), expected.size()) << c.name;
        EXPECT_EQ(wmi.queries, c.queries) << c.name;
        // Checks that every WMI object the probe created has been destroyed, on success and
        // failure paths alike.
        EXPECT_EQ(wmi.live(), 0) << c.name << ": every WMI object is destroyed";
    }
}

// The base board would make Hyper-V positive, yet each of these numbers must come back negative
// with only the header and the negative verdict, and no WMI object created at all.
TEST(VmWmiProbeTest, UnusedAndUnknownNumbersAreNegativeWithoutWmi)
{
    for (int32_t probe : {5, -1, 9, 255}) {
        FakeWmi wmi;
        wmi.add("Win32_BaseBoard", {{"Product", "Virtual Machine"}});
        wmi.install(CmnVmSetCollaborator);
        CollectSink sink;
        EXPECT_EQ(s_vmWmiDetection(probe, sink.get()), 1) << probe;
        EXPECT_EQ(sink.messages(), (Trace{"WMI Vm Detection Mechanism",
                                          "WMI Vm Detection Mechanism negative result"}));
        EXPECT_EQ(wmi.creates, 0);
    }
}

// A NULL sink changes nothing in the answers: the VMware serial still matches and Hyper-V, with no
// base board, still misses.
TEST(VmWmiProbeTest, ProbesAnswerTheSameWithoutASink)
{
    FakeWmi wmi;
    wmi.add("Win32_BIOS", {{"SerialNumber", "VMware-56 4d"}});
    wmi.install(CmnVmSetCollaborator);
    EXPECT_EQ(s_vmWmiDetection(VM_WMI_VMWARE, NULL), 0);
    EXPECT_EQ(s_vmWmiDetection(VM_WMI_HYPERV, NULL), 1);
    EXPECT_EQ(wmi.live(), 0);
}

/* ---- Property reads ---------------------------------------------------------------------- */

TEST(VmWmiQueryPropertyTest, FirstReadableObjectGivesTheText)
{
    // The first object lacks Product and is skipped; the second one's text is returned and the
    // third is never reached, all through a single query.
    FakeWmi wmi;
    wmi.add("Win32_BaseBoard", {{"Manufacturer", "x"}});
    wmi.add("Win32_BaseBoard", {{"Product", "440BX Desktop Reference Platform"}});
    wmi.add("Win32_BaseBoard", {{"Product", "second"}});
    wmi.install(CmnVmSetCollaborator);
    char *text = NULL;
    EXPECT_EQ(s_vmWmiQueryProperty("Product", "Win32_BaseBoard", &text, NULL), 0);
    EXPECT_STREQ(text, "440BX Desktop Reference Platform");
    // The returned text is a heap copy that belongs to the caller, who frees it with CmnFree.
    CmnFree(text);
    EXPECT_EQ(wmi.queries, (std::vector<std::string>{BOARD}));
    EXPECT_EQ(wmi.live(), 0);
}

TEST(VmWmiQueryPropertyTest, FailedReadLeavesTheCallersTextAlone)
{
    /* The caller's pointer is not the reader's to free: were it freed, this stack text
       would bring the heap down. */
    char owned[] = "caller's own";
    // The trace is empty when WMI simply has no object or property, and holds one line when the
    // query or the WMI object itself fails.
    const struct {
        const char *name;
        void (*setup)(FakeWmi &wmi);
        Trace trace;
    } cases[] = {
        {"no object", [](FakeWmi &) {}, {}},
        {"no such property",
         [](FakeWmi &wmi) {
             wmi.add("Win32_BaseBoard", {{"Name", "n"}});
         },
         {}},
        {"query failing", [](FakeWmi &wmi) { wmi.failQuery("Win32_BaseBoard"); }, {QUERY_FAILED}},
        {"no WMI", [](FakeWmi &wmi) { wmi.failCreate = true; }, {NO_WMI}},
    };
    for (const auto &c : cases) {
        FakeWmi wmi;
        c.setup(wmi);
        wmi.install(CmnVmSetCollaborator);
        CollectSink sink;
        // Starts each case pointing at stack text; the reader must set the pointer to null on
        // failure without freeing what it pointed at.
        char *text = owned;
        EXPECT_EQ(s_vmWmiQueryProperty("Product", "Win32_BaseBoard", &text, sink.get()), -1)
            << c.name;
        EXPECT_EQ(text, nullptr) << c.name;
        EXPECT_EQ(sink.messages(), c.trace) << c.name;
        EXPECT_EQ(wmi.live(), 0) << c.name;
    }
    // The stack text is still intact after every case, so no failure path wrote through or freed
    // the caller's pointer.
    EXPECT_STREQ(owned, "caller's own");
}

TEST(VmWmiQueryPropertyTest, RefusesWithoutOutputOrWithAnOverlongClass)
{
    FakeWmi wmi;
    wmi.install(CmnVmSetCollaborator);
    // A missing output pointer and a missing class are both refused with -1.
    EXPECT_EQ(s_vmWmiQueryProperty("Product", "Win32_BaseBoard", NULL, NULL), -1);
    char *text = NULL;
    EXPECT_EQ(s_vmWmiQueryProperty("Product", NULL, &text, NULL), -1);
    std::string longClass(260, 'C');
    // A 260-character class name is refused too, and creates staying 0 shows all three checks
    // happen before any WMI object is made.
    EXPECT_EQ(s_vmWmiQueryProperty("Product", longClass.c_str(), &text, NULL), -1);
    EXPECT_EQ(wmi.creates, 0);
}

TEST(VmWmiQueryPropertyTest, BaseBoardVirtualMachineTest)
{
    // s_vmBaseBoardIsVirtualMachine answers 1 only for an exact "Virtual Machine" product, 0 for
    // any other text and -1 when no product can be read, the opposite sense of the probes' 0 for
    // found.
    const struct {
        const char *product; /* null: no base board */
        int32_t result;
    } cases[] = {
        {"Virtual Machine", 1},
        {"Virtual Machine ", 0},
        {"virtual machine", 0},
        {NULL, -1},
    };
    for (const auto &c : cases) {
        FakeWmi wmi;
        if (c.product != NULL)
            wmi.add("Win32_BaseBoard", {{"Product", c.product}});
        wmi.install(CmnVmSetCollaborator);
        EXPECT_EQ(s_vmBaseBoardIsVirtualMachine(NULL), c.result) << (c.product ? c.product : "-");
        EXPECT_EQ(wmi.live(), 0);
    }
}

/* ---- SMBIOS UUID ------------------------------------------------------------------------- */

const char UUID[] = "4C4C4544-0042-3510-8052-B4C04F564433";

// The UUID is 36 characters, so with its terminator it needs 37 bytes: a capacity of 37 or more
// copies it, 36 or less is too small.
TEST(VmSmbiosUuidTest, CapacityDecidesBetweenCopyAndTooSmall)
{
    const struct {
        int32_t capacity;
        int32_t result;
    } cases[] = {
        {127, VM_UUID_COPIED},
        {37, VM_UUID_COPIED},
        {36, VM_UUID_TOO_SMALL},
        {0, VM_UUID_TOO_SMALL},
    };
    for (const auto &c : cases) {
        FakeWmi wmi;
        // The first product object has no UUID and is skipped; the second supplies the value.
        wmi.add("Win32_ComputerSystemProduct", {{"Name", "no uuid"}});
        wmi.add("Win32_ComputerSystemProduct", {{"UUID", UUID}});
        wmi.install(CmnVmSetCollaborator);
        CollectSink sink;
        char buffer[128];
        // Filling the buffer with '#' lets the too-small cases prove that not one byte was
        // written.
        memset(buffer, '#', sizeof buffer);
        int32_t size = c.capacity;
        EXPECT_EQ(s_vmSmbiosUuid(buffer, &size, sink.get()), c.result) << c.capacity;
        // size is in and out: it brings the capacity in and always comes back as the 37 bytes
        // needed, whether or not the copy happened.
        EXPECT_EQ(size, 37) << c.capacity;
        if (c.result == VM_UUID_COPIED) {
            EXPECT_STREQ(buffer, UUID);
        } else {
            EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'))
                << c.capacity << ": buffer untouched";
        }
        EXPECT_EQ(sink.messages(CMN_MSG_LEVEL_SMBIOS),
                  (Trace{"Attempting to read SMBIOS UUID from WMI....",
                         c.result == VM_UUID_COPIED ? "SMBIOS UUID successfully read"
                                                    : "Failed to read SMBIOS UUID"}));
        // Every message of a successful read or a too-small buffer is at the SMBIOS level, none at
        // the detect level.
        EXPECT_TRUE(sink.messages(CMN_MSG_LEVEL_DETECT).empty());
        EXPECT_EQ(wmi.queries, (std::vector<std::string>{UUID_QUERY}));
        EXPECT_EQ(wmi.live(), 0);
    }
}

TEST(VmSmbiosUuidTest, NoUuidWhereWmiGivesNone)
{
    const struct {
        const char *name;
        void (*setup)(FakeWmi &wmi);
        const char *detectTrace; /* level 9, between the two level-10 lines */
    } cases[] = {
        {"no product", [](FakeWmi &) {}, NULL},
        {"no UUID property",
         [](FakeWmi &wmi) {
             wmi.add("Win32_ComputerSystemProduct", {{"Name", "x"}});
         },
         NULL},
        {"query failing", [](FakeWmi &wmi) { wmi.failQuery("Win32_ComputerSystemProduct"); },
         QUERY_FAILED},
        {"no WMI", [](FakeWmi &wmi) { wmi.failCreate = true; }, NO_WMI},
    };
    for (const auto &c : cases) {
        FakeWmi wmi;
        c.setup(wmi);
        wmi.install(CmnVmSetCollaborator);
        CollectSink sink;
        char buffer[128] = "";
        // When WMI gives no UUID, size keeps the 127 passed in and the result is VM_UUID_NONE
        // rather than too small.
        int32_t size = 127;
        EXPECT_EQ(s_vmSmbiosUuid(buffer, &size, sink.get()), VM_UUID_NONE) << c.name;
        EXPECT_EQ(size, 127) << c.name;
        Trace expected = {"Attempting to read SMBIOS UUID from WMI...."};
        if (c.detectTrace != NULL)
            expected.push_back(c.detectTrace);
        expected.push_back("Failed to read SMBIOS UUID");
        EXPECT_EQ(sink.messages(), expected) << c.name;
        EXPECT_EQ(wmi.live(), 0) << c.name;
    }
}

TEST(VmSmbiosUuidTest, UuidAttributeHoldsTheUuidOrIsUnset)
{
    // The value starts valid with a heap string, so each call must replace both its status and its
    // text.
    CmnVmAttrValue value = {CMN_VM_ATTR_VALID, strdup("old")};
    {
        FakeWmi wmi;
        wmi.add("Win32_ComputerSystemProduct", {{"UUID", UUID}});
        wmi.install(CmnVmSetCollaborator);
        CollectSink sink;
        // On success the status is valid, the text is the UUID, and one detect line gives the
        // status in hex with the value.
        s_vmAttrValueSetUuid(&value, sink.get());
        EXPECT_EQ(value.status, CMN_VM_ATTR_VALID);
        EXPECT_STREQ(value.text, UUID);
        EXPECT_EQ(sink.messages(CMN_MSG_LEVEL_DETECT),
                  (Trace{std::string("status=0x0,value=") + UUID}));
    }
    {
        /* Longer than the 127 bytes offered. */
        std::string longUuid(127, 'u');
        FakeWmi wmi;
        wmi.add("Win32_ComputerSystemProduct", {{"UUID", longUuid}});
        wmi.install(CmnVmSetCollaborator);
        CollectSink sink;
        s_vmAttrValueSetUuid(&value, sink.get());
        EXPECT_EQ(value.status, CMN_VM_ATTR_UNSET);
        EXPECT_EQ(value.text, nullptr);
        EXPECT_EQ(sink.messages(CMN_MSG_LEVEL_DETECT), (Trace{"status=0x3,value=<undefined>"}));
    }
}

/* ---- VM generation id -------------------------------------------------------------------- */

/* The shell's administrator test, the counter device and its handle, answered by a test. */
struct FakeGenIdDevice {
    // Answer the administrator test gives to the reader.
    BOOL admin = TRUE;
    // When false, GetProcAddress finds nothing, so the reader has no administrator test to call.
    bool adminBound = true;
    // Whether CreateFileA hands back DEVICE or INVALID_HANDLE_VALUE.
    bool opens = true;
    // Whether DeviceIoControl succeeds; when false it fails even with a valid handle and buffer.
    bool reads = true;
    // The 16 counter bytes DeviceIoControl copies out; they start all zero, so an untouched
    // counter reads as 0:0.
    unsigned char counter[16] = {0};
    // Call counts that show whether the device was opened again, read, or closed.
    int openCalls = 0;
    int readCalls = 0;
    int closeCalls = 0;
    // Arguments of the latest CreateFileA and DeviceIoControl calls, kept for the tests to
    // compare.
    std::string path;
    DWORD access = 0;
    DWORD share = 0;
    DWORD disposition = 0;
    DWORD control = 0;
    DWORD outSize = 0;
    // Name pointer of the latest GetProcAddress request; the reader asks by ordinal, so the test
    // compares the pointer value itself.
    LPCSTR procName = NULL;
};

// The WINAPI replacements carry no context, so they reach the current test's device through this
// global, which the fixture sets and clears.
FakeGenIdDevice *g_device;
// Handle value the open returns; the read and close replacements check for it, so a handle from
// anywhere else fails or is reported.
HANDLE const DEVICE = (HANDLE)(intptr_t)0x4242;

BOOL WINAPI fakeIsUserAdmin(void)
{
    return g_device->admin;
}

// Whatever name is asked for, hands back fakeIsUserAdmin, copied byte for byte into a FARPROC to
// change the function pointer type, unless adminBound is false.
FARPROC WINAPI fakeGetProcAddress(HMODULE, LPCSTR name)
{
    g_device->procName = name;
    if (!g_device->adminBound)
        return NULL;
    FARPROC proc;
    BOOL(WINAPI * admin)(void) = fakeIsUserAdmin;
    memcpy(&proc, &admin, sizeof proc);
    return proc;
}

// Records the open's arguments and counts the call; the answer depends only on opens.
HANDLE WINAPI fakeCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                              DWORD disposition, DWORD, HANDLE)
{
    g_device->openCalls++;
    g_device->path = path;
    g_device->access = access;
    g_device->share = share;
    g_device->disposition = disposition;
    return g_device->opens ? DEVICE : INVALID_HANDLE_VALUE;
}

// Fails for a foreign handle, when reads is off, or for an output under 16 bytes; otherwise copies
// the counter and reports 16 bytes returned.
BOOL WINAPI fakeDeviceIoControl(HANDLE device, DWORD control, LPVOID, DWORD, LPVOID out,
                                DWORD outSize, LPDWORD returned, LPOVERLAPPED)
{
    g_device->readCalls++;
    g_device->control = control;
    g_device->outSize = outSize;
    if (device != DEVICE || !g_device->reads || outSize < sizeof g_device->counter)
        return FALSE;
    memcpy(out, g_device->counter, sizeof g_device->counter);
    *returned = sizeof g_device->counter;
    return TRUE;
}

// Any handle other than DEVICE fails the running test; each close is counted.
BOOL WINAPI fakeCloseHandle(HANDLE handle)
{
    EXPECT_EQ(handle, DEVICE);
    g_device->closeCalls++;
    return TRUE;
}

class VmGenIdTest : public ::testing::Test {
  protected:
    // Every replacement must install, or the test stops before the reader could reach the real
    // system calls.
    void SetUp() override
    {
        g_device = &device;
        ASSERT_EQ(CmnVmSetSystemCall("GetProcAddress", (CmnSysCallFn)fakeGetProcAddress), 0);
        ASSERT_EQ(CmnVmSetSystemCall("CreateFileA", (CmnSysCallFn)fakeCreateFileA), 0);
        ASSERT_EQ(CmnVmSetSystemCall("DeviceIoControl", (CmnSysCallFn)fakeDeviceIoControl), 0);
        ASSERT_EQ(CmnVmSetSystemCall("CloseHandle", (CmnSysCallFn)fakeCloseHandle), 0);
    }
    // The device is closed first, while CloseHandle still goes to the replacement and g_device is
    // valid; only then are all system calls reset and the global cleared.
    void TearDown() override
    {
        s_vmGenIdClose();
        CmnVmSetSystemCall(NULL, NULL);
        g_device = NULL;
    }

    // Overwrites only the leading bytes given; the rest keep their earlier values, which start as
    // zero.
    void counter(std::initializer_list<unsigned char> bytes)
    {
        std::copy(bytes.begin(), bytes.end(), device.counter);
    }

    FakeGenIdDevice device;
    CollectSink sink;
    // The widest text is 16 hex digits, a colon and 16 more, 33 characters plus a terminator, so
    // VM_GENID_TEXT_SIZE is 34 and 40 bytes leave room.
    char buffer[40] = "";
};

// Printed when the reader opens the device; reads on an already open device skip all three lines.
const Trace OPENING = {"Accessing VMGenId value", "Opening GenId File Path",
                       "\\\\.\\VmGenerationCounter"};

TEST_F(VmGenIdTest, ReadsTheCounterAsTwoLittleEndianNumbers)
{
    // Each 8-byte half is read little-endian and printed in lower-case hex without leading zeros,
    // low half first: 01 then zeros gives 1, zeros then ff gives ff00000000000000.
    counter({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff});
    EXPECT_EQ(s_vmGenIdRead(buffer, VM_GENID_TEXT_SIZE, sink.get()), 0);
    EXPECT_STREQ(buffer, "1:ff00000000000000");
    EXPECT_EQ(sink.messages(), (Trace{"Accessing VMGenId value", "Opening GenId File Path",
                                      "\\\\.\\VmGenerationCounter", "1:ff00000000000000",
                                      "VMGenId value successfully obtained"}));
    EXPECT_TRUE(sink.codes().empty());
    // The reader resolves its administrator test by ordinal, then opens the counter device for
    // read and write with shared read and write, existing only, and asks for 16 bytes.
    EXPECT_EQ(device.procName, MAKEINTRESOURCEA(680));
    EXPECT_EQ(device.path, "\\\\.\\VmGenerationCounter");
    EXPECT_EQ(device.path.size(), 23u);
    EXPECT_EQ(device.access, (DWORD)(GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(device.share, (DWORD)(FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(device.disposition, (DWORD)OPEN_EXISTING);
    EXPECT_EQ(device.control, 0x32C004u);
    EXPECT_EQ(device.outSize, 16u);
}

TEST_F(VmGenIdTest, TheWidestCounterFillsTheTextExactly)
{
    counter({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
             0xff, 0xfe});
    // All ff except a final fe gives ffffffffffffffff for the low half and feffffffffffffff for
    // the high, filling the text to the last byte.
    EXPECT_EQ(s_vmGenIdRead(buffer, VM_GENID_TEXT_SIZE, NULL), 0);
    EXPECT_STREQ(buffer, "ffffffffffffffff:feffffffffffffff");
    EXPECT_EQ(strlen(buffer), (size_t)VM_GENID_TEXT_SIZE - 1);
}

TEST_F(VmGenIdTest, TheDeviceStaysOpenUntilClosed)
{
    EXPECT_EQ(s_vmGenIdRead(buffer, VM_GENID_TEXT_SIZE, NULL), 0);
    counter({0x2a});
    sink.clear();
    // The second read uses the handle kept from the first: no opening lines, one open in total,
    // and 0x2a with a zero high half prints as 2a:0.
    EXPECT_EQ(s_vmGenIdRead(buffer, VM_GENID_TEXT_SIZE, sink.get()), 0);
    EXPECT_STREQ(buffer, "2a:0");
    EXPECT_EQ(sink.messages(),
              (Trace{"Accessing VMGenId value", "2a:0", "VMGenId value successfully obtained"}));
    EXPECT_EQ(device.openCalls, 1);
    s_vmGenIdClose();
    // Closing twice calls CloseHandle once, so close forgets the handle; the next read opens the
    // device again.
    s_vmGenIdClose();
    EXPECT_EQ(device.closeCalls, 1);
    EXPECT_EQ(s_vmGenIdRead(buffer, VM_GENID_TEXT_SIZE, NULL), 0);
    EXPECT_EQ(device.openCalls, 2);
}

TEST_F(VmGenIdTest, FailuresReportTheirCodeAndTrace)
{
    const struct {
        const char *name;
        void (*setup)(FakeGenIdDevice &device);
        int32_t size;
        int32_t code;
        Trace trace;
        int openCalls;
    } cases[] = {
        {"not an administrator",
         [](FakeGenIdDevice &d) { d.admin = FALSE; },
         VM_GENID_TEXT_SIZE,
         CMN_ERR_PRIVILEGE,
         {"Accessing VMGenId value", "Insufficient privilege to access VMGenId",
          "Failed to obtain VMGenId value"},
         0},
        {"no administrator test",
         [](FakeGenIdDevice &d) { d.adminBound = false; },
         VM_GENID_TEXT_SIZE,
         CMN_ERR_PRIVILEGE,
         {"Accessing VMGenId value", "Insufficient privilege to access VMGenId",
          "Failed to obtain VMGenId value"},
         0},
        {"no device",
         [](FakeGenIdDevice &d) { d.opens = false; },
         VM_GENID_TEXT_SIZE,
         CMN_ERR_NO_MEMORY,
         {OPENING[0], OPENING[1], OPENING[2], "Failed to open GenId file",
          "I/O error in the VMGenId privileged accessor", "Failed to obtain VMGenId value"},
         1},
        {"unreadable device",
         [](FakeGenIdDevice &d) { d.reads = false; },
         VM_GENID_TEXT_SIZE,
         CMN_ERR_NO_MEMORY,
         {OPENING[0], OPENING[1], OPENING[2], "Failed to read GenId counter from file",
          "I/O error in the VMGenId privileged accessor", "Failed to obtain VMGenId value"},
         1},
        {"small buffer",
         [](FakeGenIdDevice &) {},
         VM_GENID_TEXT_SIZE - 1,
         CMN_ERR_BUFFER,
         {OPENING[0], OPENING[1], OPENING[2], "0:0", "Supplied buffer too small to hold GenId",
          "Failed to obtain VMGenId value"},
         1},
    };
    for (const auto &c : cases) {
        // Assigning a fresh device resets every flag, count and recorded argument between cases.
        FakeGenIdDevice fresh;
        device = fresh;
        c.setup(device);
        sink.clear();
        strcpy(buffer, "untouched");
        EXPECT_EQ(s_vmGenIdRead(buffer, c.size, sink.get()), c.code) << c.name;
        // Each failure reports exactly one code to the sink, with no OS error attached, and leaves
        // the caller's buffer as it was.
        EXPECT_EQ(sink.codes(), (std::vector<uint32_t>{(uint32_t)c.code})) << c.name;
        EXPECT_EQ(sink.newest()->osError, 0u) << c.name;
        EXPECT_EQ(sink.messages(), c.trace) << c.name;
        EXPECT_EQ(device.openCalls, c.openCalls) << c.name;
        EXPECT_STREQ(buffer, "untouched") << c.name;
        // Closing after each case makes the next case open the device anew.
        s_vmGenIdClose();
    }
}

TEST_F(VmGenIdTest, GenerationIdAttributeHoldsTheTextOrTheReadersCode)
{
    counter({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff});
    CmnVmAttrValue value = {CMN_VM_ATTR_UNSET, NULL};
    s_vmAttrValueSetGenId(&value, sink.get());
    EXPECT_EQ(value.status, CMN_VM_ATTR_VALID);
    EXPECT_STREQ(value.text, "1:ff00000000000000");
    // The attribute line gives the status in hex followed by the text.
    EXPECT_EQ(sink.messages().back(), "status=0x0,value=1:ff00000000000000");

    // The device is still open from the first read, yet this read fails on privilege, so the
    // administrator test runs on every read and not only when opening.
    device.admin = FALSE;
    sink.clear();
    s_vmAttrValueSetGenId(&value, sink.get());
    EXPECT_EQ(value.status, CMN_ERR_PRIVILEGE);
    EXPECT_EQ(value.text, nullptr);
    EXPECT_EQ(sink.codes(), (std::vector<uint32_t>{CMN_ERR_PRIVILEGE}));
    // On failure the status is the reader's own code, printed in hex, and the text becomes null.
    EXPECT_EQ(sink.messages().back(), "status=0xf,value=<undefined>");
}

TEST_F(VmGenIdTest, AFailedOpenIsTriedAgainAndAFailedReadKeepsTheHandle)
{
    device.opens = false;
    // A failed open keeps no handle, so the next call opens again, making two opens.
    EXPECT_EQ(s_vmGenIdCounter(NULL), -1);
    device.opens = true;
    device.reads = false;
    EXPECT_EQ(s_vmGenIdCounter(NULL), -1);
    EXPECT_EQ(device.openCalls, 2);
    device.reads = true;
    // A failed read keeps the open handle, so this successful read opens nothing new.
    EXPECT_EQ(s_vmGenIdCounter(NULL), 0);
    EXPECT_EQ(device.openCalls, 2);
}

TEST_F(VmGenIdTest, NullBufferIsRefusedAsTooSmall)
{
    // A null buffer is reported with the same code as one that is too small.
    EXPECT_EQ(s_vmGenIdRead(NULL, VM_GENID_TEXT_SIZE, sink.get()), CMN_ERR_BUFFER);
    EXPECT_EQ(sink.codes(), (std::vector<uint32_t>{CMN_ERR_BUFFER}));
}

TEST(VmGenIdRealTest, ThisMachineAnswersWithOneOfTheReadersCodes)
{
    /* No administrator answer or no device here: either way a code, never a crash. */
    char buffer[40];
    // Two reads in a row must give the same code; on a machine where the device opens, the second
    // one reuses the kept handle.
    int32_t first = s_vmGenIdRead(buffer, VM_GENID_TEXT_SIZE, NULL);
    int32_t second = s_vmGenIdRead(buffer, VM_GENID_TEXT_SIZE, NULL);
    EXPECT_TRUE(first == 0 || first == CMN_ERR_PRIVILEGE || first == CMN_ERR_NO_MEMORY) << first;
    EXPECT_EQ(first, second);
    s_vmGenIdClose();
}

} /* namespace */
