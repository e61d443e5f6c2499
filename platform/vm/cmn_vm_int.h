#ifndef CMN_VM_INT_H
#define CMN_VM_INT_H

/* Internals of the VM module, shared by its files, the detection order and the cloud
   detection that fill the record, and the tests that drive the probes through the seams. */

#include "platform.h"
#include "platform/guarded/cmn_guarded_int.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Seams ----------------------------------------------------------------------------- */

/* The machine interfaces the probes use, one row each by the name of the call it stands
   for: "__cpuidex" void (int info[4], int leaf, int subLeaf); "s_vmwarePortIn" void
   (VmRegisterBlock *block), the guarded IN from the VMware port; "CreateFileA",
   "DeviceIoControl", "CloseHandle", "LoadLibraryA", "GetProcAddress", "FreeLibrary".
   0, or 32 for an unknown name; a null fn restores the row, a null name every row. */
int32_t CmnVmSetSystemCall(const char *name, CmnSysCallFn fn);

/* The platform calls a test stands in for: "CmnWmiCreate", "CmnWmiDestroy". Same answers. */
int32_t CmnVmSetCollaborator(const char *name, CmnSysCallFn fn);

/* The rows of each probe file, which CmnVmSetSystemCall hands every name to: the CPUID and
   port rows, and the rows of the generation id reader. */
int32_t CmnVmCpuidSetSystemCall(const char *name, CmnSysCallFn fn);
int32_t CmnVmWmiSetSystemCall(const char *name, CmnSysCallFn fn);

/* Every probe and the detection trace at the detection level. */
#define VM_TRACE(sink, text) CMN_TRACE((sink), CMN_MSG_LEVEL_DETECT, (text))

/* ---- Processor probes ------------------------------------------------------------------ */

/* Four registers in and out of CPUID or the VMware port. */
typedef struct VmRegisterBlock {
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
} VmRegisterBlock;

/* Hypervisor families as the CPUID detection names them (not the record's family codes). */
#define VM_CPUID_NONE 0
#define VM_CPUID_VMWARE 1
#define VM_CPUID_HYPERV 2
#define VM_CPUID_XEN 3
#define VM_CPUID_UNKNOWN 8

#define VM_SIGNATURE_SIZE 13

/* VMware product types of s_vmwareProductType. */
#define VM_PRODUCT_UNKNOWN 0
#define VM_PRODUCT_DESKTOP 1
#define VM_PRODUCT_SERVER 2

void s_cpuid(VmRegisterBlock *block);
void s_vmCpuidLeaf(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx);
int32_t s_vmCpuidDetection(int32_t *presence, int32_t *family, CmnErrSink *sink);
int32_t s_vmAnalyzeSignature(const char *signature, int32_t *family, CmnErrSink *sink);
int32_t s_vmXenCpuidTest(CmnErrSink *sink);
int32_t s_vmXenDetection(CmnErrSink *sink);
int32_t s_vmQemuCpuidTest(CmnErrSink *sink);
int32_t s_vmQemuDetection(CmnErrSink *sink);
int32_t s_vmwareBackdoorCall(uint32_t command, uint32_t *out);
int32_t s_vmwareBackdoorPresent(void);
int32_t s_vmwareProductType(void);

/* ---- WMI probes, SMBIOS UUID, generation id -------------------------------------------- */

#define VM_WMI_VMWARE 0
#define VM_WMI_HYPERV 1
#define VM_WMI_VIRTUALBOX 2
#define VM_WMI_QEMU 3
#define VM_WMI_PARALLELS 4
#define VM_WMI_EVERRUN 6
#define VM_WMI_NUTANIX 7
#define VM_FAMILY_UNKNOWN 8

/* Results of s_vmSmbiosUuid. */
#define VM_UUID_COPIED 0
#define VM_UUID_TOO_SMALL 1
#define VM_UUID_NONE 2

/* The counter text "%x:%x" of two 64-bit numbers and its terminator. */
#define VM_GENID_TEXT_SIZE 34

int32_t s_vmWmiDetection(int32_t probe, CmnErrSink *sink);
int32_t s_vmWmiQueryProperty(const char *property, const char *className, char **out,
                             CmnErrSink *sink);
int32_t s_vm_wmi_VMware_detection(CmnErrSink *sink);
int32_t s_vm_wmi_VMware_disk_detection(CmnErrSink *sink);
int32_t s_vm_wmi_hyperv_detection(CmnErrSink *sink);
int32_t s_vm_wmi_VirtualBox_detection(CmnErrSink *sink);
int32_t s_vm_wmi_Qemu_detection(CmnErrSink *sink);
int32_t s_vm_wmi_Parallels_detection(CmnErrSink *sink);
int32_t s_vm_wmi_Everrun_detection(CmnErrSink *sink);
int32_t s_vm_wmi_Nutanix_detection(CmnErrSink *sink);
int32_t s_vm_wmi_HypervisorPresent_detection(CmnErrSink *sink);
int32_t s_vmBaseBoardIsVirtualMachine(CmnErrSink *sink);
int32_t s_vmSmbiosUuid(char *buffer, int32_t *size, CmnErrSink *sink);
int32_t s_vmGenIdRead(char *buffer, int32_t size, CmnErrSink *sink);
int32_t s_vmGenIdCounter(CmnErrSink *sink);
void s_vmGenIdClose(void);

/* ---- The attribute record -------------------------------------------------------------- */

void s_vmAttrInitRecord(CmnVmAttr *record);
void s_vmAttrClear(CmnVmAttr *record);
void s_vmAttrCopy(CmnVmAttr *destination, const CmnVmAttr *source);
/* One attribute's share of the checksum: its status when not 0, else the sum of its text's
   bytes, each taken as signed (0 for no text). */
int32_t s_vmAttrSum(const CmnVmAttrValue *value, CmnErrSink *sink);
uint32_t s_vmAttrChecksum(const CmnVmAttr *record, CmnErrSink *sink);
void s_vmAttrSeal(CmnVmAttr *record, CmnErrSink *sink);
int32_t s_vmAttrVerify(const CmnVmAttr *record, CmnErrSink *sink);
int32_t s_vmCaptureError(void *record, uint32_t code, uint32_t osError, uint32_t line);
int32_t s_vmFamilyNormalize(int32_t family);

void s_vmAttrValueSetText(CmnVmAttrValue *value, const char *text, CmnErrSink *sink);
void s_vmAttrValueSetStatus(CmnVmAttrValue *value, int32_t status, CmnErrSink *sink);
void s_vmAttrValueSetGenId(CmnVmAttrValue *value, CmnErrSink *sink);
void s_vmAttrValueSetUuid(CmnVmAttrValue *value, CmnErrSink *sink);
void s_vmAttrValueCopy(CmnVmAttrValue *value, const CmnVmAttrValue *source);
void s_vmAttrValueClear(CmnVmAttrValue *value);
void s_vmAttrValueUnset(CmnVmAttrValue *value);
void s_vmAttrValueLog(const CmnVmAttrValue *value, CmnErrSink *sink);

/* ---- The detection order and the cached record ----------------------------------------- */

/* The one way the public calls reach the detection: detects when asked to or not yet done,
   copies the cached record into the record and verifies the copy; 0, 1 (null record, code 1
   reported, nothing detected) or 51. */
int32_t s_vmGetAttributes(CmnVmAttr *record, int32_t detectAgain, CmnErrSink *sink);

/* Detection, population and sealing of the cached record under its lock, when detectAgain is
   set or nothing was detected yet. A detection starts from the cached record as it is; its
   attributes go only when the family changes or its population writes them anew. */
void s_vmDetectCached(int32_t detectAgain, CmnErrSink *sink);

/* The detection order: the cloud, CPUID with its corrections, the WMI probe sequence and the
   hypervisor check of a physical verdict. Sets the cached family. */
void s_vmDetectFamily(CmnErrSink *sink);

/* Fills the cached record's attributes for its family (nothing when its status is not 0). */
void s_vmPopulateAttributes(CmnErrSink *sink);

/* -1 when the processor shows a hypervisor (a Hyper-V signature only with a virtual base
   board), else 0. */
int32_t s_vmHypervisorCheck(CmnErrSink *sink);

/* Replaces the cached record by a copy of the record under the cache lock: 0, or 1 for a null
   record (code 1 reported). */
int32_t s_vmCacheStore(const CmnVmAttr *record, CmnErrSink *sink);

/* The exit handler: releases the cached texts, closes the generation counter device and
   destroys the cache lock, leaving it to be created again by a later call. */
void s_vmCacheCleanup(void);

#ifdef __cplusplus
}
#endif

#endif
