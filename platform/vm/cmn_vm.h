#ifndef CMN_VM_H
#define CMN_VM_H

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

typedef struct CmnVmAttrValue {
    int32_t status;
    char *text;
} CmnVmAttrValue;

/* Attributes in order: family name, product name, extra text, UUID, generation id. */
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

#endif
