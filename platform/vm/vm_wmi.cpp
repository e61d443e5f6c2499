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

/* A WMI object, or null once the failure is traced. */
static CmnWmi *s_vmWmiCreate(CmnErrSink *sink)
{
    CmnWmi *wmi = osCmnWmiCreate(sink);
    if (wmi == NULL)
        VM_TRACE(sink, "Failed to create WMI object");
    return wmi;
}

/* A WMI object with the query run, or null once the failure is traced. */
static CmnWmi *s_vmWmiOpen(const char *query, CmnErrSink *sink)
{
    CmnWmi *wmi = s_vmWmiCreate(sink);
    if (wmi == NULL)
        return NULL;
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

#define VM_COUNT(rows) (sizeof(rows) / sizeof((rows)[0]))

typedef enum VmMatchRule {
    VM_MATCH_EQUALS,
    VM_MATCH_CONTAINS,
    VM_MATCH_PREFIX,
    VM_MATCH_TRUE /* a boolean property that reads true; no needle */
} VmMatchRule;

/* What a probe traces about one fingerprint, each text only when given. */
typedef struct VmWmiTraces {
    const char *inspecting; /* a value was read: before the verdict, followed by the value */
    const char *found;      /* the value matches */
    const char *notFound;   /* the value does not match */
    const char *unreadable; /* no value could be read */
    const char *missLabel;  /* no match, read or not: followed by the value or "<NULL>" */
} VmWmiTraces;

/* One fingerprint: a property, what its value must be, and the probe's traces about it. */
typedef struct VmWmiMatch {
    const char *property;
    VmMatchRule rule;
    const char *needle;
    VmWmiTraces traces;
} VmWmiMatch;

typedef enum VmWmiRead {
    /* Each fingerprint in turn, judged on the first readable value of its property in the
       class (s_vmWmiQueryProperty, on a WMI object of its own). Text properties only. */
    VM_READ_FIRST,
    /* Each object of the query in turn, each fingerprint on it, until one matches; the
       probe's scans of this kind share one WMI object. */
    VM_READ_EACH,
} VmWmiRead;

/* One source of values and the fingerprints tried on it, in order. */
typedef struct VmWmiScan {
    VmWmiRead read;
    const char *source; /* VM_READ_FIRST: the class; VM_READ_EACH: the query */
    const VmWmiMatch *matches;
    size_t count;
} VmWmiScan;

#define VM_FIRST(className, matches)                                                               \
    {                                                                                              \
        VM_READ_FIRST, (className), (matches), VM_COUNT(matches)                                   \
    }
#define VM_EACH(query, matches)                                                                    \
    {                                                                                              \
        VM_READ_EACH, (query), (matches), VM_COUNT(matches)                                        \
    }

static int32_t s_vmTextMatches(const char *text, const VmWmiMatch *match, CmnErrSink *sink)
{
    switch (match->rule) {
    case VM_MATCH_EQUALS: return CmnStrCmp(text, match->needle, sink) == 0;
    case VM_MATCH_CONTAINS: return CmnStrStr(text, match->needle, sink) != NULL;
    case VM_MATCH_PREFIX:
        return CmnStrNCmp(text, match->needle, CmnStrLen(match->needle, sink), sink) == 0;
    case VM_MATCH_TRUE: break; /* read as a boolean, never as text */
    }
    return 0;
}

/* The verdicts below: 1 the value matches, 0 it does not, -1 no value could be read; a text
   read goes to text, for the caller to trace and free. */

static int32_t s_vmWmiFirstValue(const char *className, const VmWmiMatch *match, char **text,
                                 CmnErrSink *sink)
{
    if (s_vmWmiQueryProperty(match->property, className, text, sink) != 0)
        return -1;
    return s_vmTextMatches(*text, match, sink);
}

static int32_t s_vmWmiObjectValue(CmnWmi *wmi, const VmWmiMatch *match, char **text,
                                  CmnErrSink *sink)
{
    if (match->rule == VM_MATCH_TRUE) {
        int32_t flag = 0;
        if (CmnWmiGetBool(wmi, match->property, &flag) != 0)
            return -1;
        return flag != 0;
    }
    if (CmnWmiGetString(wmi, match->property, text) != 0 || *text == NULL)
        return -1;
    return s_vmTextMatches(*text, match, sink);
}

/* A label and the value it names, when the row gives the label. */
static void s_vmTraceLabelled(CmnErrSink *sink, const char *label, const char *text)
{
    if (label == NULL)
        return;
    VM_TRACE(sink, label);
    VM_TRACE(sink, s_vmShown(text));
}

/* Reads one fingerprint's value as the scan reads (wmi holds the current object of a
   per-object scan) and traces the verdict as the row asks: 0 a match, 1 none. */
static int32_t s_vmWmiTry(CmnWmi *wmi, const VmWmiScan *scan, const VmWmiMatch *match,
                          CmnErrSink *sink)
{
    char *text = NULL;
    int32_t verdict = scan->read == VM_READ_EACH
                          ? s_vmWmiObjectValue(wmi, match, &text, sink)
                          : s_vmWmiFirstValue(scan->source, match, &text, sink);
    const VmWmiTraces *traces = &match->traces;
    if (verdict >= 0)
        s_vmTraceLabelled(sink, traces->inspecting, text);
    const char *said = verdict > 0    ? traces->found
                       : verdict == 0 ? traces->notFound
                                      : traces->unreadable;
    if (said != NULL)
        VM_TRACE(sink, said);
    if (verdict <= 0)
        s_vmTraceLabelled(sink, traces->missLabel, text);
    CmnFree(text);
    return verdict > 0 ? 0 : 1;
}

/* 0 when one of the scan's fingerprints matches, else 1. */
static int32_t s_vmWmiScan(CmnWmi *wmi, const VmWmiScan *scan, CmnErrSink *sink)
{
    if (scan->read == VM_READ_FIRST) {
        for (size_t i = 0; i < scan->count; i++)
            if (s_vmWmiTry(wmi, scan, &scan->matches[i], sink) == 0)
                return 0;
        return 1;
    }
    if (s_vmWmiQuery(wmi, scan->source, sink) != 0)
        return 1;
    while (CmnWmiNext(wmi, sink) == 1)
        for (size_t i = 0; i < scan->count; i++)
            if (s_vmWmiTry(wmi, scan, &scan->matches[i], sink) == 0)
                return 0;
    return 1;
}

/* Every probe: its scans in order until one is positive; 0 positive, 1 negative. The shared
   WMI object is made when the first scan that needs it runs; without it the probe ends. */
static int32_t s_vmWmiProbe(const VmWmiScan *scans, size_t count, CmnErrSink *sink)
{
    CmnWmi *wmi = NULL;
    int32_t result = 1;
    for (size_t i = 0; i < count && result != 0; i++) {
        if (scans[i].read == VM_READ_EACH && wmi == NULL && (wmi = s_vmWmiCreate(sink)) == NULL)
            break;
        result = s_vmWmiScan(wmi, &scans[i], sink);
    }
    if (wmi != NULL)
        osCmnWmiDestroy(wmi);
    return result;
}

#define VM_WMI_PROBE(scans, sink) s_vmWmiProbe((scans), VM_COUNT(scans), (sink))

/* The probes' fingerprints. Rows: property, rule, needle,
   {inspecting, found, notFound, unreadable, missLabel}. */

static const char VMWARE_MARK[] = "VMware";
static const char VMWARE_FOUND[] = "s_vm_wmi_VMware_detection - VMware detected";
static const char VMWARE_NOT_FOUND[] = "s_vm_wmi_VMware_detection - VMware not detected";

static const VmWmiMatch s_vmwareBios[] = {
    {"SerialNumber",
     VM_MATCH_CONTAINS,
     VMWARE_MARK,
     {"Inspecting serial number...", VMWARE_FOUND, VMWARE_NOT_FOUND,
      "s_vm_wmi_VMware_detection - Failed to access serial number", NULL}},
    {"Manufacturer",
     VM_MATCH_CONTAINS,
     VMWARE_MARK,
     {"Inspecting manufacturer string...", VMWARE_FOUND, VMWARE_NOT_FOUND,
      "s_vm_wmi_VMware_detection - Failed to access Manufacturer string", NULL}},
};
static const VmWmiScan s_vmwareBiosScans[] = {VM_FIRST("Win32_BIOS", s_vmwareBios)};

static const VmWmiMatch s_vmwareDisk[] = {
    {"Model",
     VM_MATCH_CONTAINS,
     VMWARE_MARK,
     {"Inspecting disk drive model...", VMWARE_FOUND, VMWARE_NOT_FOUND, NULL, NULL}},
};
static const VmWmiScan s_vmwareDiskScans[] = {
    VM_EACH("SELECT * FROM Win32_DiskDrive", s_vmwareDisk)};

static const char BASE_BOARD[] = "Win32_BaseBoard";
static const char HYPERV_NOT_FOUND[] = "s_vm_wmi_hyperv_detection - HyperV not detected";

/* Also the base board test of the hypervisor check, which traces none of it. */
static const VmWmiMatch s_hypervBoard[] = {
    {"Product",
     VM_MATCH_EQUALS,
     "Virtual Machine",
     {NULL, "s_vm_wmi_hyperv_detection - HyperV detected", HYPERV_NOT_FOUND, HYPERV_NOT_FOUND,
      NULL}},
};
static const VmWmiScan s_hypervScans[] = {VM_FIRST(BASE_BOARD, s_hypervBoard)};

static const VmWmiMatch s_virtualBoxBios[] = {
    {"Manufacturer", VM_MATCH_EQUALS, "innotek GmbH", {}},
    {"SMBIOSBIOSVersion", VM_MATCH_EQUALS, "VirtualBox", {}},
};
static const VmWmiScan s_virtualBoxScans[] = {
    VM_EACH("SELECT * FROM Win32_BIOS", s_virtualBoxBios)};

static const VmWmiMatch s_qemuProcessor[] = {
    {"Name", VM_MATCH_CONTAINS, "QEMU Virtual CPU", {}},
};
static const VmWmiMatch s_qemuDisk[] = {
    {"Caption", VM_MATCH_CONTAINS, "QEMU", {}},
    {"Model", VM_MATCH_CONTAINS, "QEMU", {}},
};
static const VmWmiScan s_qemuScans[] = {
    VM_EACH("SELECT Name FROM Win32_PROCESSOR", s_qemuProcessor),
    VM_EACH("SELECT * FROM Win32_DiskDrive", s_qemuDisk),
};

static const VmWmiMatch s_parallelsSystem[] = {
    {"Manufacturer",
     VM_MATCH_CONTAINS,
     "Parallels",
     {NULL, "s_vm_wmi_Parallels_detection - Parallels detected via Manufacturer",
      "s_vm_wmi_Parallels_detection - Parallels not detected via Manufacturer", NULL, NULL}},
};
static const VmWmiScan s_parallelsScans[] = {VM_FIRST("Win32_ComputerSystem", s_parallelsSystem)};

/* Everrun serial numbers begin with "e" and then "E", exactly in that case. */
static const VmWmiMatch s_everrunBios[] = {
    {"SerialNumber", VM_MATCH_PREFIX, "eE", {}},
};
static const VmWmiScan s_everrunScans[] = {VM_EACH("SELECT * FROM Win32_BIOS", s_everrunBios)};

static const char NUTANIX_FOUND[] = "s_vm_wmi_Nutanix_detection - Nutanix detected";

static const VmWmiMatch s_nutanixProduct[] = {
    {"Vendor", VM_MATCH_EQUALS, "Nutanix", {NULL, NUTANIX_FOUND, NULL, NULL, "Vendor"}},
    {"Name", VM_MATCH_EQUALS, "AHV", {NULL, NUTANIX_FOUND, NULL, NULL, "Name"}},
};
static const VmWmiScan s_nutanixScans[] = {
    VM_FIRST("Win32_ComputerSystemProduct", s_nutanixProduct)};

static const VmWmiMatch s_hypervisorSystem[] = {
    {"HypervisorPresent",
     VM_MATCH_TRUE,
     NULL,
     {NULL, "s_vm_wmi_HypervisorPresent_detection - HypervisorPresent detected", NULL, NULL, NULL}},
};
static const VmWmiScan s_hypervisorScans[] = {
    VM_EACH("SELECT HypervisorPresent FROM Win32_ComputerSystem", s_hypervisorSystem)};

int32_t s_vm_wmi_VMware_detection(CmnErrSink *sink)
{
    return VM_WMI_PROBE(s_vmwareBiosScans, sink) == 0 ? 0 : s_vm_wmi_VMware_disk_detection(sink);
}

int32_t s_vm_wmi_VMware_disk_detection(CmnErrSink *sink)
{
    return VM_WMI_PROBE(s_vmwareDiskScans, sink);
}

int32_t s_vmBaseBoardIsVirtualMachine(CmnErrSink *sink)
{
    char *product = NULL;
    int32_t verdict = s_vmWmiFirstValue(BASE_BOARD, &s_hypervBoard[0], &product, sink);
    CmnFree(product);
    return verdict;
}

int32_t s_vm_wmi_hyperv_detection(CmnErrSink *sink)
{
    return VM_WMI_PROBE(s_hypervScans, sink);
}

int32_t s_vm_wmi_VirtualBox_detection(CmnErrSink *sink)
{
    return VM_WMI_PROBE(s_virtualBoxScans, sink);
}

int32_t s_vm_wmi_Qemu_detection(CmnErrSink *sink)
{
    return VM_WMI_PROBE(s_qemuScans, sink);
}

int32_t s_vm_wmi_Parallels_detection(CmnErrSink *sink)
{
    return VM_WMI_PROBE(s_parallelsScans, sink);
}

int32_t s_vm_wmi_Everrun_detection(CmnErrSink *sink)
{
    return VM_WMI_PROBE(s_everrunScans, sink);
}

int32_t s_vm_wmi_Nutanix_detection(CmnErrSink *sink)
{
    return VM_WMI_PROBE(s_nutanixScans, sink);
}

int32_t s_vm_wmi_HypervisorPresent_detection(CmnErrSink *sink)
{
    return VM_WMI_PROBE(s_hypervisorScans, sink);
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
    for (size_t i = 0; i < VM_COUNT(s_vmWmiProbes); i++) {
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
