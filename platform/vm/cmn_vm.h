#ifndef CMN_VM_H
#define CMN_VM_H

/* What the platform layer knows about the virtualisation platform under the process: a family
   code and five attribute texts, sealed by a checksum. Plain C. */

/* Family codes of CmnVmAttr.family. */
#define CMN_VM_FAMILY_NONE 0
#define CMN_VM_FAMILY_VMWARE 1
#define CMN_VM_FAMILY_HYPERV 2
#define CMN_VM_FAMILY_VIRTUALPC 3
#define CMN_VM_FAMILY_UNKNOWN 4
#define CMN_VM_FAMILY_XEN 5
#define CMN_VM_FAMILY_AMAZON 6
#define CMN_VM_FAMILY_VIRTUALBOX 7
#define CMN_VM_FAMILY_QEMU 8
#define CMN_VM_FAMILY_PARALLELS 9
#define CMN_VM_FAMILY_GOOGLE 10
#define CMN_VM_FAMILY_AZURE 11
#define CMN_VM_FAMILY_EVERRUN 12
#define CMN_VM_FAMILY_NUTANIX 13
#define CMN_VM_FAMILY_PHYSICAL 255

/* Status of one attribute: 0 valid text, 3 unset, else the layer code its source failed with. */
#define CMN_VM_ATTR_VALID 0
#define CMN_VM_ATTR_UNSET 3

#define CMN_VM_ATTR_COUNT 5

/* Indices into CmnVmAttr.attributes. */
#define CMN_VM_ATTR_FAMILY_NAME 0
#define CMN_VM_ATTR_PRODUCT_NAME 1
#define CMN_VM_ATTR_EXTRA 2
#define CMN_VM_ATTR_UUID 3
#define CMN_VM_ATTR_GENERATION_ID 4

/* Bit 0 of CmnVmGetAttributes' flags: detect again instead of answering from the cache. */
#define CMN_VM_DETECT_AGAIN 0x1

typedef struct CmnVmAttrValue {
    int32_t status;
    char *text;
} CmnVmAttrValue;

/* The error fields tell the caller about the last error reported while a public call filled
   the record. */
typedef struct CmnVmAttr {
    int32_t status;
    int32_t family;
    CmnVmAttrValue attributes[CMN_VM_ATTR_COUNT];
    uint32_t checksum;
    int32_t errCode;
    int32_t errOsError;
    int32_t errLine;
} CmnVmAttr;

void CmnVmAttrInit(CmnVmAttr *record);
void CmnVmAttrFree(CmnVmAttr *record);
int32_t CmnVmAttrCopy(CmnVmAttr *destination, const CmnVmAttr *source, CmnErrSink *sink);

/* 0 with the record holding a sealed copy of the detection result, 1 otherwise. */
int32_t CmnVmGetAttributes(CmnVmAttr *record, uint32_t flags, CmnErrSink *sink);

/* The published family code: 0 when the detection failed, 255 for a code not published. */
int32_t CmnVmGetFamily(CmnErrSink *sink);

#endif
