/* The WMI probes, the SMBIOS UUID and the VM generation id: what WMI and the generation
   counter device say about the platform under the process. Each probe only reads and
   classifies; combining their answers is the detection order's business. */
#include <inttypes.h>
#include <stdio.h>

#include "platform/vm/cmn_vm_int.h"

/* ---- Machine interfaces ---------------------------------------------------------------- */

static CmnSysCall s_syscalls[] = {
    CMN_SYSCALL_ROW(CreateFileA),
#define osCreateFileA CMN_OS(s_syscalls, 0, CreateFileA)
    CMN_SYSCALL_ROW(DeviceIoControl),
#define osDeviceIoControl CMN_OS(s_syscalls, 1, DeviceIoControl)
    CMN_SYSCALL_ROW(CloseHandle),
#define osCloseHandle CMN_OS(s_syscalls, 2, CloseHandle)
    CMN_SYSCALL_ROW(LoadLibraryA),
#define osLoadLibraryA CMN_OS(s_syscalls, 3, LoadLibraryA)
    CMN_SYSCALL_ROW(GetProcAddress),
#define osGetProcAddress CMN_OS(s_syscalls, 4, GetProcAddress)
    CMN_SYSCALL_ROW(FreeLibrary),
#define osFreeLibrary CMN_OS(s_syscalls, 5, FreeLibrary)
};

static CmnSysCall s_collaborators[] = {
    CMN_SYSCALL_ROW(CmnWmiCreate),
#define osCmnWmiCreate CMN_OS(s_collaborators, 0, CmnWmiCreate)
    CMN_SYSCALL_ROW(CmnWmiDestroy),
#define osCmnWmiDestroy CMN_OS(s_collaborators, 1, CmnWmiDestroy)
};

CMN_SYSCALL_SETTER(CmnVmWmiSetSystemCall, s_syscalls)
CMN_SYSCALL_SETTER(CmnVmSetCollaborator, s_collaborators)

/* ---- WMI ------------------------------------------------------------------------------- */

static const size_t WMI_QUERY_SIZE = 260;
static const char SELECT_ALL_FROM[] = "SELECT * FROM ";

static const char *s_vmShown(const char *text)
{
    return text != NULL ? text : "<NULL>";
}

static int32_t s_vmWmiQuery(CmnWmi *wmi, const char *query, CmnErrSink *sink)
{
    if (CmnWmiExecQuery(wmi, query, sink) == 0)
        return 0;
    VM_TRACE(sink, "Error: Cmn Wmi query failed");
    return -1;
}

/* A WMI object with the query run, or null once the failure is traced. */
static CmnWmi *s_vmWmiOpen(const char *query, CmnErrSink *sink)
{
    CmnWmi *wmi = osCmnWmiCreate(sink);
    if (wmi == NULL) {
        VM_TRACE(sink, "Failed to create WMI object");
        return NULL;
    }
    if (s_vmWmiQuery(wmi, query, sink) != 0) {
        osCmnWmiDestroy(wmi);
        return NULL;
    }
    return wmi;
}

int32_t s_vmWmiQueryProperty(const char *property, const char *className, char **out,
                             CmnErrSink *sink)
{
    if (out == NULL)
        return -1;
    /* Whatever out held stays the caller's: only texts read here are freed here. */
    *out = NULL;
    if (className == NULL)
        return -1;
    char query[WMI_QUERY_SIZE];
    int length = snprintf(query, sizeof query, "%s%s", SELECT_ALL_FROM, className);
    if (length < 0 || (size_t)length >= sizeof query)
        return -1;
    CmnWmi *wmi = s_vmWmiOpen(query, sink);
    if (wmi == NULL)
        return -1;
    int32_t result = -1;
    while (result != 0 && CmnWmiNext(wmi, sink) == 1) {
        char *text = NULL;
        if (CmnWmiGetString(wmi, property, &text) == 0 && text != NULL) {
            *out = text;
            result = 0;
        } else {
            CmnFree(text);
        }
    }
    osCmnWmiDestroy(wmi);
    return result;
}

typedef enum VmMatchRule { VM_MATCH_EQUALS, VM_MATCH_CONTAINS, VM_MATCH_PREFIX } VmMatchRule;

/* One fingerprint: a property of a result object and what its text must be. */
typedef struct VmWmiMatch {
    const char *property;
    VmMatchRule rule;
    const char *needle;
} VmWmiMatch;

/* One query and the fingerprints tried on each of its objects, in order. */
typedef struct VmWmiScan {
    const char *query;
    const VmWmiMatch *matches;
    size_t count;
} VmWmiScan;

#define VM_SCAN(query, matches)                                                                    \
    {                                                                                              \
        (query), (matches), sizeof(matches) / sizeof((matches)[0])                                 \
    }

static int s_vmTextMatches(const char *text, VmMatchRule rule, const char *needle, CmnErrSink *sink)
{
    switch (rule) {
    case VM_MATCH_EQUALS: return CmnStrCmp(text, needle, sink) == 0;
    case VM_MATCH_CONTAINS: return CmnStrStr(text, needle, sink) != NULL;
    case VM_MATCH_PREFIX: return CmnStrNCmp(text, needle, CmnStrLen(needle, sink), sink) == 0;
    }
    return 0;
}

/* 0 when an object of the scan's query matches one of its fingerprints; an unreadable
   property is no match for that object. */
static int32_t s_vmWmiScan(CmnWmi *wmi, const VmWmiScan *scan, CmnErrSink *sink)
{
    if (s_vmWmiQuery(wmi, scan->query, sink) != 0)
        return 1;
    while (CmnWmiNext(wmi, sink) == 1) {
        for (size_t i = 0; i < scan->count; i++) {
            const VmWmiMatch *match = &scan->matches[i];
            char *text = NULL;
            int matched = CmnWmiGetString(wmi, match->property, &text) == 0 && text != NULL &&
                          s_vmTextMatches(text, match->rule, match->needle, sink);
            CmnFree(text);
            if (matched)
                return 0;
        }
    }
    return 1;
}

/* Runs the scans in order on one WMI object until one is positive. */
static int32_t s_vmWmiScans(const VmWmiScan *scans, size_t count, CmnErrSink *sink)
{
    CmnWmi *wmi = osCmnWmiCreate(sink);
    if (wmi == NULL) {
        VM_TRACE(sink, "Failed to create WMI object");
        return 1;
    }
    int32_t result = 1;
    for (size_t i = 0; i < count && result != 0; i++)
        result = s_vmWmiScan(wmi, &scans[i], sink);
    osCmnWmiDestroy(wmi);
    return result;
}

static const char VMWARE_MARK[] = "VMware";

static int32_t s_vmwareVerdict(const char *text, CmnErrSink *sink)
{
    VM_TRACE(sink, s_vmShown(text));
    if (text != NULL && CmnStrStr(text, VMWARE_MARK, sink) != NULL) {
        VM_TRACE(sink, "s_vm_wmi_VMware_detection - VMware detected");
        return 0;
    }
    VM_TRACE(sink, "s_vm_wmi_VMware_detection - VMware not detected");
    return 1;
}

/* The BIOS steps of the VMware probe, in order. */
static const struct {
    const char *property;
    const char *inspecting;
    const char *unreadable;
} s_vmwareBiosSteps[] = {
    {"SerialNumber", "Inspecting serial number...",
     "s_vm_wmi_VMware_detection - Failed to access serial number"},
    {"Manufacturer", "Inspecting manufacturer string...",
     "s_vm_wmi_VMware_detection - Failed to access Manufacturer string"},
};

int32_t s_vm_wmi_VMware_detection(CmnErrSink *sink)
{
    for (size_t i = 0; i < sizeof s_vmwareBiosSteps / sizeof s_vmwareBiosSteps[0]; i++) {
        char *text = NULL;
        if (s_vmWmiQueryProperty(s_vmwareBiosSteps[i].property, "Win32_BIOS", &text, sink) != 0) {
            VM_TRACE(sink, s_vmwareBiosSteps[i].unreadable);
            continue;
        }
        VM_TRACE(sink, s_vmwareBiosSteps[i].inspecting);
        int32_t result = s_vmwareVerdict(text, sink);
        CmnFree(text);
        if (result == 0)
            return 0;
    }
    return s_vm_wmi_VMware_disk_detection(sink);
}

int32_t s_vm_wmi_VMware_disk_detection(CmnErrSink *sink)
{
    CmnWmi *wmi = s_vmWmiOpen("SELECT * FROM Win32_DiskDrive", sink);
    if (wmi == NULL)
        return 1;
    int32_t result = 1;
    while (result != 0 && CmnWmiNext(wmi, sink) == 1) {
        char *model = NULL;
        if (CmnWmiGetString(wmi, "Model", &model) == 0 && model != NULL) {
            VM_TRACE(sink, "Inspecting disk drive model...");
            result = s_vmwareVerdict(model, sink);
        }
        CmnFree(model);
    }
    osCmnWmiDestroy(wmi);
    return result;
}

static const char VIRTUAL_MACHINE_BOARD[] = "Virtual Machine";

int32_t s_vmBaseBoardIsVirtualMachine(CmnErrSink *sink)
{
    char *product = NULL;
    if (s_vmWmiQueryProperty("Product", "Win32_BaseBoard", &product, sink) != 0)
        return -1;
    int32_t result = CmnStrCmp(product, VIRTUAL_MACHINE_BOARD, sink) == 0 ? 1 : 0;
    CmnFree(product);
    return result;
}

int32_t s_vm_wmi_hyperv_detection(CmnErrSink *sink)
{
    if (s_vmBaseBoardIsVirtualMachine(sink) > 0) {
        VM_TRACE(sink, "s_vm_wmi_hyperv_detection - HyperV detected");
        return 0;
    }
    VM_TRACE(sink, "s_vm_wmi_hyperv_detection - HyperV not detected");
    return 1;
}

static const VmWmiMatch s_virtualBoxBios[] = {
    {"Manufacturer", VM_MATCH_EQUALS, "innotek GmbH"},
    {"SMBIOSBIOSVersion", VM_MATCH_EQUALS, "VirtualBox"},
};

int32_t s_vm_wmi_VirtualBox_detection(CmnErrSink *sink)
{
    static const VmWmiScan scans[] = {VM_SCAN("SELECT * FROM Win32_BIOS", s_virtualBoxBios)};
    return s_vmWmiScans(scans, sizeof scans / sizeof scans[0], sink);
}

static const VmWmiMatch s_qemuProcessor[] = {
    {"Name", VM_MATCH_CONTAINS, "QEMU Virtual CPU"},
};

static const VmWmiMatch s_qemuDisk[] = {
    {"Caption", VM_MATCH_CONTAINS, "QEMU"},
    {"Model", VM_MATCH_CONTAINS, "QEMU"},
};

int32_t s_vm_wmi_Qemu_detection(CmnErrSink *sink)
{
    static const VmWmiScan scans[] = {
        VM_SCAN("SELECT Name FROM Win32_PROCESSOR", s_qemuProcessor),
        VM_SCAN("SELECT * FROM Win32_DiskDrive", s_qemuDisk),
    };
    return s_vmWmiScans(scans, sizeof scans / sizeof scans[0], sink);
}

int32_t s_vm_wmi_Parallels_detection(CmnErrSink *sink)
{
    char *manufacturer = NULL;
    if (s_vmWmiQueryProperty("Manufacturer", "Win32_ComputerSystem", &manufacturer, sink) != 0)
        return 1;
    int32_t result = CmnStrStr(manufacturer, "Parallels", sink) != NULL ? 0 : 1;
    CmnFree(manufacturer);
    VM_TRACE(sink, result == 0
                       ? "s_vm_wmi_Parallels_detection - Parallels detected via Manufacturer"
                       : "s_vm_wmi_Parallels_detection - Parallels not detected via Manufacturer");
    return result;
}

/* Everrun serial numbers begin with "e" and then "E", exactly in that case. */
static const VmWmiMatch s_everrunBios[] = {
    {"SerialNumber", VM_MATCH_PREFIX, "eE"},
};

int32_t s_vm_wmi_Everrun_detection(CmnErrSink *sink)
{
    static const VmWmiScan scans[] = {VM_SCAN("SELECT * FROM Win32_BIOS", s_everrunBios)};
    return s_vmWmiScans(scans, sizeof scans / sizeof scans[0], sink);
}

/* The computer-system product's fingerprints, tried in order; a miss traces its label. */
static const struct {
    const char *property;
    const char *wanted;
} s_nutanixProduct[] = {
    {"Vendor", "Nutanix"},
    {"Name", "AHV"},
};

int32_t s_vm_wmi_Nutanix_detection(CmnErrSink *sink)
{
    for (size_t i = 0; i < sizeof s_nutanixProduct / sizeof s_nutanixProduct[0]; i++) {
        char *text = NULL;
        int positive = s_vmWmiQueryProperty(s_nutanixProduct[i].property,
                                            "Win32_ComputerSystemProduct", &text, sink) == 0 &&
                       CmnStrCmp(text, s_nutanixProduct[i].wanted, sink) == 0;
        if (!positive) {
            VM_TRACE(sink, s_nutanixProduct[i].property);
            VM_TRACE(sink, s_vmShown(text));
        }
        CmnFree(text);
        if (positive) {
            VM_TRACE(sink, "s_vm_wmi_Nutanix_detection - Nutanix detected");
            return 0;
        }
    }
    return 1;
}

int32_t s_vm_wmi_HypervisorPresent_detection(CmnErrSink *sink)
{
    CmnWmi *wmi = s_vmWmiOpen("SELECT HypervisorPresent FROM Win32_ComputerSystem", sink);
    if (wmi == NULL)
        return 1;
    int32_t result = 1;
    while (result != 0 && CmnWmiNext(wmi, sink) == 1) {
        int32_t present = 0;
        if (CmnWmiGetBool(wmi, "HypervisorPresent", &present) == 0 && present != 0) {
            VM_TRACE(sink, "s_vm_wmi_HypervisorPresent_detection - HypervisorPresent detected");
            result = 0;
        }
    }
    osCmnWmiDestroy(wmi);
    return result;
}

static const struct {
    int32_t probe;
    const char *checking;
    int32_t (*run)(CmnErrSink *sink);
} s_vmWmiProbes[] = {
    {VM_WMI_VMWARE, "WMI checking for VM_WMI_VMWARE", s_vm_wmi_VMware_detection},
    {VM_WMI_HYPERV, "WMI checking for VM_WMI_HYPERV", s_vm_wmi_hyperv_detection},
    {VM_WMI_VIRTUALBOX, "WMI checking for VM_WMI_VIRTUALBOX", s_vm_wmi_VirtualBox_detection},
    {VM_WMI_QEMU, "WMI checking for VM_WMI_QEMU", s_vm_wmi_Qemu_detection},
    {VM_WMI_PARALLELS, "WMI checking for VM_WMI_PARALLELS", s_vm_wmi_Parallels_detection},
    {VM_WMI_EVERRUN, "WMI checking for VM_WMI_EVERRUN", s_vm_wmi_Everrun_detection},
    {VM_WMI_NUTANIX, "WMI checking for VM_WMI_NUTANIX", s_vm_wmi_Nutanix_detection},
    {VM_FAMILY_UNKNOWN, "WMI checking for VM_FAMILY_UNKNOWN", s_vm_wmi_HypervisorPresent_detection},
};

int32_t s_vmWmiDetection(int32_t probe, CmnErrSink *sink)
{
    VM_TRACE(sink, "WMI Vm Detection Mechanism");
    int32_t result = 1;
    for (size_t i = 0; i < sizeof s_vmWmiProbes / sizeof s_vmWmiProbes[0]; i++) {
        if (s_vmWmiProbes[i].probe == probe) {
            VM_TRACE(sink, s_vmWmiProbes[i].checking);
            result = s_vmWmiProbes[i].run(sink) == 0 ? 0 : 1;
            break;
        }
    }
    VM_TRACE(sink, result == 0 ? "WMI Vm Detection Mechanism positive result"
                               : "WMI Vm Detection Mechanism negative result");
    return result;
}

/* ---- SMBIOS UUID ----------------------------------------------------------------------- */

int32_t s_vmSmbiosUuid(char *buffer, int32_t *size, CmnErrSink *sink)
{
    CMN_TRACE(sink, CMN_MSG_LEVEL_SMBIOS, "Attempting to read SMBIOS UUID from WMI....");
    int32_t result = VM_UUID_NONE;
    CmnWmi *wmi = s_vmWmiOpen("SELECT UUID FROM Win32_ComputerSystemProduct", sink);
    while (wmi != NULL && result == VM_UUID_NONE && CmnWmiNext(wmi, sink) == 1) {
        char *uuid = NULL;
        if (CmnWmiGetString(wmi, "UUID", &uuid) == 0 && uuid != NULL) {
            int32_t needed = (int32_t)CmnStrLen(uuid, sink) + 1;
            if (buffer != NULL && size != NULL && needed <= *size) {
                CmnMemCpy(buffer, uuid, (uint64_t)needed, sink);
                result = VM_UUID_COPIED;
            } else {
                result = VM_UUID_TOO_SMALL;
            }
            if (size != NULL)
                *size = needed;
        }
        CmnFree(uuid);
    }
    if (wmi != NULL)
        osCmnWmiDestroy(wmi);
    CMN_TRACE(sink, CMN_MSG_LEVEL_SMBIOS,
              result == VM_UUID_COPIED ? "SMBIOS UUID successfully read"
                                       : "Failed to read SMBIOS UUID");
    return result;
}

/* ---- VM generation id ------------------------------------------------------------------ */

static const char GENID_DEVICE_PATH[] = "\\\\.\\VmGenerationCounter";
static const DWORD GENID_IOCTL_READ = 0x32C004;
#define GENID_COUNTER_BYTES 16
/* The shell's administrator test is exported by this ordinal only. */
static const WORD SHELL_IS_ADMIN_ORDINAL = 680;

/* Both under the VM cache lock, which the detection holds around every reader. */
static HANDLE s_genIdDevice = INVALID_HANDLE_VALUE;
static char s_genIdText[VM_GENID_TEXT_SIZE];

typedef BOOL(WINAPI *IsAdminFn)(void);

/* Non-zero when the process has administrator rights; a shell without the test says no. */
static int s_vmIsAdministrator(void)
{
    HMODULE shell = osLoadLibraryA("SHELL32.dll");
    if (shell == NULL)
        return 0;
    IsAdminFn isAdmin =
        CmnProcAs<IsAdminFn>(osGetProcAddress(shell, MAKEINTRESOURCEA(SHELL_IS_ADMIN_ORDINAL)));
    int admin = isAdmin != NULL && isAdmin() != FALSE;
    osFreeLibrary(shell);
    return admin;
}

static uint64_t s_littleEndian64(const unsigned char *bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; i--)
        value = (value << 8) | bytes[i];
    return value;
}

int32_t s_vmGenIdCounter(CmnErrSink *sink)
{
    if (s_genIdDevice == INVALID_HANDLE_VALUE) {
        VM_TRACE(sink, "Opening GenId File Path");
        VM_TRACE(sink, GENID_DEVICE_PATH);
        HANDLE device =
            osCreateFileA(GENID_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
        if (device == INVALID_HANDLE_VALUE || device == NULL) {
            VM_TRACE(sink, "Failed to open GenId file");
            return -1;
        }
        s_genIdDevice = device;
    }
    unsigned char counter[GENID_COUNTER_BYTES] = {0};
    DWORD returned = 0;
    if (!osDeviceIoControl(s_genIdDevice, GENID_IOCTL_READ, NULL, 0, counter, sizeof counter,
                           &returned, NULL)) {
        VM_TRACE(sink, "Failed to read GenId counter from file");
        return -1;
    }
    snprintf(s_genIdText, sizeof s_genIdText, "%" PRIx64 ":%" PRIx64, s_littleEndian64(counter),
             s_littleEndian64(counter + 8));
    VM_TRACE(sink, s_genIdText);
    return 0;
}

int32_t s_vmGenIdRead(char *buffer, int32_t size, CmnErrSink *sink)
{
    VM_TRACE(sink, "Accessing VMGenId value");
    int32_t code = CMN_OK;
    if (!s_vmIsAdministrator()) {
        code = CMN_REPORT(sink, CMN_ERR_PRIVILEGE, 0);
        VM_TRACE(sink, "Insufficient privilege to access VMGenId");
    } else if (s_vmGenIdCounter(sink) != 0) {
        code = CMN_REPORT(sink, CMN_ERR_NO_MEMORY, 0);
        VM_TRACE(sink, "I/O error in the VMGenId privileged accessor");
    } else if (buffer == NULL || size < VM_GENID_TEXT_SIZE) {
        code = CMN_REPORT(sink, CMN_ERR_BUFFER, 0);
        VM_TRACE(sink, "Supplied buffer too small to hold GenId");
    } else {
        CmnStrCpy(buffer, s_genIdText, sink);
        VM_TRACE(sink, "VMGenId value successfully obtained");
        return CMN_OK;
    }
    VM_TRACE(sink, "Failed to obtain VMGenId value");
    return code;
}

void s_vmGenIdClose(void)
{
    if (s_genIdDevice == INVALID_HANDLE_VALUE)
        return;
    osCloseHandle(s_genIdDevice);
    s_genIdDevice = INVALID_HANDLE_VALUE;
}
