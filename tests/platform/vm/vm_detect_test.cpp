/*
 * Exercises the virtual machine detection behind CmnVmGetAttributes and CmnVmGetFamily against a
 * faked processor, faked WMI data and a faked or closed metadata endpoint, comparing the family,
 * the five attributes and every trace line with expectations. Machine routes the detection's CPUID
 * and WMI calls to its doubles through the VM seams. The fixture empties the cached result before
 * and after each test and resets every seam on teardown, so each detection starts from "not
 * detected yet". Expected traces are built by concatenating fixed message sequences: the cloud
 * step, the CPUID mechanisms, the signature scans and the WMI probes, in the order the detection
 * runs them. The tests cover that order, re-population of a cached family, the cache and its lock,
 * the Hyper-V signature check, and finally one detection on the real machine.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/cmn_net_int.h"
#include "platform/vm/cmn_vm_int.h"
#include "support/closed_endpoint.h"
#include "support/collect_sink.h"
#include "support/fake_cpu.h"
#include "support/fake_http_server.h"
#include "support/fake_wmi.h"

namespace {

// One entry per message the sink collected, compared whole so that any extra, missing or reordered
// line fails a test.
typedef std::vector<std::string> Trace;
/* The five attributes as (status, text), "<null>" for no text. */
typedef std::vector<std::pair<int32_t, std::string>> Attributes;

// Takes the left operand by value, so each sum builds a new vector and the shared constants stay
// unchanged; {"a"} + {"b","c"} gives {"a","b","c"}.
Trace operator+(Trace a, const Trace &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/* ---- Seam doubles ------------------------------------------------------------------------ */

/* The shell's administrator test is missing: the generation id reader answers 15. */
FARPROC WINAPI noAdministratorTest(HMODULE, LPCSTR)
{
    // Answers NULL for every name, not only the administrator test, so each GetProcAddress lookup
    // through the VM seam fails; guestIds' status 0xf line and guest()'s CMN_ERR_PRIVILEGE fifth
    // attribute both depend on this.
    return NULL;
}

/* A machine of the test's making: its processor and its WMI data. */
struct Machine {
    // Installing is what connects the doubles: until a Machine is built, the detection reaches
    // whatever the seams held before, and TearDown resets both seams afterwards.
    Machine()
    {
        cpu.install(CmnVmSetSystemCall);
        wmi.install(CmnVmSetCollaborator);
    }
    // Records each CPUID leaf the detection asks for in leaves, which the cache tests count to
    // tell whether a mechanism ran.
    FakeCpu cpu;
    // creates counts WMI objects made and live() those not yet released; each scenario expects
    // live() to be 0 after a detection.
    FakeWmi wmi;
};

/* ---- Traces ------------------------------------------------------------------------------ */

/* Every trace line, oldest first, at every level. The metadata client's read waits are left
   out (whether a byte is there yet depends on the scheduler), and a closed port's time-out
   reads as its refusal: which of the two a closed local port gives is the system's choice,
   and the detection takes both alike. */
Trace traces(CollectSink &sink)
{
    Trace out;
    for (const std::string &line : sink.messages()) {
        // rfind with position 0 is a prefix test, so these wait lines are dropped whatever follows
        // their prefix.
        if (line.rfind("Waiting for data", 0) == 0 || line.rfind("Data ready", 0) == 0)
            continue;
        // Maps the 100 ms time-out onto the refusal's line, so a closed port traces the same
        // either way.
        out.push_back(line == "Timed out after ms 100" ? "Connection failed, code 2" : line);
    }
    return out;
}

/* The cloud detection with nothing listening at the endpoint. */
Trace noCloud()
{
    // The port is whatever closedendpoint chose, so the expected line is built at run time rather
    // than fixed.
    Trace out = {"Looking for a cloud platform", "Metadata host 127.0.0.1",
                 "Connecting to 127.0.0.1 port " + std::to_string(closedendpoint::port())};
    // Four attempts, each a wait and a failure, with a "Connecting again" line only between
    // attempts: 3 opening lines + 4 × 2 + 3 = 14 lines in all.
    for (int attempt = 1; attempt <= 4; attempt++) {
        out.push_back("Waiting for the connection, ms 100");
        out.push_back("Connection failed, code 2");
        if (attempt < 4)
            out.push_back("Connecting again, attempt " + std::to_string(attempt + 1));
    }
    return out;
}

// The opening shared by every CPUID outcome below.
const Trace CPUID_START = {"Running CPUID Vm Detection Mechanism", "CPUID instruction supported",
                           "Running Windows-specific CPUID Detection Mechanism...."};

// The path taken when the processor shows no hypervisor: both the Windows-specific and the basic
// checks come out negative.
const Trace CPUID_NO_HYPERVISOR =
    CPUID_START + Trace{"Windows-specific non-Hv CPUID Detection Mechanism Failed",
                        "Basic Hypervisor present bit not set",
                        "CPUID Hypervisor Detection negative result",
                        "CPUID Vm Detection negative result"};

// The signature is read twice, once by the Windows-specific mechanism, which fails on "Microsoft
// Hv", and once by the basic check, which recognises it and gives a positive result.
const Trace CPUID_HYPERV =
    CPUID_START + Trace{"Obtained signature....",
                        "Microsoft Hv",
                        "Windows-specific non-Hv CPUID Detection Mechanism Failed",
                        "Basic Hypervisor present bit set",
                        "Obtained signature....",
                        "Microsoft Hv",
                        "Analyzing signature....",
                        "Microsoft Hv detected",
                        "Signature recognized",
                        "CPUID Hypervisor Detection positive result",
                        "CPUID Vm Detection positive result"};

// An empty signature traces as "<empty>" yet still counts as recognised, as an unknown hypervisor,
// and gives a positive Vm result.
const Trace CPUID_UNKNOWN =
    CPUID_START + Trace{"Windows-specific non-Hv CPUID Detection Mechanism Failed",
                        "Basic Hypervisor present bit set",
                        "Obtained signature....",
                        "<empty>",
                        "Analyzing signature....",
                        "Unknown hypervisor detected",
                        "Signature recognized",
                        "CPUID Hypervisor Detection positive result",
                        "CPUID Vm Detection positive result"};

// A signature other than "Microsoft Hv" makes the Windows-specific mechanism succeed, but the Vm
// result stays negative, so a later mechanism has to name the family.
Trace cpuidNonHv(const std::string &signature)
{
    return CPUID_START + Trace{"Obtained signature....",
                               signature,
                               "Success: Non-Hv hypervisor detected",
                               "Windows-specific non-Hv CPUID Detection Mechanism Success",
                               "CPUID Hypervisor Detection positive result",
                               "CPUID Vm Detection negative result"};
}

/* A signature scan with the signatures it shows. */
Trace scan(const std::string &kind, const Trace &shown, const std::string &verdict)
{
    // Each signature scan shows the signatures it finds between its header lines and ends with its
    // verdict; callers append the mechanism's own result line.
    return Trace{"Running " + kind + "-specific Vm Detection Mechanism",
                 "Running " + kind + "-specific CPUID Detection Mechanism",
                 "Inspecting signatures, displaying non-trivial instances...."} +
           shown + Trace{verdict};
}

Trace xenNegative(const Trace &shown)
{
    return scan("XEN", shown, "XEN-specific CPUID test negative") +
           Trace{"XEN-specific CPUID Detection negative result"};
}

Trace qemuNegative(const Trace &shown)
{
    return scan("QEMU", shown, "QEMU-specific CPUID test negative") +
           Trace{"QEMU Detection negative result"};
}

Trace wmiProbe(const std::string &name, const Trace &own, bool positive)
{
    // Every WMI probe shares this frame: a header, the probe's name, its own lines, and then a
    // positive or negative result.
    return Trace{"WMI Vm Detection Mechanism", "WMI checking for " + name} + own +
           Trace{positive ? "WMI Vm Detection Mechanism positive result"
                          : "WMI Vm Detection Mechanism negative result"};
}

/* The probe sequence's WMI probes before the last, on a machine whose WMI has none of their
   data. */
Trace wmiProbesFindNothing()
{
    // Of the six probes, only VMware and Nutanix trace lines of their own on empty WMI data: two
    // access failures, and the two property names, each followed by "<NULL>".
    return wmiProbe("VM_WMI_VMWARE",
                    {"s_vm_wmi_VMware_detection - Failed to access serial number",
                     "s_vm_wmi_VMware_detection - Failed to access Manufacturer string"},
                    false) +
           wmiProbe("VM_WMI_VIRTUALBOX", {}, false) + wmiProbe("VM_WMI_EVERRUN", {}, false) +
           wmiProbe("VM_WMI_NUTANIX", {"Vendor", "<NULL>", "Name", "<NULL>"}, false) +
           wmiProbe("VM_WMI_QEMU", {}, false) + wmiProbe("VM_WMI_PARALLELS", {}, false);
}

/* The whole probe sequence ending in a physical verdict. */
Trace probesPhysical(const Trace &shown)
{
    // On the physical path only the XEN scan runs, with no QEMU scan, and the unknown-family probe
    // comes last before the verdict.
    return xenNegative(shown) + wmiProbesFindNothing() + wmiProbe("VM_FAMILY_UNKNOWN", {}, false) +
           Trace{"Physical machine detected"};
}

Trace text(const std::string &value)
{
    // The line the detection traces for each attribute it fills with status 0.
    return {"status=0x0,value=" + value};
}

/* Attributes 3 to 5 of a guest: an empty text, the UUID, and the generation id that a process
   without the administrator test cannot read. */
Trace guestIds(const std::string &uuid)
{
    // The third attribute is an empty text and the fourth is read from WMI. The fifth fails
    // because the administrator test cannot be found, which gives status 0xf and no text.
    return text("") +
           Trace{"Attempting to read SMBIOS UUID from WMI....", "SMBIOS UUID successfully read"} +
           text(uuid) +
           Trace{"Accessing VMGenId value", "Insufficient privilege to access VMGenId",
                 "Failed to obtain VMGenId value", "status=0xf,value=<undefined>"};
}

// Fed to the fake WMI as Win32_ComputerSystemProduct.UUID and expected back as the fourth
// attribute.
const std::string UUID = "564D1234-5678-9ABC-DEF0-123456789ABC";

Attributes guest(const std::string &family, const std::string &product)
{
    // Matches guestIds: the family and product texts, an empty text, the UUID, and a privilege
    // failure without text.
    return {{0, family}, {0, product}, {0, ""}, {0, UUID}, {CMN_ERR_PRIVILEGE, "<null>"}};
}

// What a physical verdict leaves: every attribute unset, none with text.
const Attributes NO_ATTRIBUTES(CMN_VM_ATTR_COUNT, {CMN_VM_ATTR_UNSET, "<null>"});
// An unknown hypervisor fills only the two names; the three identifiers stay unset.
const Attributes UNKNOWN_VM = {{0, "UNKNOWNVM"},
                               {0, "UNKNOWNVM"},
                               {CMN_VM_ATTR_UNSET, "<null>"},
                               {CMN_VM_ATTR_UNSET, "<null>"},
                               {CMN_VM_ATTR_UNSET, "<null>"}};

// A NULL text becomes "<null>", so an unset attribute compares equal to the expected lists above.
Attributes attributesOf(const CmnVmAttr &record)
{
    Attributes out;
    for (const CmnVmAttrValue &value : record.attributes)
        out.push_back({value.status, value.text != NULL ? value.text : "<null>"});
    return out;
}

/* A cached record of the given family and status whose five texts are stale leftovers. */
void seedCache(int32_t family, int32_t status = 0)
{
    // Stands for a record an earlier detection left behind; each "stale" text shows whether a
    // later call replaced it or kept it.
    CmnVmAttr record;
    CmnVmAttrInit(&record);
    record.status = status;
    record.family = family;
    for (CmnVmAttrValue &value : record.attributes)
        s_vmAttrValueSetText(&value, "stale", NULL);
    // Sealed before storing, like a record the detection produced. The local record is freed right
    // after the store, so the tests rely on the cache keeping texts of its own.
    s_vmAttrSeal(&record, NULL);
    s_vmCacheStore(&record, NULL);
    CmnVmAttrFree(&record);
}

/* An EC2 instance's metadata service as one detection meets it: a token and the provider
   probe, then a token and the instance id for the EC2 mechanism. */
std::vector<fakehttp::Answer> ec2Service(const std::string &item)
{
    // Served in this order: a token and the root listing for the provider probe, then a second
    // token and the instance id. Their body sizes, 5 ("tok-1"), 7 ("latest\n"), 5 and item.size(),
    // are what the cloud test's trace expects.
    return {{"/latest/api/token", fakehttp::okReply("tok-1").bytes},
            {"/", fakehttp::okReply("latest\n").bytes},
            {"/latest/api/token", fakehttp::okReply("tok-2").bytes},
            {"/latest/meta-data/instance-id", fakehttp::okReply(item).bytes}};
}

Attributes ec2Instance(const std::string &item)
{
    // All five attributes are filled with status 0: the fifth is an empty text, unlike a guest's
    // privilege failure.
    return {{0, "AMAZON"}, {0, "EC2"}, {0, "2"}, {0, item}, {0, ""}};
}

void pointMetadataAt(const fakehttp::Server &server)
{
    // The port is set before the collaborator is swapped, so the first connection already goes to
    // this server.
    fakehttp::endpointPort = server.port();
    // ASSERT_EQ inside a void helper returns only from the helper, so the test carries on even if
    // the swap failed.
    ASSERT_EQ(0, CmnNetSetCollaborator("s_httpEndpoint", (CmnSysCallFn)fakehttp::loopbackEndpoint));
}

class VmDetectTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The retries' back-off sleeps become no-ops here, which keeps the four failed connection
        // attempts of each detection fast.
        ASSERT_EQ(0, CmnNetSetCollaborator("CmnSleep", (CmnSysCallFn)fakehttp::noSleep));
        // Every later detection runs without the administrator test, which is why each guest
        // expects the generation id to fail.
        ASSERT_EQ(0, CmnVmSetSystemCall("GetProcAddress", (CmnSysCallFn)noAdministratorTest));
        // An earlier test may have left a result in the cache; without this, the first call would
        // return it instead of detecting.
        forget();
        CmnVmAttrInit(&record);
    }
    void TearDown() override
    {
        CmnVmAttrFree(&record);
        // The cache is emptied again so that no result reaches the next test. The VM seams and the
        // net system calls are cleared, and the endpoint goes back to the closed port that every
        // noCloud trace expects.
        forget();
        CmnVmSetSystemCall(NULL, NULL);
        CmnVmSetCollaborator(NULL, NULL);
        CmnNetSetSystemCall(NULL, NULL);
        CmnNetSetCollaborator("CmnSleep", NULL);
        closedendpoint::pointMetadataAtClosedPort();
    }

    /* Back to "not detected yet". */
    static void forget()
    {
        // A freshly initialised record, once stored, is what makes the next call without
        // CMN_VM_DETECT_AGAIN run every mechanism again, as the scenario test shows.
        CmnVmAttr initial;
        CmnVmAttrInit(&initial);
        s_vmCacheStore(&initial, NULL);
    }

    void countSockets()
    {
        // Reset first, so the count covers only sockets opened after this call.
        fakehttp::socketsMade = 0;
        ASSERT_EQ(0, CmnNetSetSystemCall("socket", (CmnSysCallFn)fakehttp::countingSocket));
    }

    // The record under test; SetUp initialises it and TearDown frees its texts.
    CmnVmAttr record;
};

/* ---- The detection order ----------------------------------------------------------------- */

struct Scenario {
    // name labels failures through SCOPED_TRACE; build sets up the machine; family, attributes and
    // trace are the three expected outcomes.
    const char *name;
    std::function<void(Machine &)> build;
    int32_t family;
    Attributes attributes;
    Trace trace;
};

/* A VMware desktop guest: a hypervisor without a family, named by the BIOS serial number. */
void vmwareGuest(Machine &m)
{
    // VMware port product 4 is what later populates the product as "DESKTOP" (2 gives "SERVER" in
    // the re-detection rows).
    m.cpu.signature(0x40000000, "VMwareVMware", 0x40000010).vmwarePort(4);
    // A serial number beginning "VMware" is what the WMI VMware probe inspects and accepts.
    m.wmi.add("Win32_BIOS", {{"SerialNumber", "VMware-56 4d 12 34"}});
    m.wmi.add("Win32_ComputerSystemProduct", {{"UUID", UUID}});
}

void hypervSignature(Machine &m)
{
    // The hypervisor bit is set along with the "Microsoft Hv" signature; the base board, which
    // decides host or guest, is left to the callers.
    m.cpu.signature(0x40000000, "Microsoft Hv", 0x4000000B).hypervisorBit(true);
    m.wmi.add("Win32_ComputerSystemProduct", {{"UUID", UUID}});
}

/* The Hyper-V role on a physical machine: the signature, but no virtual base board. */
void hypervHost(Machine &m)
{
    hypervSignature(m);
    // Any product other than exactly "Virtual Machine" makes the hypervisor check reject the
    // signature.
    m.wmi.add("Win32_BaseBoard", {{"Product", "0X3GR6"}});
}

void unknownHypervisor(Machine &m)
{
    // An empty signature with the hypervisor bit set: recognised as an unknown hypervisor, with no
    // family WMI can name.
    m.cpu.signature(0x40000000, "", 0x40000001).hypervisorBit(true);
}

std::vector<Scenario> scenarios()
{
    return {
        {"VMware guest: a hypervisor without a family, then the BIOS serial number", vmwareGuest,
         CMN_VM_FAMILY_VMWARE, guest("VMWARE", "DESKTOP"),
         noCloud() + cpuidNonHv("VMwareVMware") + xenNegative({"VMwareVMware"}) +
             wmiProbe("VM_WMI_VMWARE",
                      {"Inspecting serial number...", "VMware-56 4d 12 34",
                       "s_vm_wmi_VMware_detection - VMware detected"},
                      true) +
             Trace{"VMWare detected", "Populating VMWARE Attributes...."} + text("VMWARE") +
             text("DESKTOP") + guestIds(UUID) + Trace{"Attribute Population Done"}},
        {"Hyper-V guest: the signature confirmed by the base board",
         [](Machine &m) {
             hypervSignature(m);
             // The base board confirms the signature, so Hyper-V stands and is populated.
             m.wmi.add("Win32_BaseBoard", {{"Product", "Virtual Machine"}});
         },
         CMN_VM_FAMILY_HYPERV, guest("MICROSOFT", "HYPERV"),
         noCloud() + CPUID_HYPERV + Trace{"Hyper-V detected"} + xenNegative({"Microsoft Hv"}) +
             qemuNegative({"Microsoft Hv"}) +
             wmiProbe("VM_WMI_HYPERV", {"s_vm_wmi_hyperv_detection - HyperV detected"}, true) +
             text("MICROSOFT") + text("HYPERV") + guestIds(UUID)},
        {"Hyper-V host: physical, and the hypervisor check rejects the signature", hypervHost,
         CMN_VM_FAMILY_PHYSICAL, NO_ATTRIBUTES,
         noCloud() + CPUID_HYPERV + Trace{"Hyper-V detected"} + xenNegative({"Microsoft Hv"}) +
             qemuNegative({"Microsoft Hv"}) +
             wmiProbe("VM_WMI_HYPERV", {"s_vm_wmi_hyperv_detection - HyperV not detected"}, false) +
             Trace{"Correction - WMI indicates Physical machine"}},
        {"Hyper-V signature on a XEN host: corrected to XEN",
         [](Machine &m) {
             hypervSignature(m);
             // A second signature further along; the XEN scan finds it and corrects the Hyper-V
             // verdict.
             m.cpu.signature(0x40000200, "XenVMMXenVMM", 0x40000205);
         },
         CMN_VM_FAMILY_XEN, guest("XEN", "XEN"),
         noCloud() + CPUID_HYPERV + Trace{"Hyper-V detected"} +
             scan("XEN", {"Microsoft Hv", "XenVMMXenVMM"}, "Xen detected using cpuid mechanism") +
             Trace{"XEN-specific CPUID Detection positive result", "Correction - XEN detected"} +
             text("XEN") + text("XEN") + guestIds(UUID)},
        {"Hyper-V signature on a KVM host: corrected to QEMU",
         [](Machine &m) {
             hypervSignature(m);
             // The XEN scan passes over this signature, and the QEMU scan then finds it and
             // corrects the verdict to QEMU.
             m.cpu.signature(0x40000200, "KVMKVMKVM", 0x40000201);
         },
         CMN_VM_FAMILY_QEMU, guest("QEMU", "QEMU"),
         noCloud() + CPUID_HYPERV + Trace{"Hyper-V detected"} +
             xenNegative({"Microsoft Hv", "KVMKVMKVM"}) +
             scan("QEMU", {"Microsoft Hv", "KVMKVMKVM"}, "QEMU detected using cpuid mechanism") +
             Trace{"QEMU Detection positive result",
                   "Correction - CPUID data block search indicates QEMU detected",
                   "Populating QEMU VM Attributes"} +
             text("QEMU") + text("QEMU") + guestIds(UUID)},
        {"physical machine: a short signature and no hypervisor bit",
         [](Machine &m) { m.cpu.signature(0x40000000, "ab", 0); }, CMN_VM_FAMILY_PHYSICAL,
         NO_ATTRIBUTES, noCloud() + CPUID_NO_HYPERVISOR + probesPhysical({})},
        {"physical verdict with a non-Hv signature: the hypervisor check makes it unknown",
         [](Machine &m) { m.cpu.signature(0x40000000, "bhyve bhyve ", 0x40000001); },
         CMN_VM_FAMILY_UNKNOWN, UNKNOWN_VM,
         noCloud() + cpuidNonHv("bhyve bhyve ") + probesPhysical({"bhyve bhyve "}) +
             Trace{"Hypervisor detected"} + text("UNKNOWNVM") + text("UNKNOWNVM")},
        {"unknown hypervisor that WMI does not name: physical, then unknown again",
         unknownHypervisor, CMN_VM_FAMILY_UNKNOWN, UNKNOWN_VM,
         noCloud() + CPUID_UNKNOWN + Trace{"Unknown hypervisor detected"} + probesPhysical({}) +
             Trace{"Hypervisor detected"} + text("UNKNOWNVM") + text("UNKNOWNVM")},
        {"unknown hypervisor that WMI reports present",
         [](Machine &m) {
             unknownHypervisor(m);
             // The last WMI probe reports a hypervisor present, so the unknown verdict stands
             // without first passing through a physical one.
             m.wmi.add("Win32_ComputerSystem", {{"HypervisorPresent", "true"}});
         },
         CMN_VM_FAMILY_UNKNOWN, UNKNOWN_VM,
         noCloud() + CPUID_UNKNOWN + Trace{"Unknown hypervisor detected"} + xenNegative({}) +
             wmiProbesFindNothing() +
             wmiProbe("VM_FAMILY_UNKNOWN",
                      {"s_vm_wmi_HypervisorPresent_detection - HypervisorPresent detected"}, true) +
             Trace{"Unknown hypervisor detected"} + text("UNKNOWNVM") + text("UNKNOWNVM")},
    };
}

TEST_F(VmDetectTest, EachMachineGetsItsFamilyAttributesAndTrace)
{
    for (const Scenario &s : scenarios()) {
        SCOPED_TRACE(s.name);
        // Needed on each pass: the previous scenario's result is cached, and a call without
        // CMN_VM_DETECT_AGAIN would return it.
        forget();
        // Declared inside the loop, so each scenario's fakes start empty and are reinstalled over
        // the previous ones.
        Machine machine;
        s.build(machine);
        CollectSink sink;
        EXPECT_EQ(0, CmnVmGetAttributes(&record, 0, sink.get()));
        EXPECT_EQ(s.family, record.family);
        EXPECT_EQ(s.attributes, attributesOf(record));
        EXPECT_EQ(s.trace, traces(sink));
        // The returned record must pass the same verification as a sealed cache entry.
        EXPECT_EQ(0, s_vmAttrVerify(&record, NULL));
        // Every WMI object the mechanisms created has been released by the time the call returns.
        EXPECT_EQ(0, machine.wmi.live());
    }
}

TEST_F(VmDetectTest, CloudInstanceIsDecidedByTheCloudAlone)
{
    // Six characters, so the last reply body traced is 6 bytes.
    const std::string item = "i-0abc";
    fakehttp::Server server(ec2Service(item));
    pointMetadataAt(server);
    Machine machine;
    // A Hyper-V signature is present, yet it must never be read: once the cloud is confirmed, no
    // CPUID or WMI mechanism runs.
    hypervSignature(machine);

    CollectSink sink;
    ASSERT_EQ(0, CmnVmGetAttributes(&record, 0, sink.get()));
    EXPECT_EQ(CMN_VM_FAMILY_AMAZON, record.family);
    EXPECT_EQ(ec2Instance(item), attributesOf(record));
    EXPECT_TRUE(machine.cpu.leaves.empty()) << "no CPUID mechanism runs";
    EXPECT_EQ(0, machine.wmi.creates) << "no WMI mechanism runs";

    // One successful connection before each group of requests; "Connected" replaces the failure
    // line that noCloud expects.
    const Trace connected = {
        "Metadata host 127.0.0.1",
        "Connecting to 127.0.0.1 port " + std::to_string(fakehttp::endpointPort),
        "Waiting for the connection, ms 100", "Connected to the metadata endpoint"};
    // One HTTP exchange on the open connection; bodyBytes is the length of the fake's reply body.
    auto answered = [](size_t bodyBytes) {
        return Trace{"Metadata host 127.0.0.1",
                     "Sending the request, try 1",
                     "Reading the reply header",
                     "Status line received",
                     "Status line: HTTP/1.1 200 OK\r\n",
                     "Reading the reply body",
                     "Reply body bytes " + std::to_string(bodyBytes)};
    };
    // The first connection only checks reachability. The provider probe then sends a token request
    // and the root request on one connection (5 and 7 bytes), and the EC2 mechanism sends a token
    // and the instance id on another.
    const Trace expected =
        Trace{"Looking for a cloud platform"} + connected +
        Trace{"Asking the metadata endpoint for its provider"} + connected + answered(5) +
        answered(7) +
        Trace{"Provider: Amazon EC2", "Provider probe done", "Running Amazon EC2 Mechanism"} +
        connected + answered(5) + answered(item.size()) +
        Trace{"Amazon EC2 Mechanism positive result", "Cloud platform confirmed, family 6"} +
        text("AMAZON") + text("EC2") + text("2") + text(item) + text("") + Trace{"Cloud detected"};
    EXPECT_EQ(expected, traces(sink));
}

/* ---- Population -------------------------------------------------------------------------- */

TEST_F(VmDetectTest, ReDetectionKeepsTheFamilyFoundBeforeAndPopulatesIt)
{
    /* A processor without a hypervisor gives no new answer: each family found before stands
       and is populated again from its row, which replaces every attribute it held. */
    const Attributes SEEDED(CMN_VM_ATTR_COUNT, {0, "stale"});
    // One cached family: the VMware product the port reports, and what re-populating that family
    // produces.
    struct Row {
        const char *name;
        int32_t family;
        int vmwareProduct; /* -1: no VMware port */
        Attributes attributes;
        Trace population;
    } rows[] = {
        {"VMware desktop", CMN_VM_FAMILY_VMWARE, 4, guest("VMWARE", "DESKTOP"),
         Trace{"Populating VMWARE Attributes...."} + text("VMWARE") + text("DESKTOP") +
             guestIds(UUID) + Trace{"Attribute Population Done"}},
        {"VMware server", CMN_VM_FAMILY_VMWARE, 2, guest("VMWARE", "SERVER"),
         Trace{"Populating VMWARE Attributes...."} + text("VMWARE") + text("SERVER") +
             guestIds(UUID) + Trace{"Attribute Population Done"}},
        {"VMware without its port", CMN_VM_FAMILY_VMWARE, -1, guest("VMWARE", "VMWARE"),
         Trace{"Populating VMWARE Attributes...."} + text("VMWARE") + text("VMWARE") +
             guestIds(UUID) + Trace{"Attribute Population Done"}},
        {"Hyper-V", CMN_VM_FAMILY_HYPERV, -1, guest("MICROSOFT", "HYPERV"),
         text("MICROSOFT") + text("HYPERV") + guestIds(UUID)},
        {"VirtualPC", CMN_VM_FAMILY_VIRTUALPC, -1, guest("MICROSOFT", "VIRTUALPC"),
         text("MICROSOFT") + text("VIRTUALPC") + guestIds(UUID)},
        {"XEN", CMN_VM_FAMILY_XEN, -1, guest("XEN", "XEN"),
         text("XEN") + text("XEN") + guestIds(UUID)},
        {"VirtualBox", CMN_VM_FAMILY_VIRTUALBOX, -1, guest("VIRTUALBOX", "VIRTUALBOX"),
         text("VIRTUALBOX") + text("VIRTUALBOX") + guestIds(UUID)},
        {"QEMU", CMN_VM_FAMILY_QEMU, -1, guest("QEMU", "QEMU"),
         Trace{"Populating QEMU VM Attributes"} + text("QEMU") + text("QEMU") + guestIds(UUID)},
        {"Parallels", CMN_VM_FAMILY_PARALLELS, -1, guest("PARALLELS", "PARALLELS"),
         Trace{"Populating PARALLELS VM Attributes"} + text("PARALLELS") + text("PARALLELS") +
             guestIds(UUID)},
        {"Everrun: the family name after the product", CMN_VM_FAMILY_EVERRUN, -1,
         guest("STRATUS", "EVERRUN"), text("EVERRUN") + text("STRATUS") + guestIds(UUID)},
        {"Nutanix", CMN_VM_FAMILY_NUTANIX, -1, guest("NUTANIX", "NUTANIX"),
         text("NUTANIX") + text("NUTANIX") + guestIds(UUID)},
        /* A family that has no population of its own keeps what it held. */
        {"EC2 not confirmed again", CMN_VM_FAMILY_AMAZON, -1, SEEDED, {}},
        {"GoogleCompute not confirmed again", CMN_VM_FAMILY_GOOGLE, -1, SEEDED, {}},
        {"Azure not confirmed again", CMN_VM_FAMILY_AZURE, -1, SEEDED, {}},
        {"a code without a row", 77, -1, SEEDED, {}},
    };
    // The trace holds no WMI probe lines: with a family already cached and no hypervisor shown,
    // the detection goes straight from the CPUID result to populating the cached family.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Machine machine;
        if (row.vmwareProduct >= 0)
            machine.cpu.vmwarePort((uint32_t)row.vmwareProduct);
        machine.wmi.add("Win32_ComputerSystemProduct", {{"UUID", UUID}});
        // Each seed replaces the previous row's cached record, so no forget() is needed between
        // rows.
        seedCache(row.family);
        CollectSink sink;
        // Without CMN_VM_DETECT_AGAIN, the seeded record would be returned as it stands and
        // nothing would be populated.
        EXPECT_EQ(0, CmnVmGetAttributes(&record, CMN_VM_DETECT_AGAIN, sink.get()));
        EXPECT_EQ(row.family, record.family);
        EXPECT_EQ(row.attributes, attributesOf(record));
        EXPECT_EQ(noCloud() + CPUID_NO_HYPERVISOR + row.population, traces(sink));
    }
}

TEST_F(VmDetectTest, CloudFoundBeforeStaysWholeWhenItsServiceIsGone)
{
    /* The metadata service answered once and is gone now (restarted, or behind a firewall
       rule); nothing else tells another family, so the cloud stands with all its texts. */
    const std::string item = "i-0abc";
    // Built outside the inner scope so that both calls see the same processor, one with no
    // hypervisor.
    Machine machine;
    {
        fakehttp::Server server(ec2Service(item));
        pointMetadataAt(server);
        // A NULL sink: this first detection only prepares the cache, and its trace is not checked.
        ASSERT_EQ(0, CmnVmGetAttributes(&record, 0, NULL));
        ASSERT_EQ(ec2Instance(item), attributesOf(record));
    }
    // The server ended with its scope; from here on the endpoint refuses, as in noCloud.
    closedendpoint::pointMetadataAtClosedPort();

    CollectSink sink;
    EXPECT_EQ(0, CmnVmGetAttributes(&record, CMN_VM_DETECT_AGAIN, sink.get()));
    EXPECT_EQ(CMN_VM_FAMILY_AMAZON, record.family);
    EXPECT_EQ(ec2Instance(item), attributesOf(record));
    EXPECT_EQ(noCloud() + CPUID_NO_HYPERVISOR, traces(sink));
    // A cloud that no longer answers is not an error: no code is reported.
    EXPECT_TRUE(sink.codes().empty());
}

TEST_F(VmDetectTest, FamilyThatChangesTakesItsAttributesAlong)
{
    /* A platform found before, then a Hyper-V host: a physical verdict fills nothing, and
       nothing of the earlier platform's texts stays. */
    struct Case {
        const char *name;
        std::function<void(CmnVmAttr *)> earlier;
    } cases[] = {
        {"VMware guest",
         [](CmnVmAttr *record) {
             // Local to the lambda, so these fakes exist only for the earlier detection; the loop
             // builds a new Machine afterwards.
             Machine m;
             vmwareGuest(m);
             ASSERT_EQ(0, CmnVmGetAttributes(record, 0, NULL));
             ASSERT_EQ(guest("VMWARE", "DESKTOP"), attributesOf(*record));
         }},
        {"EC2 instance",
         [](CmnVmAttr *record) {
             Machine m;
             fakehttp::Server server(ec2Service("i-0abc"));
             pointMetadataAt(server);
             ASSERT_EQ(0, CmnVmGetAttributes(record, 0, NULL));
             ASSERT_EQ(ec2Instance("i-0abc"), attributesOf(*record));
         }},
        {"a cloud's record left in the cache",
         [](CmnVmAttr *) { seedCache(CMN_VM_FAMILY_AMAZON); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        c.earlier(&record);
        // The EC2 case left the endpoint pointing at a server that no longer exists.
        closedendpoint::pointMetadataAtClosedPort();
        Machine machine;
        hypervHost(machine);
        // The record still holds the earlier platform's texts, and the physical verdict must clear
        // every one of them.
        EXPECT_EQ(0, CmnVmGetAttributes(&record, CMN_VM_DETECT_AGAIN, NULL));
        EXPECT_EQ(CMN_VM_FAMILY_PHYSICAL, record.family);
        EXPECT_EQ(NO_ATTRIBUTES, attributesOf(record));
    }
}

/* ---- The cache --------------------------------------------------------------------------- */

TEST_F(VmDetectTest, OnlyTheFirstCallOrADetectAgainRunsTheMechanisms)
{
    Machine machine;
    machine.cpu.signature(0x40000000, "VMwareVMware", 0x40000010);
    machine.wmi.add("Win32_BIOS", {{"SerialNumber", "VMware-1"}});
    // Counting starts before the first call, so the baseline includes the cloud step's connection
    // attempts.
    countSockets();

    ASSERT_EQ(0, CmnVmGetAttributes(&record, 0, NULL));
    EXPECT_EQ(CMN_VM_FAMILY_VMWARE, record.family);
    const size_t leaves = machine.cpu.leaves.size();
    const int creates = machine.wmi.creates;
    const int sockets = fakehttp::socketsMade;
    EXPECT_GT(leaves, 0u);
    EXPECT_GT(creates, 0);
    // One socket per connection attempt, as in noCloud.
    EXPECT_EQ(4, sockets) << "the four connection attempts of the cloud detection";

    CollectSink sink;
    CmnVmAttr again;
    CmnVmAttrInit(&again);
    // A fresh record served from the cache: nothing may be asked of the processor, WMI or the
    // network, and nothing is traced.
    ASSERT_EQ(0, CmnVmGetAttributes(&again, 0, sink.get()));
    EXPECT_EQ(leaves, machine.cpu.leaves.size());
    EXPECT_EQ(creates, machine.wmi.creates);
    EXPECT_EQ(sockets, fakehttp::socketsMade);
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_TRUE(sink.codes().empty());
    EXPECT_EQ(record.family, again.family);
    EXPECT_EQ(attributesOf(record), attributesOf(again));
    // The copy carries the cached checksum unchanged.
    EXPECT_EQ(record.checksum, again.checksum);
    // Distinct text pointers, so freeing one record cannot leave the other pointing at freed text.
    EXPECT_NE(record.attributes[0].text, again.attributes[0].text) << "each copy owns its texts";

    ASSERT_EQ(0, CmnVmGetAttributes(&again, CMN_VM_DETECT_AGAIN, NULL));
    EXPECT_GT(machine.cpu.leaves.size(), leaves);
    EXPECT_GT(machine.wmi.creates, creates);
    // A re-detection repeats the four failed attempts, giving eight sockets in all.
    EXPECT_EQ(2 * sockets, fakehttp::socketsMade);
    CmnVmAttrFree(&again);
}

TEST_F(VmDetectTest, NullRecordIsRefusedWithoutDetecting)
{
    Machine machine;
    countSockets();
    CollectSink sink;
    // Refused before any mechanism runs, with a single CMN_ERR_BAD_ARGUMENT reported.
    EXPECT_EQ(1, s_vmGetAttributes(NULL, 1, sink.get()));
    EXPECT_EQ((std::vector<uint32_t>{CMN_ERR_BAD_ARGUMENT}), sink.codes());
    EXPECT_TRUE(machine.cpu.leaves.empty());
    EXPECT_EQ(0, fakehttp::socketsMade);
    // Storing a NULL record is refused as well.
    EXPECT_EQ(1, s_vmCacheStore(NULL, sink.get()));
}

TEST_F(VmDetectTest, PublishedFamilyOfEachCachedAnswer)
{
    struct Case {
        const char *name;
        int32_t seeded;
        int32_t status;
        void (*build)(Machine &);
        // What GetAttributes returns afterwards, which can differ from what GetFamily publishes.
        int32_t cached;    /* the cached family after the call */
        int32_t published; /* CmnVmGetFamily */
    } cases[] = {
        {"VirtualPC is not published", CMN_VM_FAMILY_VIRTUALPC, 0, [](Machine &) {},
         CMN_VM_FAMILY_VIRTUALPC, CMN_VM_FAMILY_PHYSICAL},
        {"an unknown hypervisor is not published", CMN_VM_FAMILY_NONE, 0, unknownHypervisor,
         CMN_VM_FAMILY_UNKNOWN, CMN_VM_FAMILY_PHYSICAL},
        {"an unknown code is not published", 77, 0, [](Machine &) {}, 77, CMN_VM_FAMILY_PHYSICAL},
        {"Parallels is", CMN_VM_FAMILY_PARALLELS, 0, [](Machine &) {}, CMN_VM_FAMILY_PARALLELS,
         CMN_VM_FAMILY_PARALLELS},
        {"a physical machine", CMN_VM_FAMILY_NONE, 0, [](Machine &) {}, CMN_VM_FAMILY_PHYSICAL,
         CMN_VM_FAMILY_PHYSICAL},
        {"a record that must not be used: the detection failed", CMN_VM_FAMILY_PARALLELS, 3,
         [](Machine &) {}, CMN_VM_FAMILY_PARALLELS, CMN_VM_FAMILY_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        c.build(machine);
        // Each case's seed replaces the previous one, without a forget() in between.
        seedCache(c.seeded, c.status);
        // Called before GetAttributes, so the published family comes from whatever the cache holds
        // at that moment.
        EXPECT_EQ(c.published, CmnVmGetFamily(NULL));
        EXPECT_EQ(c.status != 0 ? 1 : 0, CmnVmGetAttributes(&record, 0, NULL));
        EXPECT_EQ(c.cached, record.family);
    }
}

TEST_F(VmDetectTest, CallAfterTheExitHandlerMakesANewLock)
{
    Machine machine;
    ASSERT_EQ(0, CmnVmGetAttributes(&record, 0, NULL));
    // Releases the cached result and its lock, as the exit handler does; the next call has to
    // create both again.
    s_vmCacheCleanup();
    const size_t leaves = machine.cpu.leaves.size();

    CollectSink sink;
    EXPECT_EQ(0, CmnVmGetAttributes(&record, 0, sink.get()));
    EXPECT_TRUE(sink.codes().empty()) << "no destroyed lock is used";
    EXPECT_GT(machine.cpu.leaves.size(), leaves) << "the released result is detected again";
    // A Machine with nothing configured gives a physical verdict.
    EXPECT_EQ(CMN_VM_FAMILY_PHYSICAL, record.family);
}

/* ---- The hypervisor check ---------------------------------------------------------------- */

TEST_F(VmDetectTest, HypervisorCheckBelievesAHyperVSignatureOnlyOnAVirtualBaseBoard)
{
    struct Case {
        const char *name;
        void (*build)(Machine &);
        int32_t result;
        bool rejected;
    } cases[] = {
        {"no hypervisor", [](Machine &) {}, 0, false},
        {"a non-Hv signature", [](Machine &m) { m.cpu.signature(0x40000000, "bhyve bhyve ", 0); },
         -1, false},
        {"Hyper-V guest",
         [](Machine &m) {
             hypervSignature(m);
             m.wmi.add("Win32_BaseBoard", {{"Product", "Virtual Machine"}});
         },
         -1, false},
        {"Hyper-V host",
         [](Machine &m) {
             hypervSignature(m);
             // A trailing space is enough to reject the signature, so the comparison is exact.
             m.wmi.add("Win32_BaseBoard", {{"Product", "Virtual Machine "}});
         },
         0, true},
        {"Hyper-V signature, base board unreadable", hypervSignature, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        c.build(machine);
        CollectSink sink;
        EXPECT_EQ(c.result, s_vmHypervisorCheck(sink.get()));
        Trace lines = sink.messages();
        // The rejection must be the check's last line, not merely some line in the middle of the
        // trace.
        EXPECT_EQ(c.rejected, !lines.empty() && lines.back() == "CPUID Hyper-V Signature rejected");
        // With a NULL sink the check gives the same result, so logging does not decide it.
        EXPECT_EQ(c.result, s_vmHypervisorCheck(NULL));
    }
}

/* ---- This machine ------------------------------------------------------------------------ */

TEST(VmThisMachineTest, DetectsOnceAndAgreesWithTheProcessor)
{
    /* No metadata service: the endpoint is the closed local port every test program starts
       with, and the back-off sleeps are real. */
    uint32_t features = 0;
    // A plain TEST, with no fixture: the real processor, a real detection, and real back-off
    // sleeps against the closed port.
    s_vmCpuidLeaf(1, NULL, NULL, &features, NULL);
    // FakeCpu::HYPERVISOR_BIT is used only as the mask for leaf 1's feature bits.
    const bool hypervisorBit = (features & FakeCpu::HYPERVISOR_BIT) != 0;
    const std::string signature = cpuidSignatureAt(0x40000000);

    CmnVmAttr record;
    CmnVmAttrInit(&record);
    auto start = std::chrono::steady_clock::now();
    // Timed because the four real back-off waits make this the slow test; the time is only
    // printed.
    ASSERT_EQ(0, CmnVmGetAttributes(&record, 0, NULL));
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    const int32_t family = record.family;
    printf("This machine: hypervisor bit %s, signature \"%s\", family %d; the detection took "
           "%lld ms\n",
           hypervisorBit ? "set" : "clear", signature.c_str(), (int)family,
           (long long)elapsed.count());

    /* Nothing here answers for a cloud, and a Hyper-V answer needs the processor's word. */
    for (int32_t never :
         {CMN_VM_FAMILY_NONE, CMN_VM_FAMILY_AMAZON, CMN_VM_FAMILY_GOOGLE, CMN_VM_FAMILY_AZURE})
        EXPECT_NE(never, family);
    // The same rule as the bhyve scenario: a non-Hv signature with the bit set never ends
    // physical.
    if (hypervisorBit && signature != "Microsoft Hv") {
        EXPECT_NE(CMN_VM_FAMILY_PHYSICAL, family) << "a hypervisor shows: this machine is a VM";
    }
    // Without the bit and with a signature under three characters, the CPUID path has nothing to
    // call Hyper-V.
    if (!hypervisorBit && signature.size() < 3) {
        EXPECT_NE(CMN_VM_FAMILY_HYPERV, family) << "no hypervisor shows";
    }
    // GetFamily publishes the cached family after normalisation, which can map some families to
    // PHYSICAL.
    EXPECT_EQ(s_vmFamilyNormalize(family), CmnVmGetFamily(NULL));

    /* The answer is cached: a second call without a re-detection runs no mechanism, so it
       traces nothing and opens no connection. */
    fakehttp::socketsMade = 0;
    // Installed only after the first detection, so only the second call's sockets are counted.
    ASSERT_EQ(0, CmnNetSetSystemCall("socket", (CmnSysCallFn)fakehttp::countingSocket));
    CollectSink sink;
    CmnVmAttr again;
    CmnVmAttrInit(&again);
    ASSERT_EQ(0, CmnVmGetAttributes(&again, 0, sink.get()));
    // Cleared straight after the call, so the real socket call is back in place for whatever runs
    // next.
    CmnNetSetSystemCall(NULL, NULL);
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_EQ(0, fakehttp::socketsMade);
    EXPECT_EQ(family, again.family);
    EXPECT_EQ(attributesOf(record), attributesOf(again));
    CmnVmAttrFree(&again);
    CmnVmAttrFree(&record);
}

} /* namespace */
